// The web remote of the real binary, over loopback sockets: the page and its refusals, the
// WebSocket's checks and limits, commands reaching the console, and the secret on an address
// that other machines could reach.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/network_namespace.h"
#include "tests/support/web_client.h"

namespace {
// Each test plays this three-slot show in a real vlxi process and speaks to it over plain sockets,
// then checks the result on both sides: the HTTP reply or WebSocket message, and the terminal
// screen. The text is a count followed by a number and a name per slot, so slot 3 is "bounce";
// later tests quote these numbers and names literally, and a change here must be carried into
// them.
const std::string programFile = "3 \r\n1\r\nchase\r\n2\r\nwave\r\n3\r\nbounce\r\n";

// Has to run before the program starts, because the start-up waits look for "chase" on the screen.
// The names in the program file match these files by their base name. The text of CHASE.VLX is
// also compared byte for byte by the save test further down.
void writeShow(VlxiTerminal& terminal) {
    terminal.writeFile("DEFAULT.VSQ", programFile);
    terminal.writeFile("CHASE.VLX", "2 1 1 2 2 ");
    terminal.writeFile("WAVE.VLX", "2 4 4 8 8 ");
    terminal.writeFile("BOUNCE.VLX", "2 16 16 32 32 ");
}

class WebRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        writeShow(terminal);
        port = freePort();
        host = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/WEB=" + std::to_string(port)}))
            << terminal.screenDump();
        // A fatal failure in SetUp keeps the test body from running, so the tests may take it that
        // slot 1 is playing.
        ASSERT_TRUE(terminal.waitForText(40, 3, "chase")) << terminal.screenDump();
    }
    // Makes a normal exit part of every test of this fixture: a request that brought the program
    // down would be reported here even when the test's own checks had passed.
    void TearDown() override {
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
    }
    // The extra text goes into the request's head, so a caller has to end each header line in it
    // with CR LF.
    HttpReply get(const std::string& path, const std::string& extra = "") {
        return httpExchange(terminal, "127.0.0.1", port, getRequest(path, host, extra));
    }
    VlxiTerminal terminal;
    uint16_t port = 0;
    std::string host;
};

