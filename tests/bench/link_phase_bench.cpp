// How far vlxi's steps fall from a Link session's beats: the phase error of every step against
// the beat of a peer made with Link's own API (p50, p99, max), at 120 BPM, one step a beat, with
// the speed key on x1 and on x52 before Link is switched on, without and with DMX output (a
// private olad) and a show page open (a WebSocket reading every update); then under load
// (stress-ng --cpu on every core) as root, as the ordinary user nobody without real-time priority,
// and as nobody with it from a RealtimeKit of the bench's own (tests/host/private_rtkit.sh); then
// the first step after each of the peer's sudden tempo changes (4 a second). All
// in a network namespace of the bench's own; vlxi's steps are stamped in the tick, on
// CLOCK_MONOTONIC.
//
// Not a test: it prints figures. Usage: vlxi_link_bench [seconds per phase [phase name part]]
// (300 s when not given; with a name part, only the phases whose names hold it)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <grp.h>

#include <cstdio>
#include <cstring>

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

enum class Runner { root, user, userWithRtkit };

struct Phase {
    const char* name;
    const char* rateKey;  // Alt+S and this: the timer rate before Link is switched on
    bool dmx, page;
    bool load = false;  // stress-ng on every core meanwhile
    Runner runner = Runner::root;
    const char* stepKeys = "";  // after Link is on: "//" for 4 steps a beat
};

std::string rtkitBus;  // the bench's own RealtimeKit, when it started

// In vlxi's child: the user nobody, with the bench's RealtimeKit as its system bus or none.
void becomeNobody(bool withRtkit) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS",
           withRtkit ? rtkitBus.c_str() : "unix:path=/nonexistent/vlxi-bench", 1);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
        _exit(126);
}

// stress-ng on every core while it lives.
class Load {
  public:
    explicit Load(bool on) {
        if (on && std::system("command -v stress-ng >/dev/null") == 0)
            started_ = child_.start(
                [] { execlp("stress-ng", "stress-ng", "--cpu", "0", "--quiet", nullptr); });
    }
    ~Load() {
        if (started_) kill(-child_.pid(), SIGTERM);  // stress-ng and its workers
        child_.stop(SIGTERM);
    }
    bool started() const { return started_; }

  private:
    PtyChild child_;
    bool started_ = false;
};

