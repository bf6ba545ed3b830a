// The web remote's server, on Boost.Beast: the one translation unit that includes Beast.
//
// One thread runs one io_context. Every read is asynchronous and every connection is a session
// of its own: HTTP sessions serve the page (behind the sign-in when a secret is set) and hand an
// accepted WebSocket upgrade to a WebSocket session. A publisher timer looks at the show about
// 30 times a second while pages are open; what changed goes to each page that is not still
// busy with its previous update. A page's queue is that one pending update, always composed
// from the newest state, so a slow phone gets fewer updates and never holds up the others or
// grows a backlog.
#include "web_server.h"

#include <sys/random.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include "platform/device/dmx.h"
#include "platform/host/output/dmx_output.h"
#include "platform/sync/signal_block.h"
#include "platform/textmem.h"
#include "web_assets.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {
constexpr size_t headerLimit = 8 * 1024;  // a whole request head
constexpr size_t bodyLimit = 1024;        // the sign-in form
constexpr size_t frameLimit = 1024;       // a command from the page
constexpr int connectionLimit = 64;       // open TCP connections of every kind
constexpr int pageLimit = 16;             // WebSockets, pages watching at once
constexpr size_t tokenLimit = 64;         // signed-in browsers remembered
constexpr auto requestTimeout = 15s;      // to send a whole request
constexpr auto publishPeriod = 33ms;      // about 30 updates a second at most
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

Server* server = nullptr;

// What moves when the page would change (cheap to read, so an unchanged show costs nothing).
uint64_t showFingerprint() {
    uint64_t lamps = readLampState().sequence;
    return lamps ^ (uint64_t{showStatusVersion()} << 20) ^ (uint64_t{textChangeCount()} << 40) ^
           (uint64_t{static_cast<uint8_t>(dmxLink())} << 62);
}

void readCurrentView() {
    uint64_t now = showFingerprint();
    if (now == server->seen) return;
    server->seen = now;
    readWebView(*server->current, dmxLinkWords(dmxLink()).pageCode, dmxUniverse());
}

bool signedIn(std::string_view cookieHeader) {
    if (server->options.secret.empty()) return true;
    std::string_view token = cookieValue(cookieHeader, cookieName);
    bool found = false;
    for (const std::string& known : server->tokens) found = sameSecret(token, known) || found;
    return found;
}

std::string newToken() {
    std::array<unsigned char, 32> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) throw std::runtime_error("no random numbers for a web session token");
        got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    server->tokens.push_back(token);
    if (server->tokens.size() > tokenLimit) server->tokens.pop_front();
    return token;
}

// A page from the embedded files, with `<!--message-->` replaced by a message.
std::string pageWithMessage(std::string_view path, std::string_view message) {
    const WebAsset* asset = findWebAsset(path);
    std::string body(asset ? asset->body : std::string_view("<!--message-->"));
    size_t at = body.find("<!--message-->");
    if (at != std::string::npos) body.replace(at, 14, message);
    return body;
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response makeResponse(const Request& request, http::status status, std::string_view type,
                      std::string body) {
    Response response{status, request.version()};
    response.set(http::field::server, "vlxi");
    response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' ws:; img-src 'self' data:; "
                 "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

Response refusal(const Request& request, http::status status, std::string_view message) {
    return makeResponse(request, status, "text/html; charset=utf-8",
                        pageWithMessage("/refused.html", message));
}

Response signInPage(const Request& request, http::status status, std::string_view message) {
    return makeResponse(request, status, "text/html; charset=utf-8",
                        pageWithMessage("/login.html", message));
}

// The files anybody may have: the sign-in page's style and nothing else.
bool isPublic(std::string_view path) {
    return path == "/style.css";
}

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    explicit WebSocketSession(tcp::socket&& socket) : ws_(std::move(socket)) {
        ++server->connections;
    }
    ~WebSocketSession() {
        server->pages.erase(this);
        --server->connections;
    }

    void start(Request request) {
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "vlxi"); }));
        ws_.read_message_max(frameLimit);
        ws_.auto_fragment(false);
        ws_.text(true);
        ws_.async_accept(
            request, beast::bind_front_handler(&WebSocketSession::accepted, shared_from_this()));
    }

    // A newer show for this page, unless it is still taking the previous one.
    void offer(const WebView& now) {
        if (writing_ || closed_) return;
        if (!composeWebUpdate(now, *sent_, first_, outgoing_)) return;
        *sent_ = now;
        first_ = false;
        writing_ = true;
        ws_.async_write(asio::buffer(outgoing_),
                        beast::bind_front_handler(&WebSocketSession::written, shared_from_this()));
    }

  private:
    void accepted(beast::error_code error) {
        if (error) return;
        server->pages.insert(this);
        read();
        readCurrentView();
        offer(*server->current);
        startPublishing();
    }

    void read() {
        ws_.async_read(buffer_,
                       beast::bind_front_handler(&WebSocketSession::received, shared_from_this()));
    }

    void received(beast::error_code error, size_t) {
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
        postWebCommand(command);  // an unknown command does nothing, as an unknown key
        read();
    }

    void written(beast::error_code error, size_t) {
        writing_ = false;
        if (error) closed_ = true;
    }

    static void startPublishing();

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::string outgoing_;
    std::unique_ptr<WebView> sent_ = std::make_unique<WebView>();
    bool first_ = true, writing_ = false, closed_ = false;
};

void publish(beast::error_code error) {
    if (error || server->pages.empty()) {
        server->publishing = false;
        return;
    }
    readCurrentView();
    for (WebSocketSession* page : server->pages) page->offer(*server->current);
    server->publisher.expires_after(publishPeriod);
    server->publisher.async_wait(publish);
}

