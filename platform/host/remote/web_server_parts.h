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
#include <vector>

#include "platform/remote/web_guard.h"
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
// To send a whole request: a connection that has not shown a session (yet) gets a few seconds,
// so that connections trickling bytes cannot hold the places a page needs.
constexpr auto strangerRequestTimeout = 5s;
constexpr auto requestTimeout = 15s;      // on a connection that showed a signed-in session
constexpr auto publishPeriod = 33ms;      // about 30 updates a second at most
constexpr auto heartbeatPeriod = 500ms;   // a page hears from the show at least this often
constexpr auto acceptRetryPause = 100ms;  // after a failed accept (out of file descriptors)
constexpr auto sessionSweepPeriod = 60s;  // idle sessions are ended this often
constexpr std::string_view cookieName = "vlxi_session";

class WebSocketSession;

// One open connection's place in the limits (all connections, and its address's), given back
// when the connection ends; the HTTP session hands it on to the WebSocket session.
class ConnectionPlace {
  public:
    ConnectionPlace() = default;
    explicit ConnectionPlace(std::string address);
    ConnectionPlace(ConnectionPlace&& other) noexcept;
    ConnectionPlace& operator=(ConnectionPlace&&) = delete;
    ~ConnectionPlace();
    const std::string& address() const { return address_; }
    bool held() const { return held_; }

  private:
    std::string address_;
    bool held_ = false;
};

struct Server {
    // Declared before the io_context: sessions give back their places and leave this set when
    // the io_context's end destroys them.
    std::unordered_set<WebSocketSession*> pages;
    int connections = 0;
    AddressConnections perAddress;
    WebOptions options;
    WebSessions sessions;  // signed-in browsers
    SignInPacing pacing;   // wrong secrets, per client address
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::steady_timer publisher{io};
    asio::steady_timer sessionSweep{io};
    bool publishing = false;
    std::unique_ptr<WebView> current = std::make_unique<WebView>();
    uint64_t seen = ~uint64_t{0};  // what `current` was read at
    std::thread thread;
};

extern Server* server;  // while the web remote runs; only its thread touches it

// The HTTP side (web_http_session.cpp): a new connection's session.
void serveHttp(tcp::socket socket, ConnectionPlace place);
// Whether a Cookie header carries a live session's token (always, without a secret); using it
// keeps the session alive.
bool signedIn(std::string_view cookieHeader);
// Ends the sessions of these tokens: the pages open with them close at once.
void endSessions(const std::vector<std::string>& tokens);

// The feed (web_feed.cpp): reads the show into server->current when it moved; starts the
// publisher timer while pages are open.
void readCurrentView();
void startPublishing();

// The WebSocket side: offers a page the newest show unless it is still taking the previous one
// (web_socket_updates.cpp); a page's session token, "" without a secret, and its closing at once
// (web_socket_session.cpp).
void offerUpdate(WebSocketSession& page, const WebView& now);
const std::string& pageToken(const WebSocketSession& page);
void closePage(WebSocketSession& page);
}  // namespace webserver