TEST_F(WebRemote, ServesThePageScriptAndStyleFromTheProgram) {
    HttpReply page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>vlxi</title>"), std::string::npos);
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_NE(page.header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    HttpReply script = get("/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("new WebSocket"), std::string::npos);
    EXPECT_EQ(get("/style.css").status, 200);
    // A path the program does not know gets 404.
    EXPECT_EQ(get("/localhost-is-fine", "").status, 404);
    EXPECT_EQ(httpExchange(terminal, "127.0.0.1", port,
                           getRequest("/", "localhost:" + std::to_string(port)))
                  .status,
              200);
}

// The requests hold a placeholder because the port, and with it the right Host value, is known
// only once SetUp has run.
struct Refusal {
    const char* what;
    std::string request;  // {host} stands for the right Host header
    int status;
};

// All the refusals go to the same running server, one connection each, so each case also shows
// that the one before it did no lasting harm.
TEST_F(WebRemote, RefusesWhatIsNotItsOwnAndGoesOnPlaying) {
    const std::string bigHeader = "X-Filler: " + std::string(20000, 'x') + "\r\n";
    const std::vector<Refusal> refusals = {
        {"another site's name", getRequest("/", "evil.example:" + std::to_string(port)), 421},
        {"no host", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"a post to the page", "POST / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n", 405},
        {"not HTTP at all", "HELLO THERE\r\n\r\n", 400},
        {"a bad header line", "GET / HTTP/1.1\r\nHost {host}\r\n\r\n", 400},
        {"a head too large", "GET / HTTP/1.1\r\nHost: {host}\r\n" + bigHeader + "\r\n", 400},
        {"a body too large",
         "POST /login HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5000\r\n\r\n" +
             std::string(5000, 'a'),
         400},
        {"a bad content length",
         "POST /login HTTP/1.1\r\nHost: {host}\r\nContent-Length: -1\r\n\r\n", 400},
    };
    for (const Refusal& refusal : refusals) {
        std::string request = refusal.request;
        // Replaces every placeholder and ends when none is left; a request without one goes out
        // unchanged, such as the one that must lack a Host header. The loop ends because the host
        // text never contains the placeholder itself.
        for (size_t at; (at = request.find("{host}")) != std::string::npos;)
            request.replace(at, 6, host);
        HttpReply reply = httpExchange(terminal, "127.0.0.1", port, request);
        EXPECT_EQ(reply.status, refusal.status) << refusal.what << "\n" << reply.head;
        // A status of 0 matches no expected value, so it has already been reported above; the body
        // is looked at only when there was a reply.
        if (reply.status != 0) {
            EXPECT_NE(reply.body.find("<p class=\"message\">"), std::string::npos) << refusal.what;
        }
    }
    // Half a request, then silence, then a connection that closes at once: nothing stalls.
    WebConnection slow("127.0.0.1", port);
    // The request breaks off inside the Host header, and the connection stays open to the end of
    // the test, so the page and the key below are served while the server still waits for the
    // rest.
    slow.send("GET / HTTP/1.1\r\nHost: ");
    { WebConnection gone("127.0.0.1", port); }
    EXPECT_EQ(get("/").status, 200);
    // One step down from the start delay of 124 shows 110: the console still takes keys after all
    // the refusals.
    terminal.send(keys::pageDown);
    EXPECT_TRUE(terminal.waitForText(52, 3, " 110")) << terminal.screenDump();
}

// Host and Origin are checked separately: a missing or foreign Origin under the right Host gives
// 403, and a foreign Host gives 421.
TEST_F(WebRemote, TheWebSocketIsOnlyForThePageItself) {
    std::string origin = "http://" + host;
    EXPECT_EQ(WebSocketClient("127.0.0.1", port).open(terminal, host, "").status, 403);
    EXPECT_EQ(WebSocketClient("127.0.0.1", port).open(terminal, host, "http://evil.example").status,
              403);
    // Origin and Host agree with each other here, so comparing the two would let this through;
    // only the check of the Host name against the server's own names refuses it.
    EXPECT_EQ(WebSocketClient("127.0.0.1", port)
                  .open(terminal, "evil.example:" + std::to_string(port),
                        "http://evil.example:" + std::to_string(port))
                  .status,
              421);
    WebSocketClient page("127.0.0.1", port);
    ASSERT_EQ(page.open(terminal, host, origin).status, 101);
    // The first message carries the state a new page needs to draw itself: the slot names, the
    // active slot and the screen rows. Later messages may carry less, so these parts are looked
    // for in this one.
    auto first = page.nextMessage(terminal);
    ASSERT_TRUE(first);
    EXPECT_NE(first->second.find("\"slots\":[\"chase\",\"wave\",\"bounce\""), std::string::npos)
        << first->second;
    EXPECT_NE(first->second.find("\"active\":[1,\"chase\"]"), std::string::npos);
    EXPECT_NE(first->second.find("\"rows\":[[1,"), std::string::npos);
    EXPECT_TRUE(page.messageWith(
        terminal, [](const std::string& m) { return m.find("\"lamps\":") != std::string::npos; }));
}

TEST_F(WebRemote, CommandsActAsTheirKeys) {
    WebSocketClient page("127.0.0.1", port);
    ASSERT_EQ(page.open(terminal, host, "http://" + host).status, 101);
    ASSERT_TRUE(page.messageWith(terminal, [](const std::string& m) {
        return m.find("\"selected\":1") != std::string::npos;
    }));
    page.sendCommand("slot 3");
    EXPECT_TRUE(terminal.waitForText(40, 3, "bounce")) << terminal.screenDump();
    EXPECT_TRUE(page.messageWith(terminal, [](const std::string& m) {
        return m.find("\"active\":[3,\"bounce\"]") != std::string::npos;
    }));
    page.sendCommand("delay/down");
    EXPECT_TRUE(terminal.waitForText(52, 3, " 110")) << terminal.screenDump();
    page.sendCommand("nonsense");  // ignored, as an unknown key is
    page.sendCommand("key F2");    // both directions turn round
    EXPECT_TRUE(terminal.waitForText(60, 3, "-")) << terminal.screenDump();
}

// The watcher connects first and stays open through all three bad frames; its update at the end
// shows that only the offending connections were closed.
TEST_F(WebRemote, ABadFrameEndsThatPageAndNoOther) {
    WebSocketClient watcher("127.0.0.1", port);
    ASSERT_EQ(watcher.open(terminal, host, "http://" + host).status, 101);
    ASSERT_TRUE(watcher.nextMessage(terminal));
    struct BadFrame {
        const char* what;
        uint8_t opcode;
        std::string payload;
    };
    // The binary frame carries a valid command, so the opcode alone must be what ends it. Opcode 1
    // is text, where the 5000 bytes are the fault, and 3 is reserved by the WebSocket standard.
    // Each case needs a new connection, because the server closes the one before.
    for (const BadFrame& bad :
         {BadFrame{"binary", 2, "key F1"}, BadFrame{"too large", 1, std::string(5000, 'k')},
          BadFrame{"no such opcode", 3, "x"}}) {
        WebSocketClient page("127.0.0.1", port);
        ASSERT_EQ(page.open(terminal, host, "http://" + host).status, 101) << bad.what;
        page.sendFrame(bad.opcode, bad.payload);
        EXPECT_TRUE(page.closedByServer(terminal)) << bad.what;
    }
    terminal.send(keys::pageDown);
    EXPECT_TRUE(watcher.messageWith(terminal, [](const std::string& m) {
        return m.find("\"stepUs\":") != std::string::npos;
    })) << "the first page still gets its updates";
}

TEST_F(WebRemote, APageThatStopsReadingHoldsUpNoOther) {
    terminal.send(keys::alt('s'));
    terminal.send("d");  // timer x52: the lamps, and so the pages, change all the time
    ASSERT_TRUE(terminal.waitForText(52, 3, "  10")) << terminal.screenDump();
    WebSocketClient stuck("127.0.0.1", port, 1024);
    ASSERT_EQ(stuck.open(terminal, host, "http://" + host).status, 101);
    WebSocketClient page("127.0.0.1", port);
    ASSERT_EQ(page.open(terminal, host, "http://" + host).status, 101);
    // The stuck page reads nothing: once what the server sent it fills the buffers on the way,
    // nothing more reaches it, while the other page goes on getting every change.
    bool stalled = false;
    for (int round = 0; round < 30 && !stalled; ++round) {
        int before = stuck.unread();
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(page.nextMessage(terminal)) << round << " " << i;
        stalled = before > 0 && stuck.unread() == before;
    }
    EXPECT_TRUE(stalled) << "the stuck page's buffers never filled: " << stuck.unread();
    page.sendCommand("slot 2");
    EXPECT_TRUE(page.messageWith(terminal, [](const std::string& m) {
        return m.find("\"active\":[2,\"wave\"]") != std::string::npos;
    }));
    EXPECT_TRUE(terminal.waitForText(40, 3, "wave")) << terminal.screenDump();
}

TEST_F(WebRemote, TakesSixteenPagesAndSaysSoToTheNext) {
    std::vector<std::unique_ptr<WebSocketClient>> pages;
    for (int i = 0; i < 16; ++i) {
        pages.push_back(std::make_unique<WebSocketClient>("127.0.0.1", port));
        ASSERT_EQ(pages.back()->open(terminal, host, "http://" + host).status, 101) << i;
    }
    // The next is taken in only to be told why it must go, in the close frame the browser hands
    // to the page (code 1013, try again later, and the reason). From another address: this one
    // has all the connections one address may have.
    WebSocketClient more("127.0.0.1", port, 0, "127.0.0.2");
    ASSERT_EQ(more.open(terminal, host, "http://" + host).status, 101);
    auto refused = more.nextMessage(terminal);
    ASSERT_TRUE(refused);
    // Opcode 8 is a close frame. Its payload starts with the code as two bytes, high byte first: 3
    // * 256 + 0xF5 (245) = 1013, and the reason text follows.
    EXPECT_EQ(refused->first, 8);
    EXPECT_EQ(refused->second, std::string("\x03\xf5") +
                                   "Too many pages are watching this show; close one and reload.");
    pages.pop_back();
    // Tried again until it succeeds, because the server needs a moment to notice that a page has
    // gone. With 15 pages left, the new connection is the 16th from this address and fits its
    // share.
    EXPECT_TRUE(terminal.waitFor([&] {
        WebSocketClient next("127.0.0.1", port);
        if (next.open(terminal, host, "http://" + host).status != 101) return false;
        // Status 101 does not prove that the page was let in, since a refused page gets it too.
        // Only a first message with opcode 1, a text update and not a close frame, shows that the
        // place was free.
        auto first = next.nextMessage(terminal);
        return first && first->first == 1;
    }));
}

// Connections that say nothing go, a few seconds on; one address holds at most 16 connections,
// and its 17th costs it its oldest at once while the page still loads for everyone else.
TEST_F(WebRemote, OneAddressCannotTakeEveryConnection) {
    std::vector<std::unique_ptr<WebConnection>> trickling;
    for (int i = 0; i < 17; ++i) {
        trickling.push_back(std::make_unique<WebConnection>("127.0.0.1", port, 0, "127.0.0.2"));
        trickling.back()->send("GET / HTTP/1.1\r\n");
    }
    ASSERT_TRUE(trickling.front()->waitForClose(terminal));
    for (int i = 1; i < 17; ++i) EXPECT_TRUE(trickling[i]->take()) << i << " still open";
    EXPECT_EQ(get("/").status, 200);
    // Never a whole request: closed after the stranger's few seconds (well before 15).
    EXPECT_TRUE(terminal.waitFor(
        [&] {
            for (int i = 1; i < 17; ++i)
                if (trickling[i]->take()) return false;
            return true;
        },
        std::chrono::seconds(10)));
}

// With more idle connections than the server gives connections without a session (48), the oldest
// close at once for the newer, the page still loads, and a save still works: no file descriptor
// is held for them.
TEST_F(WebRemote, IdleConnectionsBeyondTheLimitCloseAtOnce) {
    std::vector<std::unique_ptr<WebConnection>> idle;
    for (int i = 0; i < 208; ++i)  // 13 addresses, 16 each: within each address's share
        idle.push_back(std::make_unique<WebConnection>("127.0.0.1", port, 0,
                                                       "127.0.0." + std::to_string(2 + i / 16)));
    auto closedCount = [&] {
        int closed = 0;
        for (auto& connection : idle) closed += connection->take() ? 0 : 1;
        return closed;
    };
    ASSERT_TRUE(terminal.waitFor([&] { return closedCount() >= 208 - 48; })) << closedCount();
    EXPECT_TRUE(idle.back()->take()) << "the oldest went first, at once";
    EXPECT_FALSE(idle.front()->take());
    EXPECT_TRUE(terminal.waitFor([&] { return get("/").status == 200; }));
    std::remove((terminal.directory() + "/CHASE.VLX").c_str());
    terminal.send("s");  // the selected slot, chase, is saved at once
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.readFile("CHASE.VLX") == "2 1 1 2 2 "; }))
        << terminal.screenDump();
}

