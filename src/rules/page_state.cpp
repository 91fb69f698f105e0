#include "rules/page_state.hpp"

namespace vorlia {

namespace {

constexpr const char* offlinePageAddress = "about:blank";

// An address worth loading again: the offline page is none.
bool isPageAddress(const std::string& uri) {
    return !uri.empty() && uri != offlinePageAddress;
}

struct PhaseStep {
    PagePhase next;
    PageAction action;
};

PhaseStep phaseStep(const PageState& state, const PageEvent& event) {
    using enum PagePhase;
    using enum PageAction;
    const PagePhase phase = state.phase;
    switch (event.kind) {
    case PageEventKind::loadFailed:
        // A failed Reload leaves the offline page as it is: no flicker.
        if (phase == reloading || phase == offline) {
            return {offline, none};
        }
        return {offlineLoading, showOfflinePage};
    case PageEventKind::committed:
        if (phase == offlineLoading && event.uri == offlinePageAddress) {
            return {offline, none};
        }
        // Any other document, an about:blank of the page's own among them.
        return {page, none};
    case PageEventKind::reloadAsked:
        switch (phase) {
        case page:
            return {page, reload};
        case offlineLoading:
            // The offline page has not shown: a failure of this attempt asks for it again.
            return {page, reloadFailed};
        case offline:
        case reloading:
            return {reloading, reloadFailed};
        }
    }
    return {phase, none};
}

} // namespace

PageStep pageTransition(const PageState& state, const PageEvent& event, const std::string& startURL) {
    const PhaseStep phase = phaseStep(state, event);
    PageStep step{{phase.next, state.retryURI}, phase.action, ""};
    PageState& next = step.next;
    if (event.kind == PageEventKind::loadFailed) {
        // The page that failed, or else the page that showed, or else the start page.
        if (isPageAddress(event.uri)) {
            next.retryURI = event.uri;
        } else if (state.phase == PagePhase::page) {
            next.retryURI = isPageAddress(event.shownURI) ? event.shownURI : startURL;
        }
    }
    if (step.action == PageAction::reloadFailed) {
        step.load = next.retryURI.empty() ? startURL : next.retryURI;
    }
    if (next.phase == PagePhase::page) {
        next = PageState{};
    }
    return step;
}

} // namespace vorlia
