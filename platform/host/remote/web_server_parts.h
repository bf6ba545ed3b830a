// What the web server's parts share: the one server record, its limits, and the calls between
// the listener (web_server.cpp), the HTTP session with the sign-in (web_http_session.cpp), the
// WebSocket session (web_socket_session.cpp) and the feed (web_feed.cpp). Each part includes only
// the Asio and Beast headers it uses; this one holds the Asio core that all of them need.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "web_server.h"

namespace webserver {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr size_t headerLimit = 8 * 1024;  // a whole request head
constexpr size_t bodyLimit = 1024;        // the sign-in form
constexpr size_t frameLimit = 1024;       // a command from the page
constexpr int connectionLimit = 64;       // open TCP connections of every kind
constexpr int pageLimit = 16;             // WebSockets, pages watching at once
constexpr size_t tokenLimit = 64;         // signed-in browsers remembered
constexpr auto requestTimeout = 15s;      // to send a whole request
constexpr auto publishPeriod = 33ms;      // about 30 updates a second at most
constexpr auto heartbeatPeriod = 500ms;   // a page hears from the show at least this often
constexpr auto failedSignInPause = 1s;    // after a wrong secret, before the next sign-in
constexpr auto signInQueueLimit = 10s;    // sign-ins waiting longer than that are turned away
constexpr std::string_view cookieName = "vlxi_session";

class WebSocketSession;

struct Server {
    // Declared before the io_context: sessions leave this set when the io_context's end
    // destroys them.
    std::unordered_set<WebSocketSession*> pages;
    int connections = 0;
    WebOptions options;
    std::deque<std::string> tokens;  // random session tokens of signed-in browsers
    // No sign-in is answered before this: each wrong secret moves it a pause on, for every
    // connection, so that guesses come one a second however many connections make them.
    std::chrono::steady_clock::time_point signInsFrom{};
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer publisher{io};
    bool publishing = false;
    std::unique_ptr<WebView> current = std::make_unique<WebView>();
    uint64_t seen = ~uint64_t{0};  // what `current` was read at
    std::thread thread;
};

extern Server* server;  // while the web remote runs; only its thread touches it

// The HTTP side (web_http_session.cpp): a new connection's session.
void serveHttp(tcp::socket socket);
// Whether a Cookie header carries a signed-in browser's token (always, without a secret).
bool signedIn(std::string_view cookieHeader);

// The feed (web_feed.cpp): reads the show into server->current when it moved; starts the
// publisher timer while pages are open.
void readCurrentView();
void startPublishing();

// The WebSocket side (web_socket_session.cpp): offers a page the newest show unless it is still
// taking the previous one.
void offerUpdate(WebSocketSession& page, const WebView& now);
}  // namespace webserver
