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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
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
constexpr int pageLimit = 16;             // WebSockets, pages watching at once
constexpr auto requestTimeout = 15s;      // on a connection that showed a signed-in session
constexpr auto proxyHeaderTimeout = 5s;   // for the PROXY header from the named proxy
// A page answers the show's WebSocket pings (sent after half this silence); one silent for this
// long is gone (its phone died or left), and its place is freed.
constexpr auto pageSilenceLimit = 3s;
constexpr auto publishPeriod = 33ms;      // about 30 updates a second at most
constexpr auto heartbeatPeriod = 500ms;   // a page hears from the show at least this often
constexpr auto acceptRetryPause = 100ms;  // after a failed accept (out of file descriptors)
constexpr auto sessionSweepPeriod = 60s;  // idle sessions are ended this often
// The session cookie: over https (the sign-in came from an https page) it is Secure and has the
// __Host- name, which a browser keeps only from a secure page for this host and path; a plain
// http page can neither read nor set it.
constexpr std::string_view cookieName = "vlxi_session";
constexpr std::string_view secureCookieName = "__Host-vlxi_session";

class WebSocketSession;

// One open connection's place (platform/remote/web_guard.h), given back when the connection ends;
// the HTTP session hands it on to the WebSocket session. Whoever holds it says how to close the
// connection, should it have to go for a newcomer.
class ConnectionPlace {
  public:
    ConnectionPlace() = default;
    explicit ConnectionPlace(std::string address);
    ConnectionPlace(ConnectionPlace&& other) noexcept;
    ConnectionPlace& operator=(ConnectionPlace&&) = delete;
    ~ConnectionPlace();
    const std::string& address() const { return address_; }
    bool held() const { return id_ != 0; }
    void onEviction(std::function<void()> close);
    void showedSession();
    // When the connection ends unless it shows a session first (time_point::max() once it did).
    WebTime deadline() const;

  private:
    std::string address_;
    uint64_t id_ = 0;
};

struct Server {
    // Declared before the io_context: sessions give back their places and leave this set when
    // the io_context's end destroys them.
    std::unordered_set<WebSocketSession*> pages;
    WebConnections connections;
    std::unordered_map<uint64_t, std::function<void()>> closers;  // by connection id
    int proxyHeadersPending = 0;
    WebOptions options;
    WebSessions sessions;  // signed-in browsers
    SignInPacing pacing;   // wrong secrets, per client address
    WebPairing pairing;    // the console's one-time sign-in link
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::steady_timer publisher{io};
    asio::steady_timer sessionSweep{io};
    asio::steady_timer consoleList{io};  // the signed-in list for the console, once a second
    bool publishing = false;
    std::unique_ptr<WebView> current = std::make_unique<WebView>();
    uint64_t seen = ~uint64_t{0};  // what `current` was read at
    std::thread thread;
};

// Where a connection arrived: the numeric address the browser reached (behind the proxy, the
// proxy's as its header says), for the sign-in's Host rule.
struct Arrival {
    std::string local;
};

extern Server* server;  // while the web remote runs; only its thread touches it

// A random token of `bytes` bytes (at most 32) in hexadecimal.
std::string newToken(size_t bytes);

// The HTTP side (web_http_session.cpp): a new connection's session.
// `already` holds bytes read before the HTTP session began (after a PROXY header).
void serveHttp(tcp::socket socket, ConnectionPlace place, Arrival arrival, std::string already);
// Whether a Cookie header carries a live session's token (always, without a secret); using it
// keeps the session alive.
bool signedIn(std::string_view cookieHeader);
// The session token a Cookie header carries (the secure cookie's first), "" when none.
std::string_view sessionToken(std::string_view cookieHeader);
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