// SIGTERM while pages stop reading, connections trickle and a page floods commands: the program
// still ends at once, with the terminal given back.
TEST(WebRemoteEnd, EndsAtOnceOnSigtermWhateverThePagesDo) {
    VlxiTerminal terminal;
    writeShow(terminal);
    uint16_t port = freePort();
    std::string host = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/WEB=" + std::to_string(port)}))
        << terminal.screenDump();
    terminal.send(keys::alt('s'));
    terminal.send("d");  // timer x52: the stuck pages' buffers fill quickly
    ASSERT_TRUE(terminal.waitForText(52, 3, "  10")) << terminal.screenDump();
    std::vector<std::unique_ptr<WebSocketClient>> stuck;
    for (int i = 0; i < 15; ++i) {
        stuck.push_back(std::make_unique<WebSocketClient>("127.0.0.1", port, 1024, "127.0.0.2"));
        ASSERT_EQ(stuck.back()->open(terminal, host, "http://" + host).status, 101) << i;
    }
    std::vector<std::unique_ptr<WebConnection>> trickling;
    for (int i = 0; i < 16; ++i) {
        trickling.push_back(std::make_unique<WebConnection>("127.0.0.1", port, 0, "127.0.0.3"));
        trickling.back()->send("POST /login HTTP/1.1\r\nHost: " + host + "\r\n");
    }
    WebSocketClient flood("127.0.0.1", port, 0, "127.0.0.4");
    ASSERT_EQ(flood.open(terminal, host, "http://" + host).status, 101);
    for (int i = 0; i < 2000; ++i) flood.sendCommand(i % 2 ? "slot 2" : "key Right");
    terminal.pump(std::chrono::milliseconds(300));
    auto asked = std::chrono::steady_clock::now();
    terminal.sendSignal(SIGTERM);
    auto status = terminal.waitForExit(std::chrono::seconds(10));
    auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 128 + SIGTERM);
    EXPECT_LT(took, std::chrono::milliseconds(1500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(terminal.altScreen());
}

// The processor time the process has used so far (user and system), in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses. Starting two characters after the last closing one lands on field 3, from where
    // splitting at spaces is reliable.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // The counter follows the field numbers of /proc/PID/stat, where 14 is the user time and 15
    // the system time.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Out of file descriptors, the server leaves the connections waiting in the queue and tries a
// little later instead of spinning; once the strangers have gone it serves again, and SIGTERM
// still ends it at once.
TEST(WebRemoteEnd, OutOfFileDescriptorsItWaitsInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime wants file descriptors of its own to check and report";
#endif
    VlxiTerminal terminal;
    writeShow(terminal);
    uint16_t port = freePort();
    std::string host = "127.0.0.1:" + std::to_string(port);
    // The limit is set in the shell and exec keeps it for the program. exec also keeps the process
    // number, so terminal.pid() below is vlxi itself and not a shell around it. $0 is the argument
    // after the script, the path of the binary.
    std::string script = "ulimit -n 40 && exec \"$0\" /SIM /WEB=" + std::to_string(port);
    terminal.startProgram("/bin/sh", {"-c", script, VLXI_BINARY});
    ASSERT_TRUE(terminal.waitForText(40, 3, "chase")) << terminal.screenDump();
    std::vector<std::unique_ptr<WebConnection>> idle;
    // Four addresses with 15 connections each stay below both the 16 for one address and the 64 in
    // all, so the shortage of descriptors is the only limit this can run into.
    for (int i = 0; i < 60; ++i)
        idle.push_back(std::make_unique<WebConnection>("127.0.0.1", port, 0,
                                                       "127.0.0." + std::to_string(2 + i / 15)));
    // Lets the burst of new connections settle, so that the second measured next holds only the
    // waiting.
    terminal.pump(std::chrono::milliseconds(200));
    long before = cpuTicks(terminal.pid());
    terminal.pump(std::chrono::milliseconds(1000));
    long used = cpuTicks(terminal.pid()) - before;
    // Half of the ticks in a second: with 100 ticks a second, fewer than 50 may be used. A loop
    // retrying without a pause would use nearly all of them.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks of processor time in a second";
    // Destroys the clients and so closes their sockets, which lets the server get its descriptors
    // back.
    idle.clear();
    EXPECT_TRUE(terminal.waitFor(
        [&] {
            return httpExchange(terminal, "127.0.0.1", port, getRequest("/", host)).status == 200;
        },
        std::chrono::seconds(20)));
    terminal.sendSignal(SIGTERM);
    auto status = terminal.waitForExit(std::chrono::seconds(2));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 128 + SIGTERM);
}

