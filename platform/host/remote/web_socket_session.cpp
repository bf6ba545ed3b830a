// The web remote's WebSocket session: its start, the upgrade's acceptance and its end.
#include <boost/beast/core/bind_handler.hpp>

#include "web_socket_session.h"

namespace webserver {
WebSocketSession::WebSocketSession(tcp::socket&& socket, ConnectionPlace place, std::string token)
    : ws_(std::move(socket)), place_(std::move(place)), token_(std::move(token)) {
    place_.onEviction([this] { close(); });
}

// start() hands `pages` the bare pointer, which does not keep the session alive, so the entry has
// to go before the object does.
WebSocketSession::~WebSocketSession() {
    server->pages.erase(this);
}

void WebSocketSession::close() {
    // Set before the socket closes: an accept still under way then stops in accepted(), and
    // offer() starts no further write.
    closed_ = true;
    server->pages.erase(this);
    beast::get_lowest_layer(ws_).close();  // every operation on it ends, aborted
}

const std::string& pageToken(const WebSocketSession& page) {
    return page.token();
}

void closePage(WebSocketSession& page) {
    page.close();
}

void WebSocketSession::start(Request request, std::string refusal, uint16_t code) {
    refusal_ = std::move(refusal);
    refusalCode_ = code;
    beast::get_lowest_layer(ws_).expires_never();
    // A ping after half the silence limit; a page that has answered nothing by the limit is gone
    // (Beast closes it), and its place is free for the next.
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = pageSilenceLimit;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "vlxi"); }));
    ws_.read_message_max(frameLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept(request,
                     beast::bind_front_handler(&WebSocketSession::accepted, shared_from_this()));
}

void WebSocketSession::accepted(beast::error_code error) {
    if (error || closed_) return;
    if (!refusal_.empty()) {  // the browser hands the reason to the page, which shows it
        closed_ = true;
        websocket::close_reason reason(websocket::close_code::try_again_later, refusal_);
        if (refusalCode_ != 0) reason.code = refusalCode_;
        ws_.async_close(reason, [self = shared_from_this()](beast::error_code) {});
        return;
    }
    server->pages.insert(this);
    read();
    readCurrentView();
    server->current->clockMs = webClockMs();
    offer(*server->current);
    startPublishing();
}

void serveWebSocket(tcp::socket socket, Request request, ConnectionPlace place, std::string token) {
    // The temporary pointer goes at the end of this statement; from then on the pending accept's
    // handler owns the session.
    std::make_shared<WebSocketSession>(std::move(socket), std::move(place), std::move(token))
        ->start(std::move(request));
}

void refuseWebSocket(tcp::socket socket, Request request, ConnectionPlace place,
                     std::string_view reason, uint16_t code) {
    std::make_shared<WebSocketSession>(std::move(socket), std::move(place), std::string())
        ->start(std::move(request), std::string(reason), code);
}
}  // namespace webserver
