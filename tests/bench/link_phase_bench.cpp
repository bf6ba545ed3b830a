// How far vlxi's steps fall from a Link session's beats: the phase error of every step against
// the beat of a peer made with Link's own API (p50, p99, max), at 120 BPM, one step a beat, with
// the speed key on x1 and on x52 before Link is switched on, without and with DMX output (a
// private olad) and a show page open (a WebSocket reading every update). All in a network
// namespace of the bench's own; vlxi's steps are stamped in the tick, on CLOCK_MONOTONIC.
//
// Not a test: it prints figures. Usage: vlxi_link_bench [seconds per phase] (300 when not given)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "tests/link/link_run.h"
#include "tests/support/free_port.h"
#include "tests/support/olad.h"

using namespace linkrun;

namespace {
// A show page as the bench sees it: the WebSocket opened and every update read, on a thread.
class OpenPage {
  public:
    explicit OpenPage(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return;
        std::string host = "127.0.0.1:" + std::to_string(port);
        std::string request = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
        if (write(fd_, request.data(), request.size()) < 0) return;
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n <= 0) return;
                bytes_ += static_cast<size_t>(n);
            }
        });
    }
    ~OpenPage() {
        shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        close(fd_);
    }
    size_t bytes() const { return bytes_; }

  private:
    int fd_ = -1;
    std::thread reader_;
    std::atomic<size_t> bytes_{0};
};

struct Phase {
    const char* name;
    const char* rateKey;  // Alt+S and this: the timer rate before Link is switched on
    bool dmx, page;
};

void runPhase(const Phase& phase, double seconds, uint16_t oladPort) {
    uint16_t webPort = freePort();
    std::vector<std::string> words = {"/SIM"};
    if (phase.dmx) words.push_back("/OLA");
    if (phase.page) words.push_back("/WEB=" + std::to_string(webPort));
    if (phase.dmx) setenv("VLXI_OLAD_PORT", std::to_string(oladPort).c_str(), 1);
    StampedVlxi vlxi(words);
    unsetenv("VLXI_OLAD_PORT");
    if (!vlxi.started() || !vlxi.terminal().waitFor("Alt-Q", 10)) {
        std::printf("%-22s vlxi did not start\n", phase.name);
        return;
    }
    vlxi.terminal().send("\x1b");
    pause(0.2);
    vlxi.terminal().send(std::string("\x1bs") + phase.rateKey);
    pause(0.2);
    std::unique_ptr<OpenPage> page;
    if (phase.page) page = std::make_unique<OpenPage>(webPort);
    Peer peer(120);
    peer.enable(true);
    vlxi.terminal().send("\x1bl");  // Alt+L: Link on
    if (!waitUntil([&] { return peer.numPeers() == 1; }, 10)) {
        std::printf("%-22s vlxi did not join\n", phase.name);
        return;
    }
    setPeerTempo(peer, 120);
    pause(2);
    int64_t from = monotonicNow();
    pause(seconds);
    PhaseErrors errors = phaseErrors(peer, vlxi.stepsSince(from));
    std::printf(
        "%-22s %6zu steps  phase error ms p50 %6.3f  p99 %6.3f  max %6.3f  %d not on the "
        "next beat%s\n",
        phase.name, errors.ms.size(), errors.at(0.5), errors.at(0.99), errors.max(),
        errors.notNextBeat,
        page ? (page->bytes() > 0 ? "  (page read updates)" : "  (page got nothing)") : "");
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 300;
    if (!(seconds > 0)) seconds = 300;
    std::string whyNot;
    if (!enterPrivateNetwork(whyNot)) {
        std::fprintf(stderr, "vlxi_link_bench: %s\n", whyNot.c_str());
        return 1;
    }
    PrivateOlad olad(1);
    if (!olad.usable() || !olad.start(nullptr))
        std::printf("(no olad, %s: the DMX phases send to nobody)\n", olad.whyNot().c_str());
    std::printf("Steps against a Link peer's beats at 120 BPM, %.0f s a phase\n", seconds);
    const Phase phases[] = {
        {"x1", "1", false, false},
        {"x52", "d", false, false},
        {"x1, DMX", "1", true, false},
        {"x52, DMX", "d", true, false},
        {"x1, page", "1", false, true},
        {"x52, page", "d", false, true},
        {"x1, DMX and page", "1", true, true},
        {"x52, DMX and page", "d", true, true},
    };
    for (const Phase& phase : phases) runPhase(phase, seconds, oladPort);
    olad.stop();
    return 0;
}
