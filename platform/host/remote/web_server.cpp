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

#include <array>
#include <boost/asio/ip/v6_only.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <boost/asio/post.hpp>
#include <cstdio>

#include "platform/remote/proxy_protocol.h"
#include "platform/remote/web_console.h"

#include "platform/sync/signal_block.h"
#include "web_server_parts.h"

namespace webserver {
Server* server = nullptr;

ConnectionPlace::ConnectionPlace(std::string address) : address_(std::move(address)) {
    std::vector<uint64_t> evicted;
    id_ = openConnection(server->connections, address_, std::chrono::steady_clock::now(), evicted);
    for (uint64_t id : evicted) {
        auto found = server->closers.find(id);
        if (found == server->closers.end()) continue;
        std::function<void()> close = std::move(found->second);
        server->closers.erase(found);
        close();  // its operations end, aborted; its place is already free
    }
}

ConnectionPlace::ConnectionPlace(ConnectionPlace&& other) noexcept
    : address_(std::move(other.address_)), id_(other.id_) {
    other.id_ = 0;
    server->closers.erase(id_);  // the new holder says how it closes
}

ConnectionPlace::~ConnectionPlace() {
    if (id_ == 0) return;
    server->closers.erase(id_);
    closeConnection(server->connections, id_);
}

void ConnectionPlace::onEviction(std::function<void()> close) {
    if (id_ != 0) server->closers[id_] = std::move(close);
}

void ConnectionPlace::showedSession() {
    connectionShowedSession(server->connections, id_);
}

WebTime ConnectionPlace::deadline() const {
    return connectionDeadline(server->connections, id_);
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

void admit(tcp::socket socket, std::string client, Arrival arrival, std::string already) {
    ConnectionPlace place(std::move(client));
    if (place.held())
        serveHttp(std::move(socket), std::move(place), std::move(arrival), std::move(already));
}

// A connection from the named proxy: its PROXY header first, within proxyHeaderTimeout, then
// HTTP from the browser it names. Anything else from the proxy is closed.
class ProxyHeaderReader : public std::enable_shared_from_this<ProxyHeaderReader> {
  public:
    ProxyHeaderReader(tcp::socket&& socket, std::string proxy, Arrival arrival)
        : socket_(std::move(socket)), proxy_(std::move(proxy)), arrival_(std::move(arrival)) {
        ++server->proxyHeadersPending;
    }
    ~ProxyHeaderReader() { --server->proxyHeadersPending; }

    void start() {
        timer_.expires_after(proxyHeaderTimeout);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (!error) self->socket_.close(error);
        });
        read();
    }

  private:
    void read() {
        socket_.async_read_some(
            asio::buffer(bytes_.data() + size_, bytes_.size() - size_),
            [self = shared_from_this()](boost::system::error_code error, size_t n) {
                self->received(error, n);
            });
    }

    void received(boost::system::error_code error, size_t n) {
        if (error) return;
        size_ += n;
        ProxiedConnection connection;
        size_t used = 0;
        switch (readProxyHeader(bytes_.data(), size_, connection, used)) {
            case ProxyHeader::incomplete:
                if (size_ < bytes_.size()) read();
                return;
            case ProxyHeader::bad:
                return;  // closed as this reader ends
            case ProxyHeader::done:
                break;
        }
        timer_.cancel();
        std::string already(reinterpret_cast<const char*>(bytes_.data()) + used, size_ - used);
        if (connection.local) {
            admit(std::move(socket_), proxy_, std::move(arrival_), std::move(already));
        } else {
            admit(std::move(socket_), connection.client, Arrival{connection.server},
                  std::move(already));
        }
    }

    tcp::socket socket_;
    std::string proxy_;
    Arrival arrival_;
    asio::steady_timer timer_{socket_.get_executor()};
    std::array<uint8_t, proxyV2Max> bytes_{};
    size_t size_ = 0;
};

