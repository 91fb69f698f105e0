// Where the game window may go: the decision for one navigation request, from
// plain values only, so that every rule can be tested without the engine.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlia {

enum class NavigationDecision {
    allow,
    cancel,
    // A request for a new window to an allowed host: cancel it and load its
    // request, unchanged, in the one web view instead.
    cancelAndLoadHere,
    // Cancel, and give the URL to the system's default application.
    cancelAndHandOver,
};

struct NavigationRequest {
    std::optional<std::string> url; // absent (or empty) when the request has none
    bool linkActivated = false;     // a link was activated, by the player or by a script
    bool hasTargetFrame = true;     // false when the page asks for a new window
    // The player's own click or key press led to it; a script's a.click() or
    // window.open() on its own does not.
    bool userGesture = false;
    // Since the last URL handed to the desktop; absent before the first.
    std::optional<std::chrono::milliseconds> sinceLastHandOver;
};

// The least time between two URLs handed to the desktop.
inline constexpr std::chrono::milliseconds handOverSpacing{1'000};

// The rules, tried in order, first match decides:
//   1. no URL: cancel;
//   2. scheme exactly "about", "blob" or "data": allow;
//   3. host in allowedHosts, or ending with "." + gameHost (both case-sensitive):
//      load here when there is no target frame, otherwise allow;
//   4. anything else: when a link was activated or there is no target
//      frame, hand over if the hand-over may go (mayHandOver), otherwise
//      cancel silently.
NavigationDecision decideNavigation(const NavigationRequest& request,
                                    const std::vector<std::string>& allowedHosts, std::string_view gameHost);

// A request for a new window that reached the engine's window creation: hand
// it over if it may go, otherwise cancel; never a second web view.
NavigationDecision decideNewWindow(const NavigationRequest& request);

// Whether a URL may go to the desktop: only on the player's gesture, only a
// web or mail address (http, https, mailto, in any case), and at most one
// every handOverSpacing, so that a page can neither start the desktop's
// handlers for other schemes nor flood it with windows.
bool mayHandOver(const NavigationRequest& request);

// Whether a response the game window navigated to is shown; otherwise it is
// ignored, never saved: the engine must be able to show its type, and the
// server must not ask for it to be saved (Content-Disposition "attachment",
// in any case, with or without parameters).
bool showResponse(bool engineCanShow, std::string_view contentDisposition);

// The host of a URL as the navigation rules see it: without port or user
// information, percent-decoded; absent when the URL has none or when its
// authority could be read differently by the web engine than here (a
// backslash before the host, characters a host name cannot hold), so that a
// doubtful URL never counts as an allowed one.
std::optional<std::string> navigationHost(const std::string& url);

} // namespace vorlia
