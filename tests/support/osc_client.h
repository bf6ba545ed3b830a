// An OSC client of the tests' own, over loopback UDP from a port of its own: it sends messages
// made with liblo (or raw bytes), subscribes to the feedback and renews its lease while it pumps,
// and keeps what came back, the newest of each address and the whole log.
#pragma once

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// One OSC message as received: its path and its arguments written out ("3", "ramp", "0.500").
struct OscReceived {
    std::string path;
    std::vector<std::string> arguments;
};

class OscClient {
  public:
    explicit OscClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(port);
    }
    ~OscClient() { close(fd_); }
    OscClient(const OscClient&) = delete;
    OscClient& operator=(const OscClient&) = delete;

    void sendRaw(const void* bytes, size_t size) {
        sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    }
    // Sends and frees a message made with liblo's lo_message_add calls.
    void send(const char* path, lo_message message) {
        size_t size = 0;
        void* bytes = lo_message_serialise(message, path, nullptr, &size);
        sendRaw(bytes, size);
        free(bytes);
        lo_message_free(message);
    }
    void send(const char* path) { send(path, lo_message_new()); }
    void sendInt(const char* path, int value) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, value);
        send(path, m);
    }
    void sendFloat(const char* path, float value) {
        lo_message m = lo_message_new();
        lo_message_add_float(m, value);
        send(path, m);
    }
    void sendString(const char* path, const char* value) {
        lo_message m = lo_message_new();
        lo_message_add_string(m, value);
        send(path, m);
    }

    // Subscribes, and from then on renews the lease every 2 s while it pumps, as a client does.
    void subscribe() {
        send("/vlxi/subscribe");
        renewed_ = std::chrono::steady_clock::now();
        renewing_ = true;
    }
    void unsubscribe() {
        send("/vlxi/unsubscribe");
        renewing_ = false;
    }

    // Takes what arrived, without waiting; the newest of each path is kept in latest.
    void pump() {
        using namespace std::chrono_literals;
        if (renewing_ && std::chrono::steady_clock::now() - renewed_ >= 2s) subscribe();
        unsigned char buffer[2048];
        while (true) {
            ssize_t size = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size <= 0) return;
            bytes += static_cast<size_t>(size);
            int result = 0;
            lo_message m = lo_message_deserialise(buffer, static_cast<size_t>(size), &result);
            if (!m) continue;
            OscReceived message{lo_get_path(buffer, size), {}};
            const char* types = lo_message_get_types(m);
            lo_arg** argv = lo_message_get_argv(m);
            for (int i = 0; i < lo_message_get_argc(m); ++i) {
                char text[64] = "";
                // The arguments sit at 4-byte alignment in the message: read them by copy.
                int32_t whole = 0;
                float real = 0;
                if (types[i] == 'i') memcpy(&whole, argv[i], sizeof whole);
                if (types[i] == 'f') memcpy(&real, argv[i], sizeof real);
                if (types[i] == 'i') snprintf(text, sizeof text, "%d", whole);
                if (types[i] == 'f') snprintf(text, sizeof text, "%.3f", real);
                if (types[i] == 's')
                    snprintf(text, sizeof text, "%s", reinterpret_cast<const char*>(argv[i]));
                message.arguments.push_back(text);
            }
            lo_message_free(m);
            latest[message.path] = message.arguments;
            log.push_back(message);
        }
    }

    // How many messages of path arrived so far.
    int count(const std::string& path) const {
        int n = 0;
        for (const OscReceived& r : log) n += r.path == path;
        return n;
    }

    std::map<std::string, std::vector<std::string>> latest;
    std::vector<OscReceived> log;
    size_t bytes = 0;  // every datagram's

  private:
    int fd_ = -1;
    sockaddr_in server_{};
    bool renewing_ = false;
    std::chrono::steady_clock::time_point renewed_;
};
