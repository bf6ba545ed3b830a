// The remotes listen before the show's first step: a blackout sent the moment the OSC port is
// open, before the screen is drawn or the program file read, is acted on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/free_port.h"
#include "tests/support/harness.h"

namespace {
using namespace std::chrono_literals;

// Whether some socket holds the UDP port on 127.0.0.1 (a bind of our own is refused).
bool udpPortTaken(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool taken =
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}
}  // namespace

TEST(FirstMoments, ABlackoutSentAsSoonAsTheShowListensIsActedOn) {
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        uint16_t port = freeUdpPort();
        ASSERT_NE(port, 0);
        VlxiTerminal terminal;
        terminal.start({"/SIM", "/OSC=" + std::to_string(port)});
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!udpPortTaken(port) && std::chrono::steady_clock::now() < until) usleep(100);
        ASSERT_TRUE(udpPortTaken(port)) << "vlxi never listened";
        lo_address osc = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        ASSERT_GE(lo_send(osc, "/vlxi/blackout", "i", 1), 0);
        lo_address_free(osc);
        ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
        EXPECT_TRUE(terminal.waitFor([&] {
            return terminal.output().find("BLACKOUT") != std::string::npos;
        })) << "the blackout was lost";
        EXPECT_TRUE(terminal.waitForText(61, 3, lampGlyphs(0) + " " + lampGlyphs(0)))
            << terminal.screenDump();
    }
}
