#include "rules/page_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlia {
namespace {

using enum PagePhase;
using enum PageAction;

const std::string start = "https://play.example/act_web_tiyan/index.html?launcher=1";
const std::string failedPage = "https://play.example/act_web_tiyan/other.html";

PageEvent failed(std::string uri = failedPage, std::string shown = "") {
    return {PageEventKind::loadFailed, std::move(uri), std::move(shown)};
}
PageEvent committed(std::string uri) {
    return {PageEventKind::committed, std::move(uri), ""};
}
const PageEvent reloadAsked{PageEventKind::reloadAsked, "", ""};
const PageEvent offlineCommitted = committed("about:blank");
const PageEvent pageCommitted = committed(start);

// The state the engine would be in at each phase, with a page to reload off the game page.
PageState in(PagePhase phase) {
    return phase == page ? PageState{} : PageState{phase, failedPage};
}

// Nothing but the player's Reload or another document leaves the offline
// page: no event of its own makes it load anything.
TEST(PageTransition, EveryPhaseAndEvent) {
    const struct {
        PagePhase phase;
        PageEvent event;
        PagePhase next;
        PageAction action;
    } cases[] = {
        // The game: a failure shows the offline page.
        {page, failed(), offlineLoading, showOfflinePage},
        {page, reloadAsked, page, reload},
        {page, pageCommitted, page, none},
        {page, offlineCommitted, page, none}, // an about:blank of the page's own
        // The offline page on its way; Reload does not wait for it.
        {offlineLoading, offlineCommitted, offline, none},
        {offlineLoading, reloadAsked, page, reloadFailed},
        {offlineLoading, failed(), offlineLoading, showOfflinePage},
        {offlineLoading, pageCommitted, page, none},
        // The offline page stays; Reload loads the failed page behind it, as at the start.
        {offline, reloadAsked, reloading, reloadFailed},
        {offline, failed(), offline, none},
        {offline, pageCommitted, page, none},
        // A Reload: the offline page stays until it commits, and after it fails.
        {reloading, failed(), offline, none},
        {reloading, pageCommitted, page, none},
        {reloading, reloadAsked, reloading, reloadFailed},
        {reloading, offlineCommitted, page, none},
    };
    for (const auto& c : cases) {
        const PageStep step = pageTransition(in(c.phase), c.event, start);
        EXPECT_EQ(step.next.phase, c.next) << "phase " << static_cast<int>(c.phase) << " event "
                                           << static_cast<int>(c.event.kind) << " " << c.event.uri;
        EXPECT_EQ(step.action, c.action) << "phase " << static_cast<int>(c.phase) << " event "
                                         << static_cast<int>(c.event.kind) << " " << c.event.uri;
    }
}

// Which page Reload loads: the one that failed, or else the one that showed,
// or else the start page; never the offline page itself.
TEST(PageTransition, ReloadLoadsThePageThatFailed) {
    const std::string shown = "https://play.example/act_web_tiyan/shown.html";
    const std::string reloaded = "https://play.example/act_web_tiyan/reloaded.html";
    const struct {
        const char* name;
        PageState state;
        PageEvent event;
        PageStep step;
    } cases[] = {
        {"the game page fails",
         {},
         failed(failedPage, shown),
         {{offlineLoading, failedPage}, showOfflinePage, ""}},
        {"no address is known", {}, failed("", shown), {{offlineLoading, shown}, showOfflinePage, ""}},
        {"the offline page's own fails",
         {},
         failed("about:blank", shown),
         {{offlineLoading, shown}, showOfflinePage, ""}},
        {"the view shows nothing", {}, failed("", ""), {{offlineLoading, start}, showOfflinePage, ""}},
        {"the view shows the blank",
         {},
         failed("", "about:blank"),
         {{offlineLoading, start}, showOfflinePage, ""}},
        // Away from the game page the view shows the offline page: the page to reload stays.
        {"a Reload fails without its address",
         {reloading, reloaded},
         failed("", "about:blank"),
         {{offline, reloaded}, none, ""}},
        {"a Reload fails", {reloading, reloaded}, failed(failedPage), {{offline, failedPage}, none, ""}},
        {"the offline page shows",
         {offlineLoading, reloaded},
         offlineCommitted,
         {{offline, reloaded}, none, ""}},
        {"Reload on the offline page",
         {offline, reloaded},
         reloadAsked,
         {{reloading, reloaded}, reloadFailed, reloaded}},
        {"Reload before the offline page shows",
         {offlineLoading, reloaded},
         reloadAsked,
         {{page, ""}, reloadFailed, reloaded}},
        {"Reload with no page known", {offline, ""}, reloadAsked, {{reloading, ""}, reloadFailed, start}},
        // The game back: nothing of the failure is kept.
        {"the game commits", {reloading, reloaded}, pageCommitted, {{page, ""}, none, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pageTransition(c.state, c.event, start), c.step) << c.name;
    }
}

} // namespace
} // namespace vorlia
