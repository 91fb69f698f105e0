/*
 * Serves HTTP for tests through libsoup. The constructor listens on loopback. onRequest records
 * each request and a "request" event, then looks up an exact-path handler or falls back to a 404
 * page. It answers at once, later from a timer, or never. An answer either copies a whole body or
 * feeds a chunked one piece by piece from a stream function, driven by libsoup's wrote-chunk
 * signal. Requests, events and pending timers live in this object, and its destructor cancels the
 * timers that have not fired.
 */
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vorlia::test {
namespace {

using Stream = std::function<std::string()>;

// Hands the next piece of a streamed body to libsoup once the last one went out.
void sendNextPiece(SoupServerMessage* msg, gpointer stream) {
    std::string piece = (*static_cast<Stream*>(stream))();
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // An empty piece ends the body; any other piece is appended.
    if (piece.empty()) {
        soup_message_body_complete(body);
    } else {
        const std::size_t size = piece.size();
        // append_take takes ownership of the buffer and frees it later, so the piece is first
        // copied out of the local string with g_memdup2.
        soup_message_body_append_take(body, static_cast<guchar*>(g_memdup2(piece.data(), size)), size);
    }
    // Resumes the message so libsoup writes what was just appended or finishes the body; the next
    // wrote-chunk signal calls this function again.
    soup_server_message_unpause(msg);
}

void answer(SoupServerMessage* msg, const HttpServer::Response& response) {
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // Set before the route's own headers, so a route that names Cache-Control replaces this value.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    if (response.stream) {
        soup_message_headers_set_content_type(headers, response.contentType.c_str(), nullptr);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        // Each piece is dropped once written: the whole body is never held.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
        // The function is copied to the heap and tied to the message as object data, whose destroy
        // notifier deletes it.
        auto* stream = new Stream(response.stream);
        g_object_set_data_full(G_OBJECT(msg), "vorlia-test-stream", stream,
                               [](gpointer s) { delete static_cast<Stream*>(s); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(sendNextPiece), stream);
        // The first piece goes out here; every later one follows a wrote-chunk signal for the
        // piece before.
        sendNextPiece(msg, stream);
        return;
    }
    // SOUP_MEMORY_COPY copies the body, so the Response may go away once this returns.
    soup_server_message_set_response(msg, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
}

} // namespace

HttpServer::HttpServer() : server_(adopt(soup_server_new(nullptr, nullptr))) {
    // One handler serves every path (nullptr); routing against routes_ happens in onRequest.
    soup_server_add_handler(server_.get(), nullptr, &HttpServer::onRequest, this, nullptr);
    listen();
}

HttpServer::~HttpServer() {
    for (const auto& timer : timers_) {
        // Destroying a pending source also runs its destroy notifier, which deletes the Pending it
        // carried, so no timer calls back into this object.
        g_source_destroy(timer.get());
    }
    soup_server_disconnect(server_.get());
}

void HttpServer::listen() {
    GError* raw = nullptr;
    const auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // port_ is 0 on the first call, which asks for any free port; restart() listens again with the
    // port found then.
    const auto address = adopt(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(port_)));
    if (!soup_server_listen(server_.get(), address.get(), SoupServerListenOptions(0), &raw)) {
        const Handle<GError> error(raw);
        ADD_FAILURE() << "cannot listen on 127.0.0.1: " << error->message;
        return;
    }
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris != nullptr) {
        port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

void HttpServer::stop() {
    soup_server_disconnect(server_.get());
}

void HttpServer::restart() {
    // A new SoupServer replaces the held one, with the same handler and this object as its data.
    server_ = adopt(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(server_.get(), nullptr, &HttpServer::onRequest, this, nullptr);
    listen();
}

void HttpServer::route(const std::string& path, Handler handler) {
    // A second route for the same path replaces the first.
    routes_[path] = std::move(handler);
}

void HttpServer::serve(const std::string& path, Response response) {
    route(path, [response = std::move(response)](const Request&) { return response; });
}

void HttpServer::page(const std::string& path, const std::string& html) {
    serve(path, Response{200, "text/html; charset=utf-8", html});
}

std::string HttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::size_t HttpServer::countRequests(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests_) {
        // Paths are compared exactly and hold no query, so "/a?x=1" and "/a?x=2" both count for
        // "/a".
        n += r.path == path ? 1 : 0;
    }
    return n;
}

void HttpServer::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                           gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    request.host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    request.path = path;
    request.query = g_uri_get_query(uri) != nullptr ? g_uri_get_query(uri) : "";
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
        // Headers are keyed by name in a map, so a repeated header keeps only its last value.
        request.headers[name] = value;
    }
    // The request and its event are recorded before routing, so stalled and delayed requests still
    // appear.
    self->requests_.push_back(request);
    const Event event{"request", request.path, request.query};
    self->events_.push_back(event);

    const auto route = self->routes_.find(request.path);
    Response response =
        route != self->routes_.end()
            ? route->second(request)
            : Response{404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>\n"};
    // A stalled message stays paused and is never answered.
    if (response.stall) {
        soup_server_message_pause(msg);
        return;
    }
    if (response.delay.count() > 0) {
        self->answerLater(msg, std::move(response), event);
        return;
    }
    answer(msg, response);
    // For a stream this is recorded once the first piece is queued, not when the body ends.
    self->events_.push_back(Event{"answer", event.path, event.query});
}

void HttpServer::answerLater(SoupServerMessage* msg, Response response, Event event) {
    struct Pending {
        HttpServer* server;
        Handle<SoupServerMessage> msg;
        Response response;
        Event event;
    };
    // Pausing before the handler returns keeps libsoup from sending a reply before the timer
    // fires.
    soup_server_message_pause(msg);
    // The added reference keeps the message alive until the timer runs; Pending owns it together
    // with the response.
    auto* pending = new Pending{this, ref(msg), std::move(response), std::move(event)};
    // The interval is the delay in milliseconds: a 250 ms delay gives g_timeout_source_new(250).
    Handle<GSource> timer = adopt(g_timeout_source_new(static_cast<guint>(pending->response.delay.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer p) {
            auto* pending = static_cast<Pending*>(p);
            answer(pending->msg.get(), pending->response);
            soup_server_message_unpause(pending->msg.get());
            pending->server->events_.push_back(Event{"answer", pending->event.path, pending->event.query});
            // The timer fires once; removing the source runs the notifier below, which deletes
            // Pending and drops the message reference.
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer p) { delete static_cast<Pending*>(p); });
    // Attached to the default main context, so it fires only while that context is iterated.
    g_source_attach(timer.get(), nullptr);
    // Kept so the destructor can destroy timers that have not fired yet.
    timers_.push_back(std::move(timer));
}

} // namespace vorlia::test
