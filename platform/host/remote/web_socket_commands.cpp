// The web remote's WebSocket session: the page's commands, read one frame at a time.
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "web_socket_session.h"

namespace webserver {
void WebSocketSession::read() {
    ws_.async_read(buffer_,
                   beast::bind_front_handler(&WebSocketSession::received, shared_from_this()));
}

void WebSocketSession::received(beast::error_code error, size_t) {
    if (error) {  // closed, timed out, too large, not a valid frame: the page is gone
        closed_ = true;
        return;
    }
    if (!ws_.got_text()) {
        closed_ = true;
        ws_.async_close(websocket::close_code::unknown_data,
                        [self = shared_from_this()](beast::error_code) {});
        return;
    }
    std::string command = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // An unknown command does nothing, as an unknown key; a late one is dropped. Either way the
    // page hears of it at once, as it hears the echo of its ping.
    std::string_view token;
    if (webPingToken(command, token)) {
        pingToken_ = token;
    } else {
        char answer = webRefused;
        postWebCommand(command, webClockMs(), &answer);
        addWebAnswer(answers_, answer);
    }
    offer(*server->current);
    read();
}

}  // namespace webserver
