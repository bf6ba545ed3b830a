// A stranger on the show network, in a private network namespace with many client addresses:
// connections held from several addresses while the operator's page loads, signs in and opens
// its WebSocket; pages whose phones vanish (their packets dropped with nftables); wrong OSC hellos
// forged from 200 addresses; forged OSC keys and subscribes in an admitted device's name; and
// device keys signed from a shell with openssl and oscsend.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/network_namespace.h"
#include "tests/support/web_client.h"

namespace {
using namespace std::chrono_literals;
const std::string programFile = "2 \r\n1\r\nchase\r\n2\r\nwave\r\n";

// The show in a namespace of its own, on 10.9.0.1, with client addresses 10.9.0.2 .. 10.9.0.254
// and 10.9.1.1 .. 10.9.1.200 on its loopback; `words` go to vlxi, `environment` before it.
class Stranger : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("unshare -n true") != 0 || std::system("command -v nft >/dev/null") != 0)
            GTEST_SKIP() << "private network namespaces or nftables are not here";
        terminal.writeFile("DEFAULT.VSQ", programFile);
        terminal.writeFile("CHASE.VLX", "2 1 1 2 2 ");
        terminal.writeFile("WAVE.VLX", "2 4 4 8 8 ");
    }
    bool start(const std::vector<std::string>& words, const std::string& environment = "") {
        std::string script =
            "ip link set lo up && ip addr add 10.9.0.1/16 dev lo && "
            "for i in $(seq 2 254); do ip addr add 10.9.0.$i/32 dev lo; done && "
            "for i in $(seq 1 200); do ip addr add 10.9.1.$i/32 dev lo; done || exit 97; "
            "echo $$ > ns.pid; " +
            environment + " exec \"$0\" /SIM";
        for (const std::string& word : words) script += " '" + word + "'";
        terminal.startProgram("/usr/bin/unshare", {"-n", "/bin/sh", "-c", script, VLXI_BINARY});
        if (!terminal.waitForText(40, 3, "chase")) return false;
        pid = terminal.readFile("ns.pid").value_or("");
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        return !pid.empty();
    }
    // A shell command in the show's namespace.
    int inside(const std::string& command) {
        return std::system(("nsenter -t " + pid + " -n /bin/sh -c '" + command + "'").c_str());
    }
    void quit() {
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_EQ(status->code, 0);
    }
    VlxiTerminal terminal;
    std::string pid;
};

