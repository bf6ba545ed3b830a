// A TCP proxy of the tests' own on loopback that holds every byte for a set time on its way, one
// delay towards the show and another towards the page, as a slow Wi-Fi does: the bytes keep their
// order and their spacing. The delays may change at any time; bytes already held keep theirs.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <vector>

class DelayingProxy {
  public:
    using Clock = std::chrono::steady_clock;

    // Listens on 127.0.0.1 at a port of its own choosing and passes each connection on to
    // 127.0.0.1:target.
    explicit DelayingProxy(uint16_t target) : target_(target) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~DelayingProxy() {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    uint16_t port() const { return port_; }
    void setDelays(int toShowMs, int toPageMs) {
        toShow_.store(toShowMs);
        toPage_.store(toPageMs);
    }

  private:
    struct Held {
        Clock::time_point due;
        std::string bytes;
    };
    // One way of one connection: from `from` to `to`.
    struct Way {
        int from = -1, to = -1;
        std::deque<Held> held;
        bool ended = false;  // `from` closed: `to` is shut for writing once all is passed on
    };
    struct Pair {
        Way toShow, toPage;
    };

    static int connectTo(uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    static void take(Way& way, int delayMs) {
        char buffer[16384];
        ssize_t n = read(way.from, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            way.ended = true;
            return;
        }
        if (n < 0) return;
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
        if (!way.held.empty() && way.held.back().due > due) due = way.held.back().due;  // in order
        way.held.push_back({due, std::string(buffer, static_cast<size_t>(n))});
    }

    // Passes on what is due; false when the way is done with (ended and emptied, or broken).
    static bool pass(Way& way) {
        while (!way.held.empty() && way.held.front().due <= Clock::now()) {
            std::string& bytes = way.held.front().bytes;
            ssize_t n = send(way.to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            bytes.erase(0, static_cast<size_t>(n));
            if (!bytes.empty()) return true;
            way.held.pop_front();
        }
        if (way.ended && way.held.empty()) {
            shutdown(way.to, SHUT_WR);
            return false;
        }
        return true;
    }

    void run() {
        std::list<Pair> pairs;
        for (;;) {
            std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(100);
            for (Pair& pair : pairs)
                for (Way* way : {&pair.toShow, &pair.toPage}) {
                    if (!way->ended) fds.push_back({way->from, POLLIN, 0});
                    if (!way->held.empty() && way->held.front().due < next)
                        next = way->held.front().due;
                }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count() + 1)));
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                int page = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (page >= 0) {
                    int show = connectTo(target_);
                    if (show < 0) {
                        close(page);  // the show is not there: the page sees the connection end
                    } else {
                        Pair pair;
                        pair.toShow.from = pair.toPage.to = page;
                        pair.toShow.to = pair.toPage.from = show;
                        pairs.push_back(std::move(pair));
                    }
                }
            }
            for (auto it = pairs.begin(); it != pairs.end();) {
                Pair& pair = *it;
                for (pollfd& fd : fds) {
                    if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    if (fd.fd == pair.toShow.from && !pair.toShow.ended) take(pair.toShow, toShow_);
                    if (fd.fd == pair.toPage.from && !pair.toPage.ended) take(pair.toPage, toPage_);
                }
                bool toShow = pass(pair.toShow), toPage = pass(pair.toPage);
                if (!toShow && !toPage) {
                    close(pair.toShow.from);
                    close(pair.toPage.from);
                    it = pairs.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Pair& pair : pairs) {
            close(pair.toShow.from);
            close(pair.toPage.from);
        }
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> toShow_{0}, toPage_{0};
    std::thread thread_;
};
