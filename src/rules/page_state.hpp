// What the game engine's page is doing, and what each event makes of it: the
// offline page, the player's Reload from it and the game coming back. The
// engine performs the step's action; the rule itself touches nothing.
#pragma once

#include <string>

namespace vorlia {

enum class PagePhase {
    page,           // a page of the game, shown or loading; no offline page
    offlineLoading, // the offline page was asked for and has not committed yet
    offline,        // the offline page shows; it stays until the player reloads
    reloading,      // the offline page shows while the player's Reload loads behind it
};

// Everything the engine keeps about its page.
struct PageState {
    PagePhase phase = PagePhase::page;
    // Away from the game page: the page that failed, which Reload Game loads
    // again. Empty on the game page.
    std::string retryURI;
    friend bool operator==(const PageState&, const PageState&) = default;
};

enum class PageEventKind {
    loadFailed,  // a load failed for real or outlasted its limit
    committed,   // a document committed
    reloadAsked, // Reload Game (Ctrl+R, F5, the menu)
};

struct PageEvent {
    PageEventKind kind;
    // loadFailed: the address that failed, as far as it is known; committed:
    // the address of the document (about:blank for the offline page).
    std::string uri;
    // loadFailed: the address the view showed when it failed.
    std::string shownURI;
};

enum class PageAction {
    none,
    showOfflinePage, // load the offline page
    reloadFailed,    // load the failed page again, with the start limit and the connecting word
    reload,          // reload the page that shows
};

struct PageStep {
    PageState next;
    PageAction action;
    // reloadFailed: the address to load.
    std::string load;
    friend bool operator==(const PageStep&, const PageStep&) = default;
};

// `startURL` stands in for a failed page whose address nobody knows.
PageStep pageTransition(const PageState& state, const PageEvent& event, const std::string& startURL);

} // namespace vorlia