void accepted(tcp::socket socket) {
    boost::system::error_code unknown, unknownLocal;
    tcp::endpoint peer = socket.remote_endpoint(unknown);
    tcp::endpoint local = socket.local_endpoint(unknownLocal);
    if (unknown || unknownLocal) return;
    std::string client = peer.address().to_string();
    Arrival arrival{local.address().to_string()};
    if (!server->options.proxy.empty() && client == server->options.proxy) {
        if (server->proxyHeadersPending >= connectionsMax) return;
        std::make_shared<ProxyHeaderReader>(std::move(socket), std::move(client),
                                            std::move(arrival))
            ->start();
        return;
    }
    admit(std::move(socket), std::move(client), std::move(arrival), {});
}

void acceptNext() {
    server->acceptor.async_accept(server->io,
                                  [](boost::system::error_code error, tcp::socket socket) {
                                      if (error == asio::error::operation_aborted) return;
                                      if (error) {
                                          acceptAgainLater();
                                          return;
                                      }
                                      accepted(std::move(socket));
                                      acceptNext();  // a refused one closes here, at once
                                  });
}

// The signed-in sessions for the console, once a second.
void publishForConsole(boost::system::error_code error) {
    if (error) return;
    auto now = std::chrono::steady_clock::now();
    SignedInPage rows[signedInListMax];
    int count = 0;
    for (const WebSessions::Session& session : server->sessions.sessions) {
        if (count == signedInListMax) break;
        SignedInPage& row = rows[count++];
        row = {};
        row.number = session.number;
        std::snprintf(row.address, sizeof row.address, "%s", session.address.c_str());
        row.minutes = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::minutes>(now - session.signedIn).count());
        for (WebSocketSession* page : server->pages)
            if (pageToken(*page) == session.token && row.pages < 255) ++row.pages;
    }
    publishSignedIn(rows, count);
    server->consoleList.expires_after(1s);
    server->consoleList.async_wait(publishForConsole);
}

// Where a phone reaches the show: the operator's name (behind the proxy over https), else the
// address listened on (for one that is every address, the machine's first of the network).
std::string showBase() {
    const WebOptions& o = server->options;
    std::string port = ":" + std::to_string(o.listen.port);
    if (!o.names.empty())
        return (o.proxy.empty() ? "http://" : "https://") + o.names.front() +
               (o.proxy.empty() ? port : "");
    std::string address = o.listen.address;
    if (address == "0.0.0.0" || address == "::") {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* a = list; a; a = a->ifa_next) {
                if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
                char text[INET_ADDRSTRLEN];
                auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
                if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
                if (std::string_view(text).substr(0, 4) == "127.") continue;
                address = text;
                break;
            }
            freeifaddrs(list);
        }
    }
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    return "http://" + address + port;
}

void endForConsole(uint32_t number) {
    asio::post(server->io, [number] {
        std::vector<std::string> ended;
        endSessionNumbered(server->sessions, number, ended);
        endSessions(ended);
        publishForConsole({});
    });
}

bool pairingForConsole(std::string& link) {
    if (server->options.secret.empty()) return false;
    std::string token =
        newToken(8);  // 64 bits, good once for a minute; a short link fits a small QR code
    link = showBase() + "/pair?t=" + token;
    asio::post(server->io,
               [token] { newPairing(server->pairing, token, std::chrono::steady_clock::now()); });
    return true;
}

const WebConsoleHooks consoleHooks{endForConsole, pairingForConsole};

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
    if (!options.proxy.empty())  // written as the accepted connections' addresses are
        made->options.proxy = asio::ip::make_address(options.proxy, failed).to_string();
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
    publishForConsole({});
    if (!options.secret.empty()) setWebConsoleHooks(&consoleHooks);
    {
        SignalsBlockedWhileStarting blocked;
        made->thread = std::thread([io = &made->io] { io->run(); });
    }
    made.release();
    return true;
}

void stopWebServer() {
    if (!server) return;
    setWebConsoleHooks(nullptr);
    server->io.stop();
    if (server->thread.joinable()) server->thread.join();
    delete server;  // the io_context's end destroys every session still held by a handler
    server = nullptr;
}