// Whether a message is one whole JSON object (braces balanced outside strings, ending there).
bool wholeJsonObject(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        // Depth 0 before the last character means that something follows the object or stands
        // before it: in {}{} the depth is 0 at the second of four characters, so it is refused. In
        // {"a":"}"} the inner brace is inside a string and the depth reaches 0 only at the end.
        if (depth == 0 && i + 1 != text.size()) return false;
        if (depth < 0) return false;
    }
    return !text.empty() && text.front() == '{' && depth == 0 && !inString;
}

// A page behind a small send buffer that reads slowly: in a private network namespace whose TCP
// send buffers are 4 KiB at most, every update must wait for the page to read, and still the
// page gets only whole updates, one write at a time (an assert-enabled build would abort on a
// second write begun before the first ended).
TEST(WebSlowPage, GetsOnlyWholeUpdatesOneWriteAtATime) {
    if (std::system("unshare -n true") != 0)
        GTEST_SKIP() << "private network namespaces are not allowed here";
    VlxiTerminal terminal;
    writeShow(terminal);
    std::string script =
        "ip link set lo up && sysctl -qw net.ipv4.tcp_wmem='4096 4096 4096' || exit 97; "
        "echo $$ > ns.pid; exec \"$0\" /SIM /WEB=8080";
    terminal.startProgram("/usr/bin/unshare", {"-n", "/bin/sh", "-c", script, VLXI_BINARY});
    ASSERT_TRUE(terminal.waitForText(40, 3, "chase")) << terminal.screenDump();
    terminal.send(keys::alt('s'));
    terminal.send("d");  // timer x52: the page changes all the time
    ASSERT_TRUE(terminal.waitForText(52, 3, "  10")) << terminal.screenDump();
    std::string pid = terminal.readFile("ns.pid").value_or("");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    InNetworkOf inside(pid);
    ASSERT_TRUE(inside.entered());
    WebSocketClient slow("127.0.0.1", 8080, 1024);
    ASSERT_EQ(slow.open(terminal, "127.0.0.1:8080", "http://127.0.0.1:8080").status, 101);
    int rowsSeen = 0;
    for (int i = 0; i < 60; ++i) {
        terminal.pump(std::chrono::milliseconds(30));  // reads slowly
        auto message = slow.nextMessage(terminal);
        ASSERT_TRUE(message) << "message " << i;
        ASSERT_EQ(message->first, 1) << "message " << i;
        ASSERT_TRUE(wholeJsonObject(message->second)) << "message " << i << ": " << message->second;
        rowsSeen += message->second.find("\"rows\"") != std::string::npos;
        if (i % 10 == 0) terminal.send(i % 20 ? keys::pageDown : keys::pageUp);
    }
    EXPECT_GT(rowsSeen, 1) << "updates larger than the send buffer were sent";
    EXPECT_TRUE(terminal.running()) << terminal.output();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// Served on 127.0.0.2 with a secret: a browser must sign in.
class WebSecret : public ::testing::Test {
  protected:
    void SetUp() override {
        writeShow(terminal);
        port = freePort(SOCK_STREAM, "127.0.0.2");
        host = "127.0.0.2:" + std::to_string(port);
        word = "/WEB=" + host;
    }
    // The variable is set in the test process itself, so it would otherwise be inherited by
    // programs that later tests start.
    void TearDown() override { unsetenv("VLXI_WEB_SECRET"); }
    HttpReply exchange(const std::string& request) {
        return httpExchange(terminal, "127.0.0.2", port, request);
    }
    // The secret goes into the form body as given, so a caller who wants a special character
    // passes it already encoded. An empty origin leaves the Origin header out altogether.
    std::string signInRequest(const std::string& secret, const std::string& origin = "") {
        std::string body = "secret=" + secret;
        return "POST /login HTTP/1.1\r\nHost: " + host +
               (origin.empty() ? "" : "\r\nOrigin: " + origin) +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    HttpReply signIn(const std::string& secret) { return exchange(signInRequest(secret)); }
    void startWithSecret() {
        // Has to come before the start, because a process gets its environment when it is
        // launched.
        setenv("VLXI_WEB_SECRET", "stage-left-42", 1);
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", word})) << terminal.screenDump();
    }
    void quit() {
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_EQ(status->code, 0);
    }
    VlxiTerminal terminal;
    uint16_t port = 0;
    std::string host, word;
};

// Every address of 127/8 is this machine alone: no secret is wanted there.
TEST_F(WebSecret, IsNotWantedOnAnyLoopbackAddress) {
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", word})) << terminal.screenDump();
    EXPECT_EQ(exchange(getRequest("/", host)).status, 200);
    quit();
}

// An address other machines reach (one of the documentation's, never bound: the secret is
// missed first).
TEST_F(WebSecret, IsWantedAndItsAbsenceSaidAtStart) {
    terminal.start({"/SIM", "/WEB=192.0.2.1:" + std::to_string(port)});
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(terminal.output().find("needs a secret: put it in the environment variable "
                                     "VLXI_WEB_SECRET, or in a file named with /WEBSECRET=FILE"),
              std::string::npos)
        << terminal.output();
    EXPECT_FALSE(terminal.altScreen());
}

TEST_F(WebSecret, ThatIsMissingOrTooShortIsRefusedAtStart) {
    // The cases are a file that does not exist, a secret of three characters, and the same short
    // secret without /WEB: the file is checked even when no page is to be served.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"/SIM", word, "/WEBSECRET=nothing.key"},
          std::vector<std::string>{"/SIM", word, "/WEBSECRET=short.key"},
          std::vector<std::string>{"/SIM", "/WEBSECRET=short.key"}}) {
        // A terminal of its own for each case; the fixture's is never started in this test.
        VlxiTerminal attempt;
        attempt.writeFile("short.key", "abc\n");
        attempt.start(words);
        auto status = attempt.waitForExit();
        ASSERT_TRUE(status) << words.back();
        EXPECT_EQ(status->code, 1) << words.back();
        EXPECT_NE(attempt.output().find("vlxi: "), std::string::npos) << attempt.output();
    }
}