void WebSocketSession::startPublishing() {
    if (server->publishing) return;
    server->publishing = true;
    server->publisher.expires_after(publishPeriod);
    server->publisher.async_wait(publish);
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    explicit HttpSession(tcp::socket&& socket) : stream_(std::move(socket)) {
        ++server->connections;
    }
    ~HttpSession() { --server->connections; }

    void read() {
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit(bodyLimit);
        stream_.expires_after(requestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::received, shared_from_this()));
    }

  private:
    void received(beast::error_code error, size_t) {
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::operation_aborted || error == asio::error::connection_reset ||
            error == asio::error::eof) {
            close();
            return;
        }
        if (error) {  // not HTTP, too large, badly formed: said once, then the connection ends
            Request bad;
            bad.version(11);
            bad.keep_alive(false);
            send(refusal(bad, http::status::bad_request, "That request was not understood."));
            return;
        }
        Request request = parser_->release();
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        send(answer(request));
    }

    std::string_view header(const Request& request, http::field name) {
        auto found = request.find(name);
        return found == request.end()
                   ? std::string_view()
                   : std::string_view(found->value().data(), found->value().size());
    }

    Response answer(const Request& request) {
        std::string_view target(request.target().data(), request.target().size());
        std::string_view path = target.substr(0, target.find('?'));
        if (header(request, http::field::host).empty())
            return refusal(request, http::status::bad_request, "That request was not understood.");
        if (!hostIsServed(header(request, http::field::host), server->options.listen))
            return refusal(request, http::status::misdirected_request,
                           "This show is served under its own address only.");
        if (path == "/login") {
            if (request.method() != http::verb::post)
                return refusal(request, http::status::method_not_allowed,
                               "Sign in with the form on the page.");
            return signIn(request);
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refusal(request, http::status::method_not_allowed,
                           "The page only shows; commands go through its buttons.");
        const WebAsset* asset =
            path == "/login.html" || path == "/refused.html" ? nullptr : findWebAsset(path);
        if (!asset) return refusal(request, http::status::not_found, "There is no such page.");
        if (!isPublic(path) && !signedIn(header(request, http::field::cookie)))
            return signInPage(request, http::status::unauthorized, "This show wants its secret.");
        Response response =
            makeResponse(request, http::status::ok, asset->type, std::string(asset->body));
        if (request.method() == http::verb::head) response.body().clear();
        return response;
    }

    Response signIn(const Request& request) {
        if (server->options.secret.empty()) {
            Response response =
                makeResponse(request, http::status::see_other, "text/plain; charset=utf-8", "");
            response.set(http::field::location, "/");
            return response;
        }
        auto now = std::chrono::steady_clock::now();
        auto answerAt = std::max(now, server->signInsFrom);
        if (answerAt - now > signInQueueLimit)
            return signInPage(request, http::status::service_unavailable,
                              "Too many wrong secrets were tried: wait a little and try again.");
        answerAt_ = answerAt;
        std::string given;
        if (!formField(request.body(), "secret", given) ||
            !sameSecret(given, server->options.secret)) {
            answerAt_ = answerAt + failedSignInPause;
            server->signInsFrom = answerAt_;
            return signInPage(request, http::status::forbidden, "That is not the secret.");
        }
        Response response =
            makeResponse(request, http::status::see_other, "text/plain; charset=utf-8", "");
        response.set(http::field::location, "/");
        response.set(http::field::set_cookie, std::string(cookieName) + "=" + newToken() +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
        return response;
    }

    void upgrade(Request request) {
        std::string_view host = header(request, http::field::host);
        if (!hostIsServed(host, server->options.listen)) {
            send(refusal(request, http::status::misdirected_request,
                         "This show is served under its own address only."));
        } else if (!originMatchesHost(header(request, http::field::origin), host)) {
            send(refusal(request, http::status::forbidden,
                         "Only the show's own page may connect to it."));
        } else if (!signedIn(header(request, http::field::cookie))) {
            send(refusal(request, http::status::forbidden, "This show wants its secret."));
        } else if (static_cast<int>(server->pages.size()) >= pageLimit) {
            send(refusal(request, http::status::service_unavailable,
                         "Too many pages are watching this show; close one and reload."));
        } else {
            std::make_shared<WebSocketSession>(stream_.release_socket())->start(std::move(request));
        }
    }

    void send(Response response) {
        auto message = std::make_shared<Response>(std::move(response));
        bool keepAlive = message->keep_alive() && message->result() != http::status::bad_request;
        auto self = shared_from_this();
        auto write = [this, self, message, keepAlive] {
            http::async_write(stream_, *message,
                              [this, self, message, keepAlive](beast::error_code error, size_t) {
                                  if (error || !keepAlive) {
                                      close();
                                      return;
                                  }
                                  read();
                              });
        };
        if (answerAt_ <= std::chrono::steady_clock::now()) {
            write();
            return;
        }
        // A sign-in's turn comes a pause after the last wrong secret, so guessing takes its time.
        pause_.expires_at(answerAt_);
        answerAt_ = {};
        pause_.async_wait([write, self](beast::error_code error) {
            if (!error) write();
        });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{headerLimit + bodyLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    asio::steady_timer pause_{stream_.get_executor()};
    std::chrono::steady_clock::time_point answerAt_{};  // a sign-in's answer waits until then
};

void acceptNext() {
    server->acceptor.async_accept(server->io, [](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error && server->connections < connectionLimit)
            std::make_shared<HttpSession>(std::move(socket))->read();
        acceptNext();  // a refused or failed one closes here
    });
}
}  // namespace

bool startWebServer(const WebOptions& options, std::string& error) {
    if (server) return true;
    auto made = std::make_unique<Server>();
    made->options = options;
    server = made.get();
    beast::error_code failed;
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
