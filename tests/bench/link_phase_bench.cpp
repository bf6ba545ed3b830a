// How far vlxi's steps fall from a Link session's beats: the phase error of every step against
// the beat of a peer made with Link's own API (p50, p99, max), at 120 BPM, one step a beat, with
// the speed key on x1 and on x52 before Link is switched on, without and with DMX output (a
// private olad) and a show page open (a WebSocket reading every update). All in a network
// namespace of the bench's own; vlxi's steps are stamped in the tick, on CLOCK_MONOTONIC.
//
// Not a test: it prints figures. Usage: vlxi_link_bench [seconds per phase] (300 when not given)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <grp.h>
#include <cstdio>
#include <fstream>

#include "tests/link/link_run.h"
#include "tests/support/free_port.h"

using namespace linkrun;
namespace fs = std::filesystem;

namespace {
bool listensOn(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

// olad with only the dummy plugin, its output port on universe 1 (it refuses to run as root: as
// the olad user). -1 when it cannot run.
pid_t startOlad(uint16_t port, const std::string& config) {
    fs::create_directories(config);
    for (const char* plugin :
         {"artnet",     "dmx4linux", "e131",    "espnet",   "ftdidmx", "gpio",
          "karate",     "kinet",     "milinst", "nanoleaf", "opendmx", "openpixelcontrol",
          "osc",        "pathport",  "renard",  "sandnet",  "shownet", "spi",
          "stageprofi", "uartdmx",   "usbdmx",  "usbserial"})
        std::ofstream(config + "/ola-" + plugin + ".conf") << "enabled = false\n";
    std::ofstream(config + "/ola-dummy.conf") << "enabled = true\n";
    std::ofstream(config + "/ola-port.conf") << "1-1-O-0 = 1\n";
    const passwd* user = getpwnam("olad");
    if (!user) return -1;
    if (chown(config.c_str(), user->pw_uid, user->pw_gid) != 0) return -1;
    for (const auto& entry : fs::directory_iterator(config))
        if (chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)
            _exit(126);
        std::string rpc = std::to_string(port);
        execlp("olad", "olad", "-c", config.c_str(), "--rpc-port", rpc.c_str(), "--no-http",
               "--no-register-with-dns-sd", "-l", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1500; ++i) {
        if (listensOn(port)) return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        pause(0.01);
    }
    return -1;
}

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
    uint16_t oladPort = freePort();
    std::string config = "/tmp/vlxi-link-bench-olad-" + std::to_string(getpid());
    pid_t olad = startOlad(oladPort, config);
    if (olad < 0) std::printf("(no olad: the DMX phases send to nobody)\n");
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
    if (olad > 0) {
        kill(olad, SIGTERM);
        waitpid(olad, nullptr, 0);
    }
    fs::remove_all(config);
    return 0;
}