TEST_F(WebSecret, LetsInOnlyWhoGivesItAndOnlyThemOnTheWebSocket) {
    startWithSecret();

    HttpReply page = exchange(getRequest("/", host));
    EXPECT_EQ(page.status, 401);
    EXPECT_NE(page.body.find("<form method=\"post\" action=\"/login\">"), std::string::npos);
    EXPECT_EQ(exchange(getRequest("/app.js", host)).status, 401);
    EXPECT_EQ(exchange(getRequest("/", host, "Cookie: vlxi_session=guess\r\n")).status, 401);

    HttpReply wrong = signIn("stage-left-41");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.header("Set-Cookie"), "");
    EXPECT_NE(wrong.body.find("That is not the secret."), std::string::npos);

    // A page without a session the show knows is told so in a close frame it can read (a
    // browser hides an upgrade's refusal from the page), and gets nothing of the show.
    WebSocketClient intruder("127.0.0.2", port);
    EXPECT_EQ(intruder.open(terminal, host, "http://" + host).status, 101);
    auto closing = intruder.nextMessage(terminal);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->first, 8);
    ASSERT_GE(closing->second.size(), 2u);
    EXPECT_EQ(
        (static_cast<uint8_t>(closing->second[0]) << 8) | static_cast<uint8_t>(closing->second[1]),
        4401);  // sign in again: a code of the application's range
    EXPECT_EQ(closing->second.substr(2), "This show wants its secret.");

    HttpReply right = signIn("stage-left-42");
    ASSERT_EQ(right.status, 303);
    EXPECT_EQ(right.header("Location"), "/");
    std::string cookie = right.header("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("stage-left-42"), std::string::npos) << "a token, never the secret";
    std::string session = cookie.substr(0, cookie.find(';'));

    EXPECT_EQ(exchange(getRequest("/", host, "Cookie: " + session + "\r\n")).status, 200);
    WebSocketClient signedIn("127.0.0.2", port);
    ASSERT_EQ(signedIn.open(terminal, host, "http://" + host, session).status, 101);
    EXPECT_TRUE(signedIn.nextMessage(terminal));
    // The cookie alone is not enough: another site's page would send it too.
    EXPECT_EQ(WebSocketClient("127.0.0.2", port)
                  .open(terminal, host, "http://evil.example", session)
                  .status,
              403);

    quit();
}

