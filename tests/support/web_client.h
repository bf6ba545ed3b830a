// A small HTTP and WebSocket client for the terminal tests of the web remote: raw bytes over a
// loopback socket, so that a test can also send what no browser would. Every wait reads the
// program's terminal at the same time (through VlxiTerminal::waitFor), so the program never
// stalls on a full pty while the test waits for its answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "free_port.h"
#include "harness.h"

class WebConnection {
  public:
    // receiveBuffer > 0: a receive buffer that small, as a phone that falls behind would have.
    // from: the address it connects from (another client on loopback, as 127.0.0.2); any when
    // empty.
    WebConnection(const std::string& address, uint16_t port, int receiveBuffer = 0,
                  const std::string& from = "")
        : from_(from) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (!from.empty()) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &source.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~WebConnection() {
        if (fd_ >= 0) close(fd_);
    }
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    bool connected() const { return connected_; }
    const std::string& from() const { return from_; }
    bool closedByPeer() const { return closed_; }
    void send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                usleep(1000);
            } else {
                return;  // the server closed: what it said is still to be read
            }
        }
    }
    // Takes what has arrived; false once nothing more will.
    bool take() {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
            return !closed_;
        }
    }
    // Reads (and keeps the terminal read) until the predicate holds on what arrived.
    bool waitFor(VlxiTerminal& terminal, const std::function<bool(std::string&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return terminal.waitFor(
            [&] {
                take();
                return done(received_);
            },
            timeout);
    }
    bool waitForClose(VlxiTerminal& terminal) {
        return terminal.waitFor([&] { return !take(); });
    }
    std::string& received() { return received_; }
    int unread() const {
        int bytes = 0;
        ioctl(fd_, FIONREAD, &bytes);
        return bytes;
    }

  private:
    std::string from_;
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

struct HttpReply {
    int status = 0;  // 0: no whole answer
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// The head and body of one answer at the start of bytes, once it is all there.
inline std::optional<HttpReply> parseHttpReply(const std::string& bytes, bool closed) {
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    HttpReply reply;
    reply.head = bytes.substr(0, end + 2);
    if (reply.head.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
    reply.status = std::stoi(reply.head.substr(9, 3));
    std::string length = reply.header("Content-Length");
    if (!length.empty()) {
        size_t want = std::stoul(length);
        if (bytes.size() < end + 4 + want) return std::nullopt;
        reply.body = bytes.substr(end + 4, want);
    } else if (reply.status != 101) {
        if (!closed) return std::nullopt;
        reply.body = bytes.substr(end + 4);
    }
    return reply;
}

// Sends a request as given and reads its answer.
inline HttpReply httpExchange(VlxiTerminal& terminal, const std::string& address, uint16_t port,
                              const std::string& request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    WebConnection connection(address, port);
    if (!connection.connected()) return {};
    connection.send(request);
    std::optional<HttpReply> reply;
    connection.waitFor(
        terminal,
        [&](std::string& bytes) {
            reply = parseHttpReply(bytes, connection.closedByPeer());
            return reply.has_value() || connection.closedByPeer();
        },
        timeout);
    return reply.value_or(HttpReply{});
}

inline std::string getRequest(const std::string& path, const std::string& host,
                              const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
           "Connection: close\r\n\r\n";
}

// A WebSocket client: the upgrade as a browser sends it, then frames.
class WebSocketClient {
  public:
    WebSocketClient(const std::string& address, uint16_t port, int receiveBuffer = 0,
                    const std::string& from = "")
        : connection_(address, port, receiveBuffer, from) {}

    // The upgrade's answer (status 101 when it was accepted).
    HttpReply open(VlxiTerminal& terminal, const std::string& host, const std::string& origin,
                   const std::string& cookie = "") {
        std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n";
        if (!origin.empty()) request += "Origin: " + origin + "\r\n";
        if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
        connection_.send(request + "\r\n");
        std::optional<HttpReply> reply;
        connection_.waitFor(terminal, [&](std::string& bytes) {
            reply = parseHttpReply(bytes, connection_.closedByPeer());
            return reply.has_value() || connection_.closedByPeer();
        });
        if (!reply) return {};
        std::string& bytes = connection_.received();
        size_t used = reply->head.size() + 2 + reply->body.size();
        bytes.erase(0, used);
        return *reply;
    }

    // Bytes the server sent that this end has not read yet (in the kernel's buffer).
    int unread() const { return connection_.unread(); }

    // A masked frame, as every client must send.
    void sendFrame(uint8_t opcode, const std::string& payload) {
        std::string frame;
        frame += static_cast<char>(0x80 | opcode);
        size_t n = payload.size();
        if (n < 126) {
            frame += static_cast<char>(0x80 | n);
        } else if (n < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(n >> 8);
            frame += static_cast<char>(n & 255);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>((n >> shift) & 255);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        connection_.send(frame);
    }
    void sendText(const std::string& text) { sendFrame(1, text); }
    // A command as the page sends it: stamped with the show's clock (the steady clock, which
    // this machine's every process shares) at the press.
    void sendCommand(const std::string& command) {
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        sendText("@" + std::to_string(now.count()) + " " + command);
    }
    // Whether it answers the show's pings, as every browser does; a vanished phone does not.
    void answerPings(bool answer) { answerPings_ = answer; }

    // The next whole message from the server (opcode and payload); nullopt when none came.
    std::optional<std::pair<uint8_t, std::string>> nextMessage(
        VlxiTerminal& terminal, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::optional<std::pair<uint8_t, std::string>> message;
        connection_.waitFor(
            terminal,
            [&](std::string& bytes) {
                message = takeAnswering(bytes);
                return message.has_value() || connection_.closedByPeer();
            },
            timeout);
        return message;
    }
    // Messages until one satisfies the predicate.
    std::optional<std::string> messageWith(
        VlxiTerminal& terminal, const std::function<bool(const std::string&)>& wanted,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto message =
                nextMessage(terminal, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          until - std::chrono::steady_clock::now()));
            if (!message) return std::nullopt;
            if (message->first == 1 && wanted(message->second)) return message->second;
            if (message->first == 8) return std::nullopt;
        }
        return std::nullopt;
    }
    // The server ended the WebSocket: a close frame came, or the connection closed.
    bool closedByServer(VlxiTerminal& terminal) {
        bool closeFrame = false;
        connection_.waitFor(terminal, [&](std::string& bytes) {
            while (auto frame = takeAnswering(bytes))
                if (frame->first == 8) closeFrame = true;
            return closeFrame || connection_.closedByPeer();
        });
        return closeFrame || connection_.closedByPeer();
    }

  private:
    // The next frame but a ping, which is answered with its pong (unless told not to) and skipped.
    std::optional<std::pair<uint8_t, std::string>> takeAnswering(std::string& bytes) {
        while (auto frame = takeFrame(bytes)) {
            if (frame->first != 9) return frame;
            if (answerPings_) sendFrame(10, frame->second);
        }
        return std::nullopt;
    }

    static std::optional<std::pair<uint8_t, std::string>> takeFrame(std::string& bytes) {
        if (bytes.size() < 2) return std::nullopt;
        uint8_t opcode = static_cast<uint8_t>(bytes[0]) & 15;
        uint64_t length = static_cast<uint8_t>(bytes[1]) & 127;
        size_t at = 2;
        if (length == 126) {
            if (bytes.size() < 4) return std::nullopt;
            length =
                (uint64_t{static_cast<uint8_t>(bytes[2])} << 8) | static_cast<uint8_t>(bytes[3]);
            at = 4;
        } else if (length == 127) {
            if (bytes.size() < 10) return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<uint8_t>(bytes[2 + i]);
            at = 10;
        }
        if (bytes.size() < at + length) return std::nullopt;
        std::pair<uint8_t, std::string> frame{opcode, bytes.substr(at, length)};
        bytes.erase(0, at + length);
        return frame;
    }

    WebConnection connection_;
    bool answerPings_ = true;
};
