// The web remote's server, on Boost.Beast: its start, its end and the listener.
//
// One thread runs one io_context. Every read is asynchronous and every connection is a session
// of its own: HTTP sessions serve the page (behind the sign-in when a secret is set) and hand an
// accepted WebSocket upgrade to a WebSocket session. A publisher timer looks at the show about
// 30 times a second while pages are open; what changed goes to each page that is not still
// busy with its previous update. A page's queue is that one pending update, always composed
// from the newest state, so a slow phone gets fewer updates and never holds up the others or
// grows a backlog.
//
// The parts compile apart: the listener here, the HTTP session and the sign-in
// (web_http_session.cpp), the WebSocket session (web_socket_session.cpp) and the feed
// (web_feed.cpp), sharing web_server_parts.h.
#include "web_server.h"

#include <boost/asio/ip/v6_only.hpp>

#include "platform/sync/signal_block.h"
#include "web_server_parts.h"

namespace webserver {
Server* server = nullptr;

ConnectionPlace::ConnectionPlace(std::string address) : address_(std::move(address)) {
    held_ = server->connections < connectionLimit && takeConnection(server->perAddress, address_);
    if (held_) ++server->connections;
}

ConnectionPlace::ConnectionPlace(ConnectionPlace&& other) noexcept
    : address_(std::move(other.address_)), held_(other.held_) {
    other.held_ = false;
}

ConnectionPlace::~ConnectionPlace() {
    if (!held_) return;
    --server->connections;
    dropConnection(server->perAddress, address_);
}

void endSessions(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return;
    std::vector<WebSocketSession*> ending;
    for (WebSocketSession* page : server->pages)
        for (const std::string& token : tokens)
            if (pageToken(*page) == token) ending.push_back(page);
    for (WebSocketSession* page : ending) closePage(*page);
}

namespace {
void acceptNext();

// A failed accept (no file descriptor left, most often) is tried again after a pause, so that
// the connection waiting in the backlog does not keep the thread spinning.
void acceptAgainLater() {
    server->acceptRetry.expires_after(acceptRetryPause);
    server->acceptRetry.async_wait([](boost::system::error_code error) {
        if (!error) acceptNext();
    });
}

void acceptNext() {
    server->acceptor.async_accept(server->io,
                                  [](boost::system::error_code error, tcp::socket socket) {
                                      if (error == asio::error::operation_aborted) return;
                                      if (error) {
                                          acceptAgainLater();
                                          return;
                                      }
                                      boost::system::error_code unknown;
                                      tcp::endpoint peer = socket.remote_endpoint(unknown);
                                      if (!unknown) {
                                          ConnectionPlace place(peer.address().to_string());
                                          if (place.held())
                                              serveHttp(std::move(socket), std::move(place));
                                      }
                                      acceptNext();  // a refused one closes here, at once
                                  });
}

// Sessions in use by an open page stay alive; the others end after their idle lifetime.
void sweepSessions(boost::system::error_code error) {
    if (error) return;
    auto now = std::chrono::steady_clock::now();
    for (WebSocketSession* page : server->pages)
        useSession(server->sessions, pageToken(*page), now);
    std::vector<std::string> ended;
    expireSessions(server->sessions, now, ended);
    endSessions(ended);
    server->sessionSweep.expires_after(sessionSweepPeriod);
    server->sessionSweep.async_wait(sweepSessions);
}
}  // namespace
}  // namespace webserver

using namespace webserver;

bool startWebServer(const WebOptions& options, std::string& error) {
    if (server) return true;
    auto made = std::make_unique<Server>();
    made->options = options;
    server = made.get();
    boost::system::error_code failed;
    auto address = asio::ip::make_address(options.listen.address, failed);
    tcp::endpoint endpoint(address, options.listen.port);
    if (!failed) made->acceptor.open(endpoint.protocol(), failed);
    if (!failed) made->acceptor.set_option(asio::socket_base::reuse_address(true), failed);
    if (!failed && options.listen.ipv6) made->acceptor.set_option(asio::ip::v6_only(true), failed);
    if (!failed) made->acceptor.bind(endpoint, failed);
    if (!failed) made->acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        std::string where =
            options.listen.ipv6 ? "[" + options.listen.address + "]" : options.listen.address;
        error = "cannot serve the web page on " + where + ":" +
                std::to_string(options.listen.port) + ": " + failed.message();
        server = nullptr;
        return false;
    }
    acceptNext();
    sweepSessions({});
    {
        SignalsBlockedWhileStarting blocked;
        made->thread = std::thread([io = &made->io] { io->run(); });
    }
    made.release();
    return true;
}

void stopWebServer() {
    if (!server) return;
    server->io.stop();
    if (server->thread.joinable()) server->thread.join();
    delete server;  // the io_context's end destroys every session still held by a handler
    server = nullptr;
}
