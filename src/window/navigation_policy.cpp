/*
 * Binds the web view's policy, window-creation and load-failure signals, and the network session's
 * download signal, to the navigation rules. Each navigation action is flattened into a
 * NavigationRequest, judged by decideNavigation or decideNewWindow, and answered with use, ignore,
 * a load in this same view, or a hand-over to the UriOpener. Every hand-over stamps a monotonic
 * time that later requests carry to the rules. Responses are shown only when showResponse accepts
 * them, downloads are cancelled as they start, and real load failures reach the showOffline
 * callback. The destructor disconnects from both the view and its session, so both must still
 * exist when the policy is destroyed.
 */
#include "window/navigation_policy.hpp"

#include "base/handle.hpp"

namespace vorlia {
namespace {

// A null and an empty C string both become no value, so an empty URI counts the same as a missing
// one.
std::optional<std::string> optionalText(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace

// A null error counts as a real failure: with no reason given, the offline page is shown. Every
// code matched below marks a cancelled or superseded load.
bool isRealLoadFailure(const GError* error) {
    if (error == nullptr) {
        return true;
    }
    const bool benign = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                        g_error_matches(error, WEBKIT_POLICY_ERROR,
                                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                        g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD) ||
                        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    return !benign;
}

// Each handler gets this object as its user data, so it must keep one address while connected;
// copying is deleted for that reason.
NavigationPolicy::NavigationPolicy(WebKitWebView* web, std::vector<std::string> allowedHosts,
                                   std::string gameHost, UriOpener& opener, ShowOffline showOffline)
    : web_(web), allowedHosts_(std::move(allowedHosts)), gameHost_(std::move(gameHost)), opener_(opener),
      showOffline_(std::move(showOffline)), session_(webkit_web_view_get_network_session(web)) {
    handlers_.push_back(g_signal_connect(web_, "decide-policy", G_CALLBACK(onDecidePolicy), this));
    handlers_.push_back(g_signal_connect(web_, "create", G_CALLBACK(onCreate), this));
    handlers_.push_back(g_signal_connect(web_, "load-failed", G_CALLBACK(onLoadFailed), this));
    // Downloads are signalled on the network session, not on the view, so this id is kept apart
    // from handlers_ and is disconnected from the session.
    downloadHandler_ = g_signal_connect(session_, "download-started", G_CALLBACK(onDownloadStarted), this);
}

NavigationPolicy::~NavigationPolicy() {
    for (const gulong h : handlers_) {
        g_signal_handler_disconnect(web_, h);
    }
    g_signal_handler_disconnect(session_, downloadHandler_);
}

void NavigationPolicy::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    // The engine's default would save into the Downloads or home folder,
    // over a file of the same name; the launcher never downloads for a page.
    webkit_download_cancel(download);
}

// A response decision needs no instance, since decideResponse is static. Navigation and new-window
// actions go to decide, with newWindow set only for the latter. Returning TRUE tells the engine
// the decision is taken here, so its default policy does not run.
gboolean NavigationPolicy::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        return TRUE;
    }
    static_cast<NavigationPolicy*>(self)->decide(WEBKIT_NAVIGATION_POLICY_DECISION(decision),
                                                 type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    return TRUE;
}

// showResponse gets two inputs: whether the engine can display the MIME type, and the
// Content-Disposition header. When the header or the whole header set is missing, an empty string
// is passed instead.
void NavigationPolicy::decideResponse(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    // The headers come with the engine's own response (libsoup's type).
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    if (showResponse(webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE,
                     disposition != nullptr ? disposition : "")) {
        webkit_policy_decision_use(policy);
    } else {
        // Not downloaded: the engine's default would save it.
        webkit_policy_decision_ignore(policy);
    }
}

// Builds the rule's input from the action. It holds the URI (none when the request is null or the
// URI is empty), whether a link was clicked, and whether there is a target frame, which is false
// for a new-window request. It also holds the user-gesture flag and the time since the last
// hand-over. Example: a hand-over at 5,000,000 µs and this action at 5,750,000 µs give 750 ms.
// Before any hand-over the time stays empty.
NavigationRequest NavigationPolicy::plainRequest(WebKitNavigationAction* action, bool newWindow) const {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NavigationRequest plain{
        optionalText(request != nullptr ? webkit_uri_request_get_uri(request) : nullptr),
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        !newWindow,
        webkit_navigation_action_is_user_gesture(action) != FALSE,
        std::nullopt,
    };
    if (lastHandOverMicros_) {
        plain.sinceLastHandOver =
            std::chrono::milliseconds((g_get_monotonic_time() - *lastHandOverMicros_) / 1000);
    }
    return plain;
}

// Hand-overs from both decide and onCreate pass through here, so the stamp that plainRequest reads
// covers both paths.
void NavigationPolicy::handOver(const std::string& uri) {
    lastHandOverMicros_ = g_get_monotonic_time();
    opener_.open(uri);
}

void NavigationPolicy::decide(WebKitNavigationPolicyDecision* decision, bool newWindow) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const NavigationRequest plain = plainRequest(action, newWindow);
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    switch (decideNavigation(plain, allowedHosts_, gameHost_)) {
    case NavigationDecision::allow:
        webkit_policy_decision_use(policy);
        return;
    case NavigationDecision::cancel:
        webkit_policy_decision_ignore(policy);
        return;
    case NavigationDecision::cancelAndLoadHere: {
        // The request belongs to the action: keep it alive past the answer.
        Handle<WebKitURIRequest> keep(WEBKIT_URI_REQUEST(g_object_ref(request)));
        webkit_policy_decision_ignore(policy);
        // The original action is ignored first, then the same request is started again as a plain
        // load in this view.
        webkit_web_view_load_request(web_, keep.get());
        return;
    }
    case NavigationDecision::cancelAndHandOver:
        webkit_policy_decision_ignore(policy);
        handOver(*plain.url);
        return;
    }
    // Reached only by a value outside the four cases, which is then ignored.
    webkit_policy_decision_ignore(policy);
}

// A new-window request is always judged with newWindow true. Only a hand-over is acted on, and
// every result ends with no second view.
GtkWidget* NavigationPolicy::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* policy = static_cast<NavigationPolicy*>(self);
    const NavigationRequest plain = policy->plainRequest(action, true);
    if (decideNewWindow(plain) == NavigationDecision::cancelAndHandOver) {
        policy->handOver(*plain.url);
    }
    // Never a second web view.
    return nullptr;
}

// TRUE is returned for every failure, real or benign, which stops the engine's own error page.
// Only a real failure brings up the offline page, with the failing URI when there is one.
gboolean NavigationPolicy::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error,
                                        gpointer self) {
    if (isRealLoadFailure(error)) {
        static_cast<NavigationPolicy*>(self)->showOffline_(optionalText(failingURI));
    }
    return TRUE;
}

} // namespace vorlia
