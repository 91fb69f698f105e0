/*
 * Decides where the game window may navigate, from plain values. decideNavigation tries its rules
 * in order: inline schemes through literalScheme, then allowed hosts through navigationHost and
 * isAllowedHost, then a hand-over to the desktop gated by mayHandOver. decideNewWindow uses only
 * the hand-over rule, and showResponse judges a response on its own; nothing is kept between
 * calls, since the time since the last hand-over arrives in the request.
 */
#include "rules/navigation.hpp"

#include "base/handle.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

namespace vorlia {
namespace {

// As written: the rule is case-sensitive, so "ABOUT" is not "about" (GUri
// would lower-case the scheme for us).
std::optional<std::string> literalScheme(const std::string& url) {
    // Null when the text does not begin with a valid scheme and a colon, as with "" or "/path".
    GText scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme) {
        return std::nullopt;
    }
    return std::string(scheme.get());
}

// Any other byte, such as ':', '%' or a non-ASCII one, makes navigationHost refuse the whole host.
bool isHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool isInlineScheme(const std::string& scheme) {
    static constexpr std::array<std::string_view, 3> inlineSchemes{"about", "blob", "data"};
    return std::find(inlineSchemes.begin(), inlineSchemes.end(), scheme) != inlineSchemes.end();
}

bool isHandOverScheme(const std::string& url) {
    // Unlike literalScheme, the comparison below ignores case, so "HTTPS:" counts as https.
    const GText scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme) {
        return false;
    }
    static constexpr std::array<std::string_view, 3> handOverSchemes{"http", "https", "mailto"};
    return std::any_of(handOverSchemes.begin(), handOverSchemes.end(), [&](std::string_view wanted) {
        // A std::string is built because a string_view does not promise a terminator for the C
        // call.
        return g_ascii_strcasecmp(scheme.get(), std::string(wanted).c_str()) == 0;
    });
}

// Shared by the last rule of decideNavigation and by decideNewWindow.
NavigationDecision handOverOrCancel(const NavigationRequest& request) {
    return mayHandOver(request) ? NavigationDecision::cancelAndHandOver : NavigationDecision::cancel;
}

bool isAllowedHost(const std::string& host, const std::vector<std::string>& allowedHosts,
                   std::string_view gameHost) {
    // An exact, case-sensitive match against the list.
    if (std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end()) {
        return true;
    }
    // An empty game host would turn the suffix into "." and let in any name.
    if (gameHost.empty()) {
        return false;
    }
    const std::string suffix = "." + std::string(gameHost);
    // With gameHost "play.test", "a.play.test" matches and "evilplay.test" does not; "play.test"
    // itself passes only through allowedHosts.
    return host.ends_with(suffix);
}

} // namespace

std::optional<std::string> navigationHost(const std::string& url) {
    char* userinfo = nullptr;
    char* host = nullptr;
    if (!g_uri_split(url.c_str(), G_URI_FLAGS_NONE, nullptr, &userinfo, &host, nullptr, nullptr, nullptr,
                     nullptr, nullptr)) {
        return std::nullopt;
    }
    // Both outputs are owned from here, so they are freed on every return below; a URL such as
    // "mailto:x" gives a null host.
    const GText ownedUserinfo(userinfo);
    const GText ownedHost(host);
    if (host == nullptr || *host == '\0') {
        return std::nullopt;
    }
    // Web engines end the authority of http(s) URLs at a backslash; GUri does
    // not, and would take "evil.test\@play.host" to be on play.host.
    if (userinfo != nullptr && std::string_view(userinfo).find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name(host);
    if (!std::all_of(name.begin(), name.end(), isHostNameCharacter)) {
        return std::nullopt;
    }
    return std::string(name);
}

NavigationDecision decideNavigation(const NavigationRequest& request,
                                    const std::vector<std::string>& allowedHosts, std::string_view gameHost) {
    // An empty URL is treated the same as no URL.
    if (!request.url || request.url->empty()) {
        return NavigationDecision::cancel;
    }
    const std::string& url = *request.url;

    // Exact case only: "ABOUT:blank" skips this rule, has no host and ends at the hand-over rule.
    if (const auto scheme = literalScheme(url); scheme && isInlineScheme(*scheme)) {
        return NavigationDecision::allow;
    }

    // The scheme plays no part here: an allowed host is allowed under any scheme.
    if (const auto host = navigationHost(url); host && isAllowedHost(*host, allowedHosts, gameHost)) {
        return request.hasTargetFrame ? NavigationDecision::allow : NavigationDecision::cancelAndLoadHere;
    }

    // Neither a link activation nor a new-window request: cancelled without any hand-over.
    if (!request.linkActivated && request.hasTargetFrame) {
        return NavigationDecision::cancel;
    }
    return handOverOrCancel(request);
}

NavigationDecision decideNewWindow(const NavigationRequest& request) {
    return handOverOrCancel(request);
}

bool mayHandOver(const NavigationRequest& request) {
    if (!request.userGesture || !request.url || !isHandOverScheme(*request.url)) {
        return false;
    }
    // Before the first hand-over there is nothing to wait for; at exactly 1000 ms the spacing is
    // met, since the check is >=.
    return !request.sinceLastHandOver || *request.sinceLastHandOver >= handOverSpacing;
}

bool showResponse(bool engineCanShow, std::string_view contentDisposition) {
    // "attachment; filename=a.zip" gives "attachment"; without a ';' the whole value is kept.
    const std::string_view type = contentDisposition.substr(0, contentDisposition.find(';'));
    // g_strstrip trims the copy in place and returns it, so GText frees the g_strndup buffer. "
    // Attachment " then fails the case-insensitive compare, and an empty header is shown whenever
    // the engine can show it.
    const GText trimmed(g_strstrip(g_strndup(type.data(), type.size())));
    return engineCanShow && g_ascii_strcasecmp(trimmed.get(), "attachment") != 0;
}

} // namespace vorlia
