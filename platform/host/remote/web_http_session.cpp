// The web remote's HTTP session: one per connection, serving the page's files behind the
// sign-in, answering the sign-in form (with its pause after a wrong secret), and handing a
// checked WebSocket upgrade to a WebSocket session.
#include <sys/random.h>

#include <array>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>

#include "platform/letters.h"
#include "web_assets.h"
#include "web_upgrade.h"

namespace webserver {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

std::string newToken(size_t bytesWanted) {
    std::array<unsigned char, 32> bytes{};
    bytesWanted = std::min(bytesWanted, bytes.size());
    size_t got = 0;
    while (got < bytesWanted) {
        ssize_t n = getrandom(bytes.data() + got, bytesWanted - got, 0);
        if (n <= 0) throw std::runtime_error("no random numbers for a web session token");
        got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (size_t i = 0; i < bytesWanted; ++i) {
        token += hex[bytes[i] >> 4];
        token += hex[bytes[i] & 15];
    }
    return token;
}

namespace {

// A page from the embedded files, with `<!--message-->` replaced by a message.
std::string pageWithMessage(std::string_view path, std::string_view message) {
    const WebAsset* asset = findWebAsset(path);
    // Without the asset the body is the bare marker, so the replacement below still yields the
    // message alone.
    std::string body(asset ? asset->body : std::string_view("<!--message-->"));
    size_t at = body.find("<!--message-->");
    // 14 is the length of the marker and must change with it. The message goes in unescaped, so it
    // has to be fit for HTML; the callers here pass fixed texts.
    if (at != std::string::npos) body.replace(at, 14, message);
    return body;
}

using Response = http::response<http::string_body>;

Response makeResponse(const Request& request, http::status status, std::string_view type,
                      std::string body) {
    Response response{status, request.version()};
    response.set(http::field::server, "vlxi");
    response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    // No address of the show leaves for another site; the page's own sign-in post still says
    // where it comes from (with no-referrer a browser says "null", like a hostile page's).
    response.set("Referrer-Policy", "same-origin");
    // Under this policy the browser runs no inline script and applies no inline style, so both
    // have to stay in files of their own.
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' ws:; img-src 'self' data:; "
                 "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
    // Carries the client's wish into the response, where send() reads it to decide whether to wait
    // for another request.
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Derives Content-Length from the body, so it has to come after the body is in place.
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

// The files anybody may have: the sign-in page's style, and the page's manifest and icons, which a
// phone fetches for its home screen without the session cookie; nothing of the show.
bool isPublic(std::string_view path) {
    for (std::string_view open : {"/style.css", "/manifest.webmanifest", "/icon.svg",
                                  "/icon-192.png", "/icon-512.png", "/icon-maskable.png"})
        if (path == open) return true;
    return false;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, ConnectionPlace place, Arrival arrival, std::string already)
        : stream_(std::move(socket)), place_(std::move(place)), arrival_(std::move(arrival)) {
        auto room = buffer_.prepare(already.size());
        asio::buffer_copy(room, asio::buffer(already));
        buffer_.commit(already.size());
    }

    // Should this connection have to go for a newcomer, it closes at once.
    void watchEviction() {
        place_.onEviction([this] {
            beast::error_code ignored;
            pause_.cancel();
            stream_.socket().close(ignored);
        });
    }

    void read() {
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit(bodyLimit);
        // Without a session shown, the connection's whole life is short, whatever it sends.
        WebTime deadline = place_.deadline();
        if (deadline == WebTime::max())
            stream_.expires_after(requestTimeout);
        else
            stream_.expires_at(deadline);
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
        auto encoding = request.find(http::field::transfer_encoding);
        if (!framingHeadersAllowed(
                static_cast<int>(request.count(http::field::host)),
                encoding == request.end()
                    ? std::string_view()
                    : std::string_view(encoding->value().data(), encoding->value().size()),
                encoding != request.end())) {
            request.keep_alive(false);
            send(refusal(request, http::status::bad_request, "That request was not understood."));
            return;
        }
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        send(answer(request));
    }

    bool served(std::string_view host) {
        return hostIsServed(host, server->options.listen, !server->options.secret.empty());
    }

    // Whether the request bears a live session; a connection that showed one gets the longer
    // time for its next requests.
    bool knownSession(const Request& request) {
        bool known = signedIn(header(request, http::field::cookie));
        if (known) place_.showedSession();
        return known;
    }

    // A sign-in or sign-out post: from the show's own page, under a name the show answers to.
    bool postAllowed(const Request& request) {
        std::string_view host = header(request, http::field::host);
        return signInPostAllowed(header(request, http::field::origin), host) &&
               signInHostAllowed(host, arrival_.local, server->options.names);
    }

    // The view points into the request and ends with it. A missing field and an empty one both
    // come back empty.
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
        if (!served(header(request, http::field::host)))
            return refusal(request, http::status::misdirected_request,
                           "This show is served under its own address only.");
        if (path == "/login") {
            if (request.method() != http::verb::post)
                return refusal(request, http::status::method_not_allowed,
                               "Sign in with the form on the page.");
            if (!postAllowed(request))
                return refusal(request, http::status::forbidden,
                               "Only the show's own page may sign in to it.");
            return signIn(request);
        }
        if (path == "/pair") return pair(request, target);
        if (path == "/logout") {
            if (request.method() != http::verb::post)
                return refusal(request, http::status::method_not_allowed,
                               "Sign out with the button on the page.");
            if (!postAllowed(request))
                return refusal(request, http::status::forbidden,
                               "Only the show's own page may sign out of it.");
            return signOut(request);
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refusal(request, http::status::method_not_allowed,
                           "The page only shows; commands go through its buttons.");
        const WebAsset* asset =
            path == "/login.html" || path == "/refused.html" ? nullptr : findWebAsset(path);
        if (!asset) return refusal(request, http::status::not_found, "There is no such page.");
        if (!isPublic(path) && !knownSession(request))
            return signInPage(request, http::status::unauthorized, "This show wants its secret.");
        Response response =
            makeResponse(request, http::status::ok, asset->type, std::string(asset->body));
        if (request.method() == http::verb::head) response.body().clear();
        return response;
    }

    // A redirect to the show's page.
    Response toShowPage(const Request& request) {
        Response response =
            makeResponse(request, http::status::see_other, "text/plain; charset=utf-8", "");
        response.set(http::field::location, "/");
        return response;
    }

    // A new session for this browser: the show's page with the session's cookie, or the sign-in
    // page when no more sessions are allowed. A secure cookie goes only over https again, under
    // the name a plain page cannot set.
    Response beginSession(const Request& request, WebTime now, bool secure,
                          std::string_view sameSite) {
        std::string token = newToken(32);
        std::vector<std::string> ended;
        bool added = addSession(server->sessions, token, place_.address(), now, ended);
        endSessions(ended);
        if (!added)
            return signInPage(request, http::status::service_unavailable,
                              "Too many pages are signed in: end one at the console.");
        Response response = toShowPage(request);
        response.set(http::field::set_cookie,
                     std::string(secure ? secureCookieName : cookieName) + "=" + token +
                         "; Path=/; HttpOnly; SameSite=" + std::string(sameSite) +
                         (secure ? "; Secure" : ""));
        return response;
    }

    Response signIn(const Request& request) {
        if (server->options.secret.empty()) return toShowPage(request);
        auto now = std::chrono::steady_clock::now();
        WebTime answerAt;
        if (!signInTurn(server->pacing, place_.address(), now, answerAt))
            return signInPage(request, http::status::service_unavailable,
                              "Too many wrong secrets were tried: wait a little and try again.");
        answerAt_ = answerAt;
        std::string given;
        if (!formField(request.body(), "secret", given) ||
            !sameSecret(given, server->options.secret)) {
            answerAt_ = wrongSecret(server->pacing, place_.address(), answerAt, now);
            return signInPage(request, http::status::forbidden, "That is not the secret.");
        }
        // Signed in over https: the cookie is a secure one.
        bool secure = sameUpCase(header(request, http::field::origin).substr(0, 8), "https://");
        return beginSession(request, now, secure, "Strict");
    }

    // The console's one-time link: a GET of /pair?t=TOKEN signs in once, within a minute.
    Response pair(const Request& request, std::string_view target) {
        std::string_view host = header(request, http::field::host);
        size_t at = target.find("?t=");
        std::string_view token = at == std::string_view::npos ? "" : target.substr(at + 3);
        auto now = std::chrono::steady_clock::now();
        if (server->options.secret.empty() ||
            !signInHostAllowed(host, arrival_.local, server->options.names) ||
            !usePairing(server->pairing, token, now))
            return signInPage(request, http::status::forbidden,
                              "That sign-in link was used or is too old: ask the console for a "
                              "new one.");
        bool secure = !server->options.proxy.empty() && !server->options.names.empty();
        return beginSession(request, now, secure, "Lax");
    }

    // The session of this browser ends, and every page open with it; its cookie is cleared.
    Response signOut(const Request& request) {
        std::vector<std::string> ended;
        std::string_view token = sessionToken(header(request, http::field::cookie));
        if (!token.empty()) endSession(server->sessions, token, ended);
        endSessions(ended);
        Response response = toShowPage(request);
        bool secure = sameUpCase(header(request, http::field::origin).substr(0, 8), "https://");
        response.set(http::field::set_cookie,
                     std::string(secure ? secureCookieName : cookieName) +
                         "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                         (secure ? "; Secure" : ""));
        return response;
    }

    void upgrade(Request request) {
        std::string_view host = header(request, http::field::host);
        if (!served(host)) {
            send(refusal(request, http::status::misdirected_request,
                         "This show is served under its own address only."));
        } else if (!originMatchesHost(header(request, http::field::origin), host)) {
            send(refusal(request, http::status::forbidden,
                         "Only the show's own page may connect to it."));
        } else if (!knownSession(request)) {
            // A browser hides an upgrade's refusal from the page: a close frame it can read
            // tells a page whose session the show does not know (after a restart) to sign in.
            refuseWebSocket(stream_.release_socket(), std::move(request), std::move(place_),
                            "This show wants its secret.", webSignInAgainCode);
        } else if (static_cast<int>(server->pages.size()) >= pageLimit) {
            refuseWebSocket(stream_.release_socket(), std::move(request), std::move(place_),
                            "Too many pages are watching this show; close one and reload.");
        } else {
            std::string token(sessionToken(header(request, http::field::cookie)));
            if (server->options.secret.empty()) token.clear();
            serveWebSocket(stream_.release_socket(), std::move(request), std::move(place_),
                           std::move(token));
        }
    }

    void send(Response response) {
        // The write is asynchronous and needs the message to stay alive until it completes, so the
        // handlers share its ownership.
        auto message = std::make_shared<Response>(std::move(response));
        // A 400 ends the connection whatever the client asked for.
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
        // The default answerAt_ is the clock's epoch, long past, so answers other than a paced
        // sign-in go out at once.
        if (answerAt_ <= std::chrono::steady_clock::now()) {
            write();
            return;
        }
        // A sign-in's turn comes a pause after the last wrong secret, so guessing takes its time.
        pause_.expires_at(answerAt_);
        answerAt_ = {};
        // Waiting on a timer leaves the server's one thread free for the other connections; the
        // captured self keeps this session alive meanwhile.
        pause_.async_wait([write, self](beast::error_code error) {
            if (!error) write();
        });
    }

    void close() {
        beast::error_code ignored;
        // Ends the sending side alone, so the client sees the end of the stream; the socket itself
        // closes with the session. An error is of no interest, as the peer may already be gone.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    ConnectionPlace place_;
    Arrival arrival_;
    // Capped at 8192 + 1024 = 9216 bytes, room for the largest head and body together.
    beast::flat_buffer buffer_{headerLimit + bodyLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    // Takes its executor from stream_, which therefore has to be declared before it.
    asio::steady_timer pause_{stream_.get_executor()};
    std::chrono::steady_clock::time_point answerAt_{};  // a sign-in's answer waits until then
};
}  // namespace

std::string_view sessionToken(std::string_view cookieHeader) {
    std::string_view secure = cookieValue(cookieHeader, secureCookieName);
    return secure.empty() ? cookieValue(cookieHeader, cookieName) : secure;
}

bool signedIn(std::string_view cookieHeader) {
    if (server->options.secret.empty()) return true;
    return useSession(server->sessions, sessionToken(cookieHeader),
                      std::chrono::steady_clock::now());
}

void serveHttp(tcp::socket socket, ConnectionPlace place, Arrival arrival, std::string already) {
    auto session = std::make_shared<HttpSession>(std::move(socket), std::move(place),
                                                 std::move(arrival), std::move(already));
    session->watchEviction();
    session->read();
}
}  // namespace webserver
