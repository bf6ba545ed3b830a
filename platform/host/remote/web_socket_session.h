// The web remote's WebSocket session, one per page: declared here; its start and acceptance
// (web_socket_session.cpp), its commands in (web_socket_commands.cpp) and its updates out
// (web_socket_updates.cpp) compile apart, as each of the WebSocket stream's operations weighs on
// the compiler.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "web_upgrade.h"

namespace webserver {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(tcp::socket&& socket, ConnectionPlace place, std::string token);
    ~WebSocketSession();
    // Accepts the upgrade; with a refusal, only to close at once with that reason and code.
    void start(Request request, std::string refusal = {}, uint16_t code = 0);
    const std::string& token() const { return token_; }
    // Its session ended: the page is closed at once (the socket with it), whatever it was doing.
    void close();
    // A newer show for this page, unless it is still taking the previous one.
    void offer(const WebView& now);

  private:
    void accepted(beast::error_code error);
    void read();
    void received(beast::error_code error, size_t);
    void written(beast::error_code error, size_t);

    websocket::stream<beast::tcp_stream> ws_;
    ConnectionPlace place_;
    std::string token_;
    beast::flat_buffer buffer_;
    std::string outgoing_;
    std::unique_ptr<WebView> sent_ = std::make_unique<WebView>();
    std::chrono::steady_clock::time_point lastWrite_{};
    std::string answers_;    // the fates of the page's commands not yet sent (webReplies)
    std::string pingToken_;  // the last ping not yet echoed
    std::string refusal_;    // why this page is turned away, said in the close frame
    uint16_t refusalCode_ = 0;
    bool first_ = true, writing_ = false, closed_ = false;
};
}  // namespace webserver