void runPhase(const Phase& phase, double seconds, uint16_t oladPort) {
    uint16_t webPort = freePort();
    std::vector<std::string> words = {"/SIM"};
    if (phase.dmx) words.push_back("/OLA");
    if (phase.page) words.push_back("/WEB=" + std::to_string(webPort));
    if (phase.dmx) setenv("VLXI_OLAD_PORT", std::to_string(oladPort).c_str(), 1);
    if (phase.runner == Runner::userWithRtkit && rtkitBus.empty()) {
        std::printf("%-26s no RealtimeKit of the bench's own\n", phase.name);
        return;
    }
    std::function<void()> inChild;
    if (phase.runner != Runner::root)
        inChild = [phase] { becomeNobody(phase.runner == Runner::userWithRtkit); };
    StampedVlxi vlxi(words, inChild);
    unsetenv("VLXI_OLAD_PORT");
    if (!vlxi.started() || !vlxi.terminal().waitFor("Alt-Q", 10)) {
        std::printf("%-26s vlxi did not start\n", phase.name);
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
        std::printf("%-26s vlxi did not join\n", phase.name);
        return;
    }
    setPeerTempo(peer, 120);
    vlxi.terminal().send(phase.stepKeys);
    Load load(phase.load);
    if (phase.load && !load.started()) {
        std::printf("%-26s stress-ng is not installed\n", phase.name);
        return;
    }
    pause(2);
    int64_t from = monotonicNow();
    pause(seconds);
    double beatsPerStep = std::strlen(phase.stepKeys) == 2 ? 0.25 : 1;
    PhaseErrors errors = phaseErrors(peer, vlxi.stepsSince(from), beatsPerStep);
    size_t over = static_cast<size_t>(
        std::count_if(errors.ms.begin(), errors.ms.end(), [](double ms) { return ms > 1; }));
    std::printf(
        "%-26s %6zu steps  phase error ms p50 %6.3f  p99 %6.3f  max %6.3f  %zu over 1 ms  %d "
        "not on the next beat%s\n",
        phase.name, errors.ms.size(), errors.at(0.5), errors.at(0.99), errors.max(), over,
        errors.notNextBeat,
        page ? (page->bytes() > 0 ? "  (page read updates)" : "  (page got nothing)") : "");
    std::fflush(stdout);
}
// Sudden tempo changes of the peer, 100 <-> 140 BPM every 0.25 s at 4 steps a beat: how far the
// first step after each is from the new grid (as played, and its tick as due).
void runTempoChanges(double seconds) {
    const char* name = "tempo changes, 4/beat";
    StampedVlxi vlxi({"/SIM", "/LINK"});
    if (!vlxi.started() || !vlxi.terminal().waitFor("Alt-Q", 10)) {
        std::printf("%-26s vlxi did not start\n", name);
        return;
    }
    vlxi.terminal().send("\x1b");
    Peer peer(100);
    peer.enable(true);
    if (!waitUntil([&] { return peer.numPeers() == 1; }, 10)) {
        std::printf("%-26s vlxi did not join\n", name);
        return;
    }
    vlxi.terminal().send("//");
    pause(1.5);
    std::vector<int64_t> changes;
    std::vector<Peer::SessionState> grids;
    for (int change = 0; change < seconds * 4; ++change) {
        setPeerTempo(peer, change % 2 == 0 ? 140 : 100);
        changes.push_back(monotonicNow());
        grids.push_back(peer.captureAppSessionState());
        pause(0.25);
    }
    changes.push_back(monotonicNow());
    std::vector<int64_t> played = vlxi.stepsSince(changes.front());
    std::vector<int64_t> due = vlxi.stepsSince(changes.front(), true);
    std::vector<double> playedMs, dueMs;
    size_t first = 0;
    for (size_t k = 0; k + 1 < changes.size(); ++k) {
        while (first < played.size() && played[first] < changes[k]) ++first;
        if (first >= played.size() || played[first] >= changes[k + 1]) continue;
        for (auto [at, into] :
             {std::pair{played[first], &playedMs}, std::pair{due[first], &dueMs}}) {
            double step =
                std::round(grids[k].beatAtTime(std::chrono::microseconds(at / 1000), 4) * 4);
            int64_t stepNs = static_cast<int64_t>(grids[k].timeAtBeat(step / 4, 4).count()) * 1000;
            into->push_back(std::abs(static_cast<double>(at - stepNs)) / 1e6);
        }
    }
    std::sort(playedMs.begin(), playedMs.end());
    std::sort(dueMs.begin(), dueMs.end());
    if (playedMs.empty()) {
        std::printf("%-26s no steps\n", name);
        return;
    }
    auto at = [](const std::vector<double>& v, double share) {
        return v[std::min(v.size() - 1, static_cast<size_t>(share * (v.size() - 1) + 0.5))];
    };
    std::printf(
        "%-26s %6zu changes  first step ms p50 %6.3f  p99 %6.3f  max %6.3f  (due: max %6.3f)\n",
        name, playedMs.size(), at(playedMs, 0.5), at(playedMs, 0.99), playedMs.back(),
        dueMs.back());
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
    // The bench's own RealtimeKit, in a mount namespace of its own (the polkit rule that lets
    // nobody ask it is seen here alone).
    std::string rtkitDir = "/tmp/vlxi-bench-rtkit-" + std::to_string(getpid());
    std::string script = std::string(VLXI_SOURCE_DIR) + "/tests/host/private_rtkit.sh";
    if (enterPrivateSharedMemory(whyNot) &&
        std::system((script + " start " + rtkitDir + " >/dev/null 2>&1").c_str()) == 0)
        rtkitBus = "unix:path=" + rtkitDir + "/socket";
    else
        std::printf("(no RealtimeKit of the bench's own: the row as nobody with it is left out)\n");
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
        {"4/beat, load, root", "1", false, false, true, Runner::root, "//"},
        {"4/beat, load, user", "1", false, false, true, Runner::user, "//"},
        {"4/beat, load, user+rtkit", "1", false, false, true, Runner::userWithRtkit, "//"},
    };
    const char* only = argc > 2 ? argv[2] : "";
    for (const Phase& phase : phases)
        if (std::strstr(phase.name, only) != nullptr) runPhase(phase, seconds, oladPort);
    if (std::strstr("tempo changes", only) != nullptr) runTempoChanges(seconds);
    olad.stop();
    if (!rtkitBus.empty() && std::system((script + " stop " + rtkitDir).c_str()) != 0)
        std::printf("(the bench's RealtimeKit did not end cleanly)\n");
    return 0;
}
