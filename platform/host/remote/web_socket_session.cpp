// The web remote's WebSocket session: its start, the upgrade's acceptance and its end.
#include <boost/beast/core/bind_handler.hpp>

#include "web_socket_session.h"

namespace webserver {
WebSocketSession::WebSocketSession(tcp::socket&& socket) : ws_(std::move(socket)) {
    ++server->connections;
}

WebSocketSession::~WebSocketSession() {
    server->pages.erase(this);
    --server->connections;
}

void WebSocketSession::start(Request request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "vlxi"); }));
    ws_.read_message_max(frameLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept(request,
                     beast::bind_front_handler(&WebSocketSession::accepted, shared_from_this()));
}

void WebSocketSession::accepted(beast::error_code error) {
    if (error) return;
    server->pages.insert(this);
    read();
    readCurrentView();
    offer(*server->current);
    startPublishing();
}

void serveWebSocket(tcp::socket socket, Request request) {
    std::make_shared<WebSocketSession>(std::move(socket))->start(std::move(request));
}
}  // namespace webserver