// A UDP socket of one client address in the namespace, sending OSC made with liblo.
class OscFrom {
  public:
    OscFrom(const std::string& address, uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~OscFrom() { close(fd_); }
    void send(const char* path, lo_message message) {
        size_t size = 0;
        void* bytes = lo_message_serialise(message, path, nullptr, &size);
        sockaddr_in show{};
        show.sin_family = AF_INET;
        show.sin_port = htons(9000);
        inet_pton(AF_INET, "10.9.0.1", &show.sin_addr);
        sendto(fd_, bytes, size, 0, reinterpret_cast<sockaddr*>(&show), sizeof show);
        free(bytes);
        lo_message_free(message);
    }
    void sendString(const char* path, const char* text) {
        lo_message m = lo_message_new();
        lo_message_add_string(m, text);
        send(path, m);
    }
    // Whether any datagram came back (feedback), waiting up to `wait` while the terminal is read.
    bool heard(VlxiTerminal& terminal, std::chrono::milliseconds wait) {
        return terminal.waitFor(
            [&] {
                char buffer[2048];
                return recv(fd_, buffer, sizeof buffer, 0) > 0;
            },
            wait);
    }

  private:
    int fd_ = -1;
};

// Wrong hellos forged from 200 addresses, and from the device's own, never keep out a device
// that says the secret; keys and subscribes forged in its name after it got in neither touch the
// show's files nor take the feedback places of the others.
TEST_F(Stranger, ForgedOscChangesNothingOnDiskAndTakesNoPlace) {
    ASSERT_TRUE(start({"/OSC=10.9.0.1:9000"}, "VLXI_OSC_SECRET=front-of-house-7"))
        << terminal.screenDump();
    InNetworkOf in(pid);
    ASSERT_TRUE(in.entered());
    std::vector<std::unique_ptr<OscFrom>> forgers;
    for (int i = 1; i <= 200; ++i)
        forgers.push_back(std::make_unique<OscFrom>("10.9.1." + std::to_string(i)));
    OscFrom tablet("10.9.0.2", 9101), forgedTablet("10.9.0.2");
    for (int round = 0; round < 3; ++round) {
        for (auto& forger : forgers) forger->sendString("/vlxi/hello", "guess-guess");
        forgedTablet.sendString("/vlxi/hello", "guess-guess");
    }
    tablet.sendString("/vlxi/hello", "front-of-house-7");
    tablet.send("/vlxi/subscribe", lo_message_new());
    EXPECT_TRUE(tablet.heard(terminal, 2s)) << "the right hello was not let in at once";
    // In the tablet's name: D (delete), a (save the program), DEFAULT, Enter; and eight
    // subscribes from other ports.
    for (const char* key : {"D", "a", "D", "E", "F", "A", "U", "L", "T", "Enter", "s"})
        forgedTablet.sendString("/vlxi/key", key);
    std::vector<std::unique_ptr<OscFrom>> subscribers;
    for (int i = 0; i < 8; ++i) {
        subscribers.push_back(std::make_unique<OscFrom>("10.9.0.2"));
        subscribers.back()->send("/vlxi/subscribe", lo_message_new());
    }
    OscFrom laptop("10.9.0.3", 9102);
    laptop.sendString("/vlxi/hello", "front-of-house-7");
    laptop.send("/vlxi/subscribe", lo_message_new());
    EXPECT_TRUE(laptop.heard(terminal, 2s)) << "the forged subscribes took the laptop's place";
    terminal.pump(500ms);
    EXPECT_EQ(terminal.readFile("DEFAULT.VSQ").value_or(""), programFile);
    EXPECT_EQ(terminal.readFile("CHASE.VLX").value_or(""), "2 1 1 2 2 ");
    EXPECT_TRUE(terminal.waitForText(1, 3, " 1:chase")) << terminal.screenDump();
    // The forged E opened the editor (in memory only): the operator leaves it at the console.
    for (int i = 0; i < 3 && !terminal.waitForText(70, 25, "Alt-Q Quit", 500ms); ++i)
        terminal.send(keys::esc);
    tablet.send("/vlxi/slot/2", lo_message_new());  // the show still plays what the tablet sends
    EXPECT_TRUE(terminal.waitForText(40, 3, "wave")) << terminal.screenDump();
    quit();
}

// With device keys, a message signed from a shell with openssl and oscsend plays; the same
// message unsigned, or signed with another key, from the same address does nothing.
TEST_F(Stranger, ASignedOscsendPlaysAndAForgedOneDoesNot) {
    terminal.writeFile("osc.keys", "tablet k7Qw2pLx9Rt4Zm8Vb3Nc\n");
    ASSERT_TRUE(start({"/OSC=10.9.0.1:9000", "/OSCKEYS=osc.keys"})) << terminal.screenDump();
    auto signedSend = [&](const std::string& key, const std::string& path) {
        return inside("n=$(date +%s%3N); mac=$(printf %s \"tablet $n " + path +
                      "\" | openssl dgst -sha256 -hmac " + key +
                      " -r | cut -c1-64); oscsend 10.9.0.1 9000 " + path + " shs tablet $n $mac");
    };
    ASSERT_EQ(inside("oscsend 10.9.0.1 9000 /vlxi/slot/2"), 0);
    ASSERT_EQ(signedSend("not-the-tablets-key", "/vlxi/slot/2"), 0);
    terminal.pump(500ms);
    EXPECT_FALSE(terminal.waitForText(40, 3, "wave", 300ms)) << "a forged slot 2 played";
    ASSERT_EQ(signedSend("k7Qw2pLx9Rt4Zm8Vb3Nc", "/vlxi/slot/2"), 0);
    EXPECT_TRUE(terminal.waitForText(40, 3, "wave")) << terminal.screenDump();
    quit();
}

// Four addresses holding sixteen connections each and asking for the icon over and over: the
// operator's page load, sign-in and WebSocket are each answered within a second all the same.
TEST_F(Stranger, TheOperatorFindsRoomWhileAStrangerHoldsConnections) {
    ASSERT_TRUE(start({"/WEB=10.9.0.1:8080"}, "VLXI_WEB_SECRET=front-of-house-7"))
        << terminal.screenDump();
    InNetworkOf in(pid);
    ASSERT_TRUE(in.entered());
    const std::string host = "10.9.0.1:8080";
    std::vector<std::unique_ptr<WebConnection>> held;
    auto hold = [&] {
        for (auto& c : held)
            if (!c->take()) c = std::make_unique<WebConnection>("10.9.0.1", 8080, 0, c->from());
        for (auto& c : held) c->send("GET /icon.svg HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    };
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 16; ++i)
            held.push_back(std::make_unique<WebConnection>("10.9.0.1", 8080, 0,
                                                           "10.9.0." + std::to_string(66 + a)));
    for (int round = 0; round < 3; ++round) {
        hold();
        auto started = std::chrono::steady_clock::now();
        HttpReply page = httpExchange(terminal, "10.9.0.1", 8080, getRequest("/", host), 1s);
        EXPECT_EQ(page.status, 401) << "round " << round;
        std::string body = "secret=front-of-house-7";
        HttpReply signedIn = httpExchange(
            terminal, "10.9.0.1", 8080,
            "POST /login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            1s);
        ASSERT_EQ(signedIn.status, 303) << "round " << round;
        std::string cookie = signedIn.header("Set-Cookie");
        WebSocketClient ws("10.9.0.1", 8080);
        EXPECT_EQ(
            ws.open(terminal, host, "http://" + host, cookie.substr(0, cookie.find(';'))).status,
            101)
            << "round " << round;
        EXPECT_TRUE(ws.nextMessage(terminal, 1s)) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "round " << round;
        terminal.pump(1s);
    }
    quit();
}

// Pages whose phones vanish (every packet of theirs dropped) free their places within a few
// seconds: a new phone is let in instead of being told there are too many pages.
TEST_F(Stranger, VanishedPagesFreeTheirPlaces) {
    ASSERT_TRUE(start({"/WEB=10.9.0.1:8080"}, "VLXI_WEB_SECRET=front-of-house-7"))
        << terminal.screenDump();
    InNetworkOf in(pid);
    ASSERT_TRUE(in.entered());
    const std::string host = "10.9.0.1:8080";
    std::string body = "secret=front-of-house-7";
    auto signIn = [&](const std::string& from) {
        WebConnection c("10.9.0.1", 8080, 0, from);
        c.send("POST /login HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        std::optional<HttpReply> reply;
        c.waitFor(terminal, [&](std::string& bytes) {
            reply = parseHttpReply(bytes, c.closedByPeer());
            return reply.has_value() || c.closedByPeer();
        });
        std::string cookie = reply ? reply->header("Set-Cookie") : "";
        return cookie.substr(0, cookie.find(';'));
    };
    std::vector<std::unique_ptr<WebSocketClient>> phones;
    for (int i = 0; i < 16; ++i) {
        std::string from = "10.9.0." + std::to_string(100 + i);
        std::string cookie = signIn(from);
        phones.push_back(std::make_unique<WebSocketClient>("10.9.0.1", 8080, 0, from));
        ASSERT_EQ(phones.back()->open(terminal, host, "http://" + host, cookie).status, 101) << i;
    }
    // Every phone goes: its packets to and from the show are dropped, as if it left the Wi-Fi.
    ASSERT_EQ(inside("nft add table inet gone && nft add chain inet gone input "
                     "\"{ type filter hook input priority 0; }\" && "
                     "nft add rule inet gone input ip saddr 10.9.0.100-10.9.0.115 drop"),
              0);
    auto gone = std::chrono::steady_clock::now();
    std::string cookie = signIn("10.9.0.200");
    bool in16 = terminal.waitFor(
        [&] {
            WebSocketClient next("10.9.0.1", 8080, 0, "10.9.0.200");
            if (next.open(terminal, host, "http://" + host, cookie).status != 101) return false;
            auto first = next.nextMessage(terminal, 1s);
            return first && first->first == 1;
        },
        10s);
    EXPECT_TRUE(in16) << "a new phone was not let in";
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 6s);
    phones.clear();
    inside("nft delete table inet gone");
    quit();
}

// The output of a shell command in the show's namespace.
std::string insideOutput(const std::string& pid, const std::string& command) {
    std::string out;
    std::string line = "nsenter -t " + pid + " -n /bin/sh -c '" + command + "'";
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Behind stunnel with `protocol = proxy`, as the README sets it up: a stranger guessing from one
// address ten times a second through the proxy delays nobody else, and the operator's browser
// signs in at once and gets the secure cookie.
TEST_F(Stranger, BehindStunnelEachBrowserHasItsOwnAddress) {
    if (std::system("command -v stunnel4 >/dev/null && command -v curl >/dev/null") != 0)
        GTEST_SKIP() << "stunnel4 and curl are not here";
    const std::string& dir = terminal.directory();
    ASSERT_EQ(std::system(("cd '" + dir +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
                           "-out cert.pem -days 1 -subj /CN=10.9.0.1 2>/dev/null")
                              .c_str()),
              0);
    terminal.writeFile("stunnel.conf", "foreground = yes\npid =\noutput = " + dir +
                                           "/stunnel.log\n[show]\naccept = 10.9.0.1:8443\n"
                                           "connect = 127.0.0.1:8080\nprotocol = proxy\ncert = " +
                                           dir + "/cert.pem\nkey = " + dir + "/key.pem\n");
    ASSERT_TRUE(start({"/WEB=8080", "/WEBPROXY=127.0.0.1"}, "VLXI_WEB_SECRET=front-of-house-7"))
        << terminal.screenDump();
    inside("stunnel4 " + dir + "/stunnel.conf & echo $! > " + dir + "/stunnel.pid");
    const std::string url = "https://10.9.0.1:8443";
    auto post = [&](const std::string& from, const std::string& secret) {
        return "curl -sk --interface " + from +
               " -o /dev/null -D - -w \"%{time_total}\\n\" "
               "-H \"Origin: " +
               url + "\" -d secret=" + secret + " " + url + "/login";
    };
    // stunnel takes a moment to listen.
    ASSERT_TRUE(terminal.waitFor([&] {
        return insideOutput(pid, "curl -sk -o /dev/null -w %{http_code} " + url + "/") == "401";
    }));
    // The stranger: ten wrong secrets a second from 10.9.0.66, for three seconds.
    inside("for i in $(seq 30); do " + post("10.9.0.66", "guess") +
           " >/dev/null & sleep 0.1; done; wait &");
    terminal.pump(1s);
    std::string answer = insideOutput(pid, post("10.9.0.7", "front-of-house-7"));
    EXPECT_NE(answer.find("HTTP/1.1 303"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Set-Cookie: __Host-vlxi_session="), std::string::npos) << answer;
    EXPECT_NE(answer.find("; Secure"), std::string::npos) << answer;
    double seconds = std::atof(answer.substr(answer.rfind("\r\n") + 2).c_str());
    EXPECT_LT(seconds, 1.0) << "the operator waited for the stranger's guesses: " << answer;
    inside("kill $(cat " + dir + "/stunnel.pid)");
    quit();
}
}  // namespace