TEST_F(WebSecret, IsGuessedAtOneTryASecondHoweverManyConnectionsTry) {
    startWithSecret();
    std::string request = signInRequest("guess");
    auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<WebConnection>> guesses;
    // All three are sent without waiting for an answer, so handling them side by side would finish
    // in about one second and fail the check below.
    for (int i = 0; i < 3; ++i) {
        guesses.push_back(std::make_unique<WebConnection>("127.0.0.2", port));
        guesses.back()->send(request);
    }
    for (auto& guess : guesses)
        ASSERT_TRUE(guess->waitFor(terminal, [&](std::string& bytes) {
            // No reply can be parsed until enough bytes have arrived, so an incomplete one keeps
            // the wait going.
            auto reply = parseHttpReply(bytes, guess->closedByPeer());
            return reply && reply->status == 403;
        }));
    // Three pauses of one second make 3000 ms; the bound leaves 100 ms for inexact timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900))
        << "three wrong secrets take three pauses, one after the other";
    quit();
}

// A flood of wrong secrets from one address delays that address only: the operator's right
// secret from another address is answered before the flood's guesses are.
TEST_F(WebSecret, WrongSecretsFromOneAddressLeaveAnotherSignInImmediate) {
    startWithSecret();
    std::string request = signInRequest("guess-guess");
    std::vector<std::unique_ptr<WebConnection>> guesses;
    for (int i = 0; i < 4; ++i) {
        guesses.push_back(std::make_unique<WebConnection>("127.0.0.2", port, 0, "127.0.0.3"));
        guesses.back()->send(request);
    }
    // Gives the guesses time to arrive first, so that the operator's request really meets a queue.
    terminal.pump(std::chrono::milliseconds(100));
    WebConnection operatorsPage("127.0.0.2", port, 0, "127.0.0.4");
    operatorsPage.send(signInRequest("stage-left-42"));
    std::optional<HttpReply> right;
    ASSERT_TRUE(operatorsPage.waitFor(terminal, [&](std::string& bytes) {
        right = parseHttpReply(bytes, operatorsPage.closedByPeer());
        return right.has_value();
    }));
    EXPECT_EQ(right->status, 303);
    // Counted right after the operator's answer, without waiting: if all four guesses had been
    // answered by then, the operator would have stood behind them.
    int answered = 0;
    for (auto& guess : guesses) {
        guess->take();
        answered += parseHttpReply(guess->received(), guess->closedByPeer()) ? 1 : 0;
    }
    EXPECT_LT(answered, 4) << "the guesses are answered a second apart, after the operator";
    // The delayed guesses must still get their refusal in the end and not be dropped.
    for (auto& guess : guesses)
        ASSERT_TRUE(guess->waitFor(terminal, [&](std::string& bytes) {
            auto reply = parseHttpReply(bytes, guess->closedByPeer());
            return reply && reply->status == 403;
        }));
    quit();
}

// Another site's page cannot post the sign-in form; the show's own page can, over http or https.
TEST_F(WebSecret, ASignInFromAnotherSitesPageIsRefused) {
    startWithSecret();
    // The secret sent is the right one, so only the Origin can be the reason to refuse. Browsers
    // send "null" for a page whose origin they will not name, such as one in a sandboxed frame.
    for (const char* origin : {"http://evil.example", "null"}) {
        HttpReply refused = exchange(signInRequest("stage-left-42", origin));
        EXPECT_EQ(refused.status, 403) << origin;
        EXPECT_EQ(refused.header("Set-Cookie"), "") << origin;
        EXPECT_NE(refused.body.find("Only the show's own page may sign in to it."),
                  std::string::npos);
    }
    EXPECT_EQ(exchange(signInRequest("stage-left-42", "http://" + host)).status, 303);
    // The server itself speaks plain HTTP, but a page reached through an https proxy names that
    // scheme in its Origin.
    EXPECT_EQ(exchange(signInRequest("stage-left-42", "https://" + host)).status, 303);
    quit();
}

// A session pushed out by newer sign-ins takes its open page with it.
TEST_F(WebSecret, APageClosesWhenItsSessionIsPushedOut) {
    startWithSecret();
    auto session = [&] {
        std::string cookie = signIn("stage-left-42").header("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    };
    std::string first = session(), second = session();
    WebSocketClient oldest("127.0.0.2", port), newer("127.0.0.2", port);
    ASSERT_EQ(oldest.open(terminal, host, "http://" + host, first).status, 101);
    ASSERT_EQ(newer.open(terminal, host, "http://" + host, second).status, 101);
    ASSERT_TRUE(oldest.nextMessage(terminal));
    for (int i = 0; i < 7; ++i) session();  // 9 sessions of one address: its first is pushed out
    EXPECT_TRUE(oldest.closedByServer(terminal));
    EXPECT_EQ(exchange(getRequest("/", host, "Cookie: " + first + "\r\n")).status, 401);
    newer.sendCommand("slot 2");
    EXPECT_TRUE(newer.messageWith(terminal, [](const std::string& m) {
        return m.find("\"active\":[2,\"wave\"]") != std::string::npos;
    }));
    quit();
}

TEST_F(WebSecret, CanComeFromAFile) {
    // The secret ends before the CR LF; neither the line end nor the second line belongs to it.
    terminal.writeFile("web.key", "from-a-file-99\r\nanything after the first line\n");
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", word, "/WEBSECRET=web.key"})) << terminal.screenDump();
    EXPECT_EQ(signIn("from-a-file-99").status, 303);
    // %0A is a line feed in form encoding. The right secret with one added is refused, so what is
    // posted is not trimmed the way the file's line is.
    EXPECT_EQ(signIn("from-a-file-99%0A").status, 403);
    quit();
}

TEST(WebAddress, ThatCannotBeServedIsSaidAtStart) {
    uint16_t port = freePort();
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    // Holds the port on the same address the program will ask for, so that its own bind must fail.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    VlxiTerminal terminal;
    // Uses start and not startVlxi, since the program is expected to end before it shows its
    // screen.
    terminal.start({"/SIM", "/WEB=" + std::to_string(port)});
    auto status = terminal.waitForExit();
    // Closed before the first assertion that could leave the test early, so the socket is released
    // either way.
    close(taken);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(
        terminal.output().find("cannot serve the web page on 127.0.0.1:" + std::to_string(port)),
        std::string::npos)
        << terminal.output();
    EXPECT_FALSE(terminal.altScreen());
}
}  // namespace

// Alt+W lists the signed-in pages and ends one by its digit; P shows a one-time sign-in link, as
// text and as a QR code, that signs a phone in once and never again.
TEST_F(WebSecret, TheConsoleListsAndEndsSessionsAndPairsAPhone) {
    startWithSecret();
    std::string cookie = signIn("stage-left-42").header("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));
    WebSocketClient page("127.0.0.2", port);
    ASSERT_EQ(page.open(terminal, host, "http://" + host, cookie).status, 101);
    ASSERT_TRUE(page.nextMessage(terminal));
    terminal.pump(std::chrono::milliseconds(1200));  // the list is published once a second
    terminal.send(keys::alt('w'));
    ASSERT_TRUE(terminal.waitForText(35, 6, "Signed-in pages")) << terminal.screenDump();
    EXPECT_TRUE(terminal.waitForText(35, 7, "1 127.0.0.1")) << terminal.screenDump();
    EXPECT_TRUE(terminal.waitFor([&] {
        return terminal.text(35, 7, 46).find("1 open") != std::string::npos;
    })) << terminal.screenDump();
    terminal.send("p");
    std::string prefix = "http://" + host + "/pair?t=";
    ASSERT_TRUE(terminal.waitForText(1, 24, prefix)) << terminal.screenDump();
    std::string link = terminal.text(1, 24, 80);
    link = link.substr(0, link.find(' '));
    std::string target = link.substr(std::string("http://").size() + host.size());
    // A finder pattern's last row, drawn in half blocks: the code is on the screen.
    EXPECT_NE(terminal.screenDump().find("\u2588 \u2588\u2584\u2584\u2584\u2588 \u2588"),
              std::string::npos)
        << "no QR code: " << terminal.screenDump();
    HttpReply paired = exchange(getRequest(target, host));
    EXPECT_EQ(paired.status, 303);
    std::string phone = paired.header("Set-Cookie");
    EXPECT_EQ(phone.rfind("vlxi_session=", 0), 0u) << phone;
    EXPECT_EQ(
        exchange(getRequest("/", host, "Cookie: " + phone.substr(0, phone.find(';')) + "\r\n"))
            .status,
        200);
    EXPECT_EQ(exchange(getRequest(target, host)).status, 403) << "a link signs in once";
    terminal.send("x");  // the code goes; the list again, with the phone
    ASSERT_TRUE(terminal.waitForText(35, 6, "Signed-in pages")) << terminal.screenDump();
    terminal.send("1");  // the first session ends, and its page closes
    EXPECT_TRUE(page.closedByServer(terminal));
    EXPECT_EQ(exchange(getRequest("/", host, "Cookie: " + cookie + "\r\n")).status, 401);
    terminal.send(keys::esc);
    EXPECT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit")) << terminal.screenDump();
    quit();
}
