// The show page in a real browser (headless Chromium through puppeteer-core) against the real
// program in a pseudo-terminal: the lamps as the trace has them, touches that play the show as
// its keys do, a second page that sees the same, and the sign-in on an address other machines
// could reach.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser_driver.h"
#include "delaying_proxy.h"
#include "platform/device/chain.h"
#include "tests/support/harness.h"
#include "tests/support/web_client.h"

namespace {
// Three patterns with no all-off step, so a blackout's frames stand out in the trace.
void writeShow(VlxiTerminal& terminal) {
    terminal.writeFile("DEFAULT.VSQ", "3 \r\n1\r\nchase\r\n2\r\nwave\r\n3\r\nbounce\r\n");
    terminal.writeFile("CHASE.VLX", "4 1 128 2 64 4 32 8 16 ");
    terminal.writeFile("WAVE.VLX", "2 3 3 12 12 ");
    terminal.writeFile("BOUNCE.VLX", "3 17 17 34 34 68 68 ");
}

// Root only: this process and all it starts from here on get a network namespace of their own,
// with nothing but a loopback (multicast on).
bool enterPrivateNetwork() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up && ip link set lo multicast on") == 0;
}

BrowserDriver::Pump pumpOf(VlxiTerminal& terminal) {
    return [&terminal](int ms) { terminal.pump(std::chrono::milliseconds(ms)); };
}

bool browserTestsCanRun(std::string& why) {
    if (!std::filesystem::exists(VLXI_BROWSER_DIR "/node_modules/puppeteer-core")) {
        why = "puppeteer-core is not installed: run npm ci in tests/browser";
        return false;
    }
    return true;
}

// The lamp pairs the trace has, one per playback step (unit 1's frame, then unit 2's).
std::vector<std::pair<int, int>> tracedSteps(const std::string& trace) {
    LampChain chain;
    resetChain(chain);
    std::vector<std::pair<int, int>> steps;
    int left = -1;
    for (char byte : trace) {
        ChainFrame frame{};
        if (!feedChain(chain, static_cast<uint8_t>(byte), &frame)) continue;
        if (frame.address == 1) {
            left = frame.lampByte;
        } else if (frame.address == 2 && left >= 0) {
            steps.emplace_back(left, frame.lampByte);
            left = -1;
        }
    }
    return steps;
}

std::vector<std::pair<int, int>> parsePairs(const std::string& text) {
    std::vector<std::pair<int, int>> pairs;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        std::string pair = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t comma = pair.find(',');
        if (comma != std::string::npos)
            pairs.emplace_back(std::stoi(pair.substr(0, comma)), std::stoi(pair.substr(comma + 1)));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return pairs;
}

// Whether `seen` appears in `steps` in order (steps the page skipped are allowed: it gets at
// most about 30 updates a second).
bool inOrderWithin(const std::vector<std::pair<int, int>>& seen,
                   const std::vector<std::pair<int, int>>& steps) {
    size_t next = 0;
    for (const auto& pair : seen) {
        while (next < steps.size() && steps[next] != pair) ++next;
        if (next == steps.size()) return false;
    }
    return true;
}

// Whether the page shows these lamp bytes.
std::string lampsAre(int left, int right) {
    return "document.getElementById('lamps').dataset.left === '" + std::to_string(left) +
           "' && document.getElementById('lamps').dataset.right === '" + std::to_string(right) +
           "'";
}

// What a person reads off the page, as one text.
const char* const pageView = R"(
(() => {
  const lamps = document.getElementById('lamps');
  const rows = Array.from(document.querySelectorAll('#screen .row')).map(r => r.textContent);
  return [lamps.dataset.left, lamps.dataset.right,
          document.querySelectorAll('.lamp.on').length,
          document.getElementById('active').textContent,
          document.getElementById('step').textContent,
          document.getElementById('tempo').textContent,
          !document.body.classList.contains('blackout'),
          document.getElementById('dmx').textContent].join('|') + '\n' + rows.join('\n');
})())";

// Every state the page's link badge shows, kept in window.links as it changes.
const char* const recordLinkStates =
    "window.links = []; new MutationObserver(() => window.links.push("
    "document.getElementById('connection').textContent)).observe(document."
    "getElementById('connection'), { childList: true }); true";

// Every lamp pair the page shows, kept as it changes.
const char* const recordLamps = R"(
(() => {
  window.seenLamps = [];
  const lamps = document.getElementById('lamps');
  const note = () => {
    const pair = lamps.dataset.left + ',' + lamps.dataset.right;
    const lit = document.querySelectorAll('.lamp.on').length;
    const bits = (Number(lamps.dataset.left) | (Number(lamps.dataset.right) << 8)).toString(2);
    const expected = bits.split('').filter(b => b === '1').length;
    if (lit !== expected) window.lampMismatch = pair + ' shows ' + lit + ' lamps lit';
    if (window.seenLamps[window.seenLamps.length - 1] !== pair) window.seenLamps.push(pair);
  };
  new MutationObserver(note).observe(lamps, { attributes: true });
  return true;
})())";

class BrowserShow : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!browserTestsCanRun(why)) GTEST_SKIP() << why;
        writeShow(terminal);
    }
    void startShow(const std::string& address = "127.0.0.1",
                   const std::vector<std::string>& more = {}) {
        port = freePort(SOCK_STREAM, address.c_str());
        url = "http://" + address + ":" + std::to_string(port) + "/";
        std::vector<std::string> words = {"/SIM", "/TRACE=wire.trace",
                                          "/WEB=" + address + ":" + std::to_string(port)};
        words.insert(words.end(), more.begin(), more.end());
        ASSERT_TRUE(startVlxi(terminal, words)) << terminal.screenDump();
        ASSERT_TRUE(terminal.waitForText(40, 3, "chase")) << terminal.screenDump();
        browser = std::make_unique<BrowserDriver>(pumpOf(terminal));
        ASSERT_TRUE(browser->ready()) << browser->startError();
    }
    void openPage(const std::string& name, bool fresh = false) {
        DriverReply opened = browser->open(name, url, 390, 844, fresh);
        ASSERT_TRUE(opened.ok) << opened.value;
        ASSERT_EQ(opened.value, "200");
        ASSERT_TRUE(
            browser->waitFor(name, "document.getElementById('lamps').dataset.left !== undefined")
                .ok)
            << "the page never showed lamps";
    }
    void quit() {
        browser.reset();
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_EQ(status->code, 0);
    }
    // Ends the show; false when it left no trace, else its lamp steps as the port saw them.
    bool quitForSteps(std::vector<std::pair<int, int>>& steps) {
        quit();
        auto trace = terminal.readFile("wire.trace");
        if (!trace) return false;
        steps = tracedSteps(*trace);
        return true;
    }
    // The last window title the program set.
    std::string windowTitle() const {
        const std::string& out = terminal.output();
        size_t at = out.rfind("\x1b]2;");
        if (at == std::string::npos) return "";
        size_t end = out.find('\x07', at);
        return out.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    }
    void TearDown() override {
        unsetenv("VLXI_WEB_SECRET");
        unsetenv("VLXI_OLAD_PORT");
    }

    VlxiTerminal terminal;
    std::unique_ptr<BrowserDriver> browser;
    uint16_t port = 0;
    std::string url;
};

TEST_F(BrowserShow, TheLampsChangeAsTheTraceSays) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(browser->eval("phone", recordLamps).ok);
    ASSERT_TRUE(browser->waitFor("phone", "window.seenLamps.length >= 12").ok)
        << browser->text("phone", "window.seenLamps.join(';')");
    std::string seen = browser->text("phone", "window.seenLamps.join(';')");
    EXPECT_EQ(browser->text("phone", "String(window.lampMismatch || '')"), "");
    std::vector<std::pair<int, int>> steps;
    ASSERT_TRUE(quitForSteps(steps)) << "the show left no trace";
    std::vector<std::pair<int, int>> shown = parsePairs(seen);
    ASSERT_GE(shown.size(), 12u);
    EXPECT_TRUE(inOrderWithin(shown, steps)) << "page: " << seen;
    const std::vector<std::pair<int, int>> chase = {{1, 128}, {2, 64}, {4, 32}, {8, 16}};
    for (const auto& pair : shown)
        EXPECT_NE(std::find(chase.begin(), chase.end(), pair), chase.end())
            << pair.first << "," << pair.second << " is no step of the pattern playing";
}

TEST_F(BrowserShow, ATouchPlaysSlotThreeOnTheConsole) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='3']").ok);
    EXPECT_TRUE(terminal.waitForText(40, 3, "bounce")) << terminal.screenDump();
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 5) == 15; }))
        << "the slot cursor stands on slot 3\n"
        << terminal.screenDump();
    EXPECT_TRUE(
        browser->waitFor("phone", "document.getElementById('active').textContent === '3 bounce'")
            .ok);
    EXPECT_TRUE(
        browser
            ->waitFor(
                "phone",
                "document.querySelector(\".slot[data-slot='3']\").classList.contains('active')")
            .ok);
    // F1 to F10 carry the names the console's help panel gives them.
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    EXPECT_EQ(browser->text("phone",
                            "Array.from(document.querySelectorAll('#fkeys button')).map(b => "
                            "b.textContent).join('|')"),
              "F1 Both Up|F2 Invert dir|F3 Invert dir L|F4 Invert dir R|F5 Swap L|F6 Swap R|"
              "F7 Swap L-R|F8 Negative|F9 Scroll L|F10 Scroll R");
    // The console on the page is the terminal's.
    EXPECT_TRUE(
        browser
            ->waitFor("phone",
                      "document.querySelectorAll('#screen .row')[2].textContent.includes('bounce')")
            .ok);
    quit();
}

TEST_F(BrowserShow, EightTapsHalfASecondApartAreOneHundredTwentyBeatsPerMinute) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    DriverReply tapped = browser->tap("phone", "#tap", 8, 500);
    ASSERT_TRUE(tapped.ok) << tapped.value;
    ASSERT_TRUE(
        browser->waitFor("phone", "/BPM/.test(document.getElementById('tempo').textContent)").ok)
        << browser->text("phone", "document.getElementById('tempo').textContent");
    double onPage =
        std::atof(browser->text("phone", "document.getElementById('tempo').textContent").c_str());
    EXPECT_NEAR(onPage, 120.0, 2.4);
    EXPECT_TRUE(terminal.waitFor([&] { return windowTitle().find("BPM") != std::string::npos; }))
        << windowTitle();
    std::string title = windowTitle();
    size_t bpm = title.find(" BPM");
    ASSERT_NE(bpm, std::string::npos) << title;
    size_t number = title.find_last_not_of("0123456789.", bpm - 1);
    double inTitle = std::atof(title.substr(number + 1, bpm - number - 1).c_str());
    EXPECT_NEAR(inTitle, 120.0, 2.4) << title;
    // The tempo keys are named by what is heard: "x2 tempo" plays twice as fast (half the step
    // time on the console's Delay panel), "1/2 tempo" half as fast.
    int period = std::atoi(terminal.text(52, 3, 4).c_str());
    EXPECT_NEAR(period, 500, 12) << terminal.screenDump();
    const char* const byLabel =
        "Array.from(document.querySelectorAll('#live button')).find(b => b.textContent === '%s')";
    auto labelled = [&](const char* label) {
        char expression[256];
        std::snprintf(expression, sizeof expression, byLabel, label);
        return browser->eval("phone",
                             "window.pressMe && window.pressMe.removeAttribute('id'), "
                             "window.pressMe = " +
                                 std::string(expression) +
                                 ", window.pressMe.id = 'press-me', true");
    };
    ASSERT_TRUE(labelled("\u00d72 tempo").ok);
    ASSERT_TRUE(browser->tap("phone", "#press-me").ok);
    EXPECT_TRUE(terminal.waitFor([&] {
        return std::abs(std::atoi(terminal.text(52, 3, 4).c_str()) - period / 2) <= 2;
    })) << terminal.screenDump();
    EXPECT_TRUE(browser
                    ->waitFor("phone",
                              "Math.abs(parseFloat(document.getElementById('tempo')"
                              ".textContent) - 2 * " +
                                  std::to_string(onPage) + ") < 1")
                    .ok)
        << browser->text("phone", "document.getElementById('tempo').textContent");
    ASSERT_TRUE(labelled("\u00bd tempo").ok);
    ASSERT_TRUE(browser->tap("phone", "#press-me").ok);
    ASSERT_TRUE(browser->tap("phone", "#press-me").ok);
    EXPECT_TRUE(terminal.waitFor([&] {
        return std::abs(std::atoi(terminal.text(52, 3, 4).c_str()) - period * 2) <= 4;
    })) << terminal.screenDump();
    quit();
}

// Every command the page sends, without the clock it carries (and not its pings, which measure
// the link).
const char* const recordSent = R"(
(() => {
  window.sent = [];
  window.stamped = 0;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (/^ping /.test(data)) return send.call(this, data);
    if (/^@\d+ /.test(data)) window.stamped++;
    window.sent.push(String(data).replace(/^@\d+ /, ''));
    return send.call(this, data);
  };
  return true;
})())";

// On a phone held upright, with a real touch screen: a swipe that starts on a control scrolls
// or does nothing, a touch that stays put plays it, TAP plays the moment the finger comes down,
// and the Keys panel leaves the on-screen keyboard closed until the field is touched.
TEST_F(BrowserShow, ASwipeThatStartsOnAControlDoesNothing) {
    startShow();
    DriverReply opened = browser->open("phone", url, 360, 740);
    ASSERT_TRUE(opened.ok) << opened.value;
    ASSERT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok);
    ASSERT_TRUE(browser->eval("phone", recordSent).ok);
    const char* const sent = "window.sent.join('|')";
    struct Swipe {
        const char* tab;
        const char* selector;
        int dx, dy;
    };
    const Swipe swipes[] = {
        {"play", "#slots .slot[data-slot='3']", 0, -150},
        {"play", "#slots .slot[data-slot='7']", 0, 150},
        {"play", "#blackout-button", 0, 160},
        {"play", "#slots .slot[data-slot='2']", 120, 0},
        {"live", "[data-command='halve']", 0, -200},
        {"live", "[data-command='rate 52']", 0, -200},
        {"live", "#fkeys [data-command='key F8']", 0, 150},
        {"keys", "#keypad [data-command='key Esc']", 0, -150},
        {"play", "#tabs [data-tab='live']", 0, -200},
    };
    // A touch while a scroll still flings only stops it, as on every phone: the tab is touched
    // again until it shows.
    auto showTab = [&](const std::string& tab) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!browser->tap("phone", "#tabs [data-tab='" + tab + "']").ok) return false;
            if (browser->waitFor("phone", "document.body.dataset.tab === '" + tab + "'", 500).ok)
                return true;
        }
        return false;
    };
    for (const Swipe& swipe : swipes) {
        ASSERT_TRUE(showTab(swipe.tab));
        DriverReply swiped = browser->swipe("phone", swipe.selector, swipe.dx, swipe.dy);
        ASSERT_TRUE(swiped.ok) << swiped.value;
        terminal.pump(std::chrono::milliseconds(150));
        EXPECT_EQ(browser->text("phone", sent), "") << "a swipe from " << swipe.selector;
        EXPECT_EQ(browser->text("phone", "document.body.dataset.tab"), swipe.tab)
            << "a swipe from " << swipe.selector;
    }
    EXPECT_EQ(browser->text("phone", "String(document.body.classList.contains('blackout'))"),
              "false");
    EXPECT_TRUE(terminal.waitForText(40, 3, "chase"))
        << "nothing played: " << terminal.screenDump();
    // The same controls touched and let go where they were pressed do act.
    ASSERT_TRUE(showTab("play"));
    terminal.pump(std::chrono::milliseconds(1000));  // the last swipe's scroll comes to rest
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='3']").ok);
    EXPECT_TRUE(browser->waitFor("phone", "window.sent.join('|') === 'slot 3'").ok)
        << browser->text("phone", sent);
    EXPECT_TRUE(terminal.waitForText(40, 3, "bounce")) << terminal.screenDump();
    // TAP: sent while the finger is still down.
    ASSERT_TRUE(browser->eval("phone", "window.sent = []").ok);
    ASSERT_TRUE(browser->touchStart("phone", "#tap").ok);
    EXPECT_TRUE(browser->waitFor("phone", "window.sent.join('|') === 'tap'", 2000).ok)
        << browser->text("phone", sent);
    ASSERT_TRUE(browser->touchEnd("phone").ok);
    EXPECT_EQ(browser->text("phone", sent), "tap") << "one touch, one tap";
    // Keys: no on-screen keyboard until the field is asked for.
    ASSERT_TRUE(showTab("keys"));
    EXPECT_EQ(browser->text("phone", "document.activeElement.id"), "");
    ASSERT_TRUE(browser->tap("phone", "#typing").ok);
    EXPECT_EQ(browser->text("phone", "document.activeElement.id"), "typing");
    quit();
}

// What the show is doing besides the lamps: the DMX link's state in words, a beat that flashes
// with the steps, the timer rate and the random share marked, and in manual mode the lamps on the
// page switched by touch, as the lamp keys switch them (the trace has them).
TEST_F(BrowserShow, TheLiveStateIsOnThePageAndManualLampsSwitchByTouch) {
    const bool privateNetwork = enterPrivateNetwork();
    setenv("VLXI_OLAD_PORT", std::to_string(freePort()).c_str(), 1);  // no olad there
    startShow("127.0.0.1", {"/OLA=3"});
    openPage("phone");
    EXPECT_TRUE(browser
                    ->waitFor("phone",
                              "document.getElementById('dmx').textContent === "
                              "'DMX 3 waiting for olad'")
                    .ok)
        << browser->text("phone", "document.getElementById('dmx').textContent");
    ASSERT_TRUE(browser
                    ->eval("phone",
                           "window.beats = 0; new MutationObserver(() => { if (document."
                           "getElementById('beat').classList.contains('flash')) window.beats++; })"
                           ".observe(document.getElementById('beat'), { attributes: true }); true")
                    .ok);
    EXPECT_TRUE(browser->waitFor("phone", "window.beats >= 3").ok) << "the beat flashes";

    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    const char* const marked =
        "Array.from(document.querySelectorAll('#rates .on, #shares .on'), b => "
        "b.dataset.command).join('|') + ' ' + document.getElementById('rate').textContent + ' ' + "
        "document.getElementById('share').textContent";
    EXPECT_TRUE(
        browser->waitFor("phone", std::string(marked) + " === 'rate 4|random 3 \u00d74 '").ok)
        << "the start's rate and share: " << browser->text("phone", marked);
    ASSERT_TRUE(browser->tap("phone", "#rates [data-command='rate 52']").ok);
    EXPECT_TRUE(
        browser->waitFor("phone", std::string(marked) + " === 'rate 52|random 3 \u00d752 '").ok)
        << browser->text("phone", marked);
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='play']").ok);
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='19']").ok);
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    ASSERT_TRUE(browser->tap("phone", "#shares [data-command='random 8']").ok);
    EXPECT_TRUE(
        browser
            ->waitFor("phone", std::string(marked) + " === 'rate 52|random 8 \u00d752 random 8/10'")
            .ok)
        << browser->text("phone", marked);

    // Manual mode: lamp 1 (the left group's first) and lamp 10 (the right group's second).
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='play']").ok);
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='20']").ok);
    ASSERT_TRUE(browser->waitFor("phone", "document.body.classList.contains('manual')").ok);
    ASSERT_TRUE(browser->waitFor("phone", lampsAre(0, 0)).ok);
    ASSERT_TRUE(browser->tap("phone", ".lamp[data-lamp='1']").ok);
    ASSERT_TRUE(browser->tap("phone", ".lamp[data-lamp='10']").ok);
    EXPECT_TRUE(browser->waitFor("phone", lampsAre(1, 2)).ok) << browser->text("phone", pageView);
    EXPECT_EQ(browser->text("phone", "String(document.querySelectorAll('.lamp.on').length)"), "2");
    // Out of manual mode (where the keys are lamp keys) before the show is ended.
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='1']").ok);
    ASSERT_TRUE(browser->waitFor("phone", "!document.body.classList.contains('manual')").ok);

    // Link on and led by taps (in a network namespace of the test's own, so that its multicast
    // never leaves): the page shows the session's tempo and no timer rate, which plays nothing
    // then, and the whole Link status fits a phone's width beside the DMX state.
    if (privateNetwork) {
        const char* const session = "document.getElementById('session').textContent";
        terminal.type("\x1bl");
        EXPECT_TRUE(browser->waitFor("phone", std::string(session) + " === 'Link, 0 peers'").ok)
            << browser->text("phone", session);
        ASSERT_TRUE(browser->tap("phone", "#tap", 3, 500).ok);
        const char* const plays =
            "document.getElementById('tempo').title + ' ' + "
            "/^1[0-4][0-9]\\.[0-9] BPM$/.test(document.getElementById('tempo').textContent) + ' ' "
            "+ "
            "document.getElementById('rate').textContent + '|' + "
            "Array.from(document.querySelectorAll('#rates .on'), b => b.dataset.command).join()";
        EXPECT_TRUE(
            browser->waitFor("phone", std::string(plays) + " === \"Link session's tempo true |\"")
                .ok)
            << browser->text("phone", plays);
        const char* const whole =
            "['tempo', 'session'].map(id => { const e = document.getElementById(id), "
            "line = e.parentElement.getBoundingClientRect(), box = e.getBoundingClientRect(); "
            "return id + (e.scrollWidth <= e.clientWidth && box.left >= line.left && "
            "box.right <= line.right ? ' whole' : ' cut'); }).join(', ')";
        EXPECT_EQ(browser->text("phone", whole), "tempo whole, session whole")
            << browser->text("phone", "document.getElementById('status').innerText");
        terminal.type("\x1bl");  // Link off: the session's tempo plays on as a tapped one
        EXPECT_TRUE(browser->waitFor("phone", std::string(plays) + " === 'Tapped tempo true |'").ok)
            << browser->text("phone", plays);
    }
    std::vector<std::pair<int, int>> steps;
    ASSERT_TRUE(quitForSteps(steps)) << "the show left no trace";
    EXPECT_NE(std::find(steps.begin(), steps.end(), std::pair{1, 2}), steps.end())
        << "lamps 1 and 10 lit on the port";
}

// A stalled show (stopped as a dead Wi-Fi leaves it, with the connection open): the page says
// it is lost within about three seconds, dims and disables its controls, and a blackout pressed
// before it knew is not played when the show runs again; then the page is live again by itself.
TEST_F(BrowserShow, AStalledShowIsLostAtOnceAndAPressMeanwhileIsNotPlayed) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(browser->eval("phone", recordSent).ok);
    const char* const link = "document.getElementById('connection').textContent";
    ASSERT_TRUE(browser->waitFor("phone", std::string(link) + " === 'live'").ok);
    terminal.pump(std::chrono::milliseconds(700));  // a heartbeat: the page knows the show's clock
    ASSERT_EQ(kill(terminal.pid(), SIGSTOP), 0);
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(browser->tap("phone", "#blackout-button").ok);
    EXPECT_EQ(browser->text("phone", "window.sent.join('|') + ' ' + window.stamped"),
              "blackout 1 1")
        << "sent, with the show's clock, while the page did not know yet";
    int sinceStop = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - stopped)
                                         .count());
    DriverReply lost =
        browser->waitFor("phone", std::string(link) + " === 'lost'", std::max(0, 3500 - sinceStop));
    EXPECT_TRUE(lost.ok) << "still " << browser->text("phone", link);
    ASSERT_TRUE(browser->waitFor("phone", std::string(link) + " === 'lost'").ok);
    EXPECT_EQ(browser->text("phone",
                            "[document.body.classList.contains('offline'), "
                            "!document.getElementById('banner').hidden, "
                            "/lost/.test(document.getElementById('banner').textContent), "
                            "document.getElementById('tap').disabled, "
                            "document.getElementById('blackout-button').disabled, "
                            "document.querySelector('.slot').disabled, "
                            "getComputedStyle(document.getElementById('lamps')).opacity < 0.5]"
                            ".join(' ')"),
              "true true true true true true true");
    ASSERT_TRUE(browser->tap("phone", "#blackout-button").ok);
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='2']").ok);
    EXPECT_EQ(browser->text("phone", "window.sent.join('|')"), "blackout 1")
        << "nothing is sent while the link is lost";
    while (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(4))
        terminal.pump(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(terminal.pid(), SIGCONT), 0);
    EXPECT_TRUE(browser->waitFor("phone", std::string(link) + " === 'live'").ok)
        << browser->text("phone", link);
    EXPECT_EQ(browser->text("phone",
                            "String(document.getElementById('banner').hidden && "
                            "!document.getElementById('tap').disabled)"),
              "true");
    ASSERT_TRUE(browser->eval("phone", recordLamps).ok);
    ASSERT_TRUE(browser->waitFor("phone", "window.seenLamps.length >= 6").ok);
    EXPECT_EQ(browser->text("phone", "String(document.body.classList.contains('blackout'))"),
              "false");
    EXPECT_TRUE(terminal.waitForText(40, 3, "chase"))
        << "the slot touched while lost is not played";
    // A show standing still (a step every 5.4 s at x1 and the longest delay) still speaks: the
    // page stays live.
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    ASSERT_TRUE(browser->tap("phone", "#rates [data-command='rate 1']").ok);
    ASSERT_TRUE(browser->tap("phone", "[data-command='delay/up']", 12, 30).ok);
    EXPECT_TRUE(terminal.waitForText(52, 3, "5438")) << terminal.screenDump();
    ASSERT_TRUE(browser->eval("phone", recordLinkStates).ok);
    terminal.pump(std::chrono::milliseconds(3500));
    EXPECT_EQ(browser->text("phone",
                            "window.links.join('|') + document.getElementById('connection')"
                            ".textContent"),
              "live");
    std::vector<std::pair<int, int>> steps;
    ASSERT_TRUE(quitForSteps(steps)) << "the show left no trace";
    ASSERT_GE(steps.size(), 12u);
    EXPECT_EQ(std::find(steps.begin(), steps.end(), std::pair{0, 0}), steps.end())
        << "the late blackout reached the port";
}

// A slot pressed on the page while the console waits in a prompt is refused, not kept for later,
// and the page says so for a few seconds with what the console asks; blackout acts in the prompt
// all the same. Once the console is back in its loop a slot press plays with no sign, and an empty
// slot is not sent at all (the console would hold a message until a key there): the page says so.
TEST_F(BrowserShow, APressThatCannotPlayNowIsSignedOnThePage) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok);
    const std::string signShown = "!document.getElementById('sign').hidden";
    const std::string sign =
        "document.querySelector('#sign .text').textContent + '|' + "
        "document.querySelector('#sign .why').textContent";
    terminal.send("r");  // Rename: the console waits for a name
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(24) == "Pattern name:"; }))
        << terminal.screenDump();
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='3']").ok);
    EXPECT_TRUE(browser->waitFor("phone", signShown, 3000).ok) << "no sign of the refusal";
    // What the console asks comes with the show's next update, which may follow the refusal.
    const std::string refused =
        "Not now: the console is waiting (a prompt, a message, the editor or Alt+S)|"
        "Pattern name:";
    EXPECT_TRUE(browser->waitFor("phone", sign + " === '" + refused + "'", 3000).ok)
        << browser->text("phone", sign);
    ASSERT_TRUE(browser->tap("phone", "#blackout-button").ok);
    EXPECT_TRUE(browser->waitFor("phone", "document.body.classList.contains('blackout')").ok)
        << "blackout acts while the prompt waits";
    EXPECT_TRUE(browser->waitFor("phone", "!(" + signShown + ")", 8000).ok)
        << "the sign goes by itself";
    terminal.type("chase\r");
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(24).empty(); }))
        << terminal.screenDump();
    terminal.pump(std::chrono::milliseconds(500));
    EXPECT_TRUE(terminal.waitForText(40, 3, "chase")) << "the refused slot was played later\n"
                                                      << terminal.screenDump();
    EXPECT_TRUE(
        browser->waitFor("phone", "document.getElementById('active').textContent === '1 chase'").ok)
        << browser->text("phone", "document.getElementById('active').textContent");
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='2']").ok);
    EXPECT_TRUE(terminal.waitForText(40, 3, "wave")) << terminal.screenDump();
    EXPECT_TRUE(
        browser->waitFor("phone", "document.getElementById('active').textContent === '2 wave'").ok);
    EXPECT_EQ(browser->text("phone", "String(" + signShown + ")"), "false");

    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='8']").ok);
    EXPECT_TRUE(browser->waitFor("phone", signShown, 3000).ok);
    EXPECT_EQ(browser->text("phone", sign), "Slot 8 is empty: nothing to play|");
    terminal.pump(std::chrono::milliseconds(300));
    EXPECT_EQ(terminal.trimmedRow(24), "") << "the console holds no message";
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='3']").ok);
    EXPECT_TRUE(terminal.waitForText(40, 3, "bounce")) << terminal.screenDump();
    quit();
}

// Killed and started again after a while, the show is live on the page within a second or two:
// the page tries again at least once a second however long the show was gone.
TEST_F(BrowserShow, APageIsLiveSoonAfterTheShowStartsAgain) {
    startShow();
    openPage("phone");
    const std::string live = "document.getElementById('connection').textContent === 'live'";
    ASSERT_TRUE(browser->waitFor("phone", live).ok);
    ASSERT_TRUE(browser
                    ->eval("phone",
                           "window.attempts = []; const Real = window.WebSocket; "
                           "window.WebSocket = function (url) { window.attempts.push("
                           "performance.now()); return new Real(url); }; "
                           "Object.assign(window.WebSocket, { OPEN: Real.OPEN }); true")
                    .ok);
    ASSERT_EQ(kill(terminal.pid(), SIGKILL), 0);
    ASSERT_TRUE(terminal.waitForExit());
    std::this_thread::sleep_for(std::chrono::seconds(9));  // the show is gone: nothing to read
    EXPECT_EQ(browser->text("phone", "document.getElementById('connection').textContent"), "lost");
    ASSERT_GE(std::stoi(browser->text("phone", "String(window.attempts.length)")), 2);
    VlxiTerminal again;
    writeShow(again);
    ASSERT_TRUE(startVlxi(again, {"/SIM", "/WEB=127.0.0.1:" + std::to_string(port)}))
        << again.screenDump();
    bool backLive = false;
    for (int i = 0; i < 100 && !backLive; ++i) {
        again.pump(std::chrono::milliseconds(50));
        backLive = browser->text("phone", "String(" + live + ")") == "true";
    }
    EXPECT_TRUE(backLive) << browser->text("phone",
                                           "document.getElementById('connection').textContent");
    EXPECT_LE(std::stoi(browser->text("phone",
                                      "String(Math.round(Math.max(...window.attempts.slice(1)"
                                      ".map((t, i) => t - window.attempts[i]))))")),
              1500)
        << "attempts at " << browser->text("phone", "window.attempts.map(Math.round).join(' ')");
    browser.reset();
    auto status = quitVlxi(again);
    ASSERT_TRUE(status) << again.screenDump();
}

// Behind a slow link (a delaying proxy of the test's own, so the show wants its secret: the page
// reaches it under another port), at round trips of 0.2 to 1.6 s, evenly split or all one way: the
// badge shows the round trip and warns from 0.6 s, before any press can come too late; a press
// either plays or the page says it was not played, never silence under "live". Presses play
// whenever their way to the show is under a second (the show's clock is reckoned at the middle of
// the quickest round trip), also at 1.6 s all on the way back. Then the show starts again: the
// page, whose session the new show does not know, shows its sign-in form within 3 s.
TEST_F(BrowserShow, BehindASlowLinkAPressPlaysOrThePageSaysItDidNot) {
    setenv("VLXI_WEB_SECRET", "front-of-house-7", 1);
    startShow();
    DelayingProxy proxy(port);
    ASSERT_NE(proxy.port(), 0);
    std::string slowUrl = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
    DriverReply opened = browser->open("phone", slowUrl, 390, 844, true);
    ASSERT_TRUE(opened.ok) << opened.value;
    ASSERT_EQ(opened.value, "401");
    EXPECT_EQ(browser->text("phone",
                            "document.getElementById('secret').autocomplete + ' ' + "
                            "document.querySelector('[autocomplete=username]').name"),
              "current-password user")
        << "a password manager may keep and offer the secret";
    ASSERT_TRUE(browser->type("phone", "#secret", "front-of-house-7").ok);
    ASSERT_TRUE(browser->click("phone", "button[type=submit]").ok);
    const std::string badge =
        "document.getElementById('connection').textContent + ' ' + "
        "document.getElementById('trip').textContent";
    ASSERT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok);
    ASSERT_TRUE(
        browser->waitFor("phone", "/ms$/.test(document.getElementById('trip').textContent)").ok)
        << "the round trip on the badge: " << browser->text("phone", badge);
    ASSERT_TRUE(browser->eval("phone", recordLinkStates).ok);
    struct Row {
        int toShowMs, toPageMs;
        bool plays;
    };
    // Ordered so that the delay towards the page never rises by more than 0.8 s at once (the
    // page would rightly take a longer silence for a lost link).
    const Row rows[] = {{100, 100, true}, {450, 450, true}, {550, 550, true}, {800, 800, true},
                        {0, 1600, true},  {1100, 0, false}, {1600, 0, false}};
    const char* const names[] = {"", "", "wave", "bounce"};
    int shown = 1;
    // The phone's buzz for each answer: one way for played, another for not played.
    ASSERT_TRUE(browser
                    ->eval("phone",
                           "window.buzzes = []; navigator.vibrate = (p) => "
                           "(window.buzzes.push(JSON.stringify(p)), true); true")
                    .ok);
    std::string buzzes;
    for (const Row& row : rows) {
        std::string what = std::to_string(row.toShowMs) + " ms to the show, " +
                           std::to_string(row.toPageMs) + " ms back";
        proxy.setDelays(row.toShowMs, row.toPageMs);
        int slot = shown == 2 ? 3 : 2;
        ASSERT_TRUE(browser->eval("phone", "document.getElementById('sign').hidden = true").ok);
        ASSERT_TRUE(
            browser->tap("phone", "#slots .slot[data-slot='" + std::to_string(slot) + "']").ok);
        std::string notPlayed = "Not played: slot " + std::to_string(slot);
        bool played = false, told = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (!played && !told && std::chrono::steady_clock::now() < until) {
            terminal.pump(std::chrono::milliseconds(20));
            played = terminal.text(40, 3, 6).find(names[slot]) != std::string::npos;
            told = browser->text("phone",
                                 "String(!document.getElementById('sign').hidden && "
                                 "document.querySelector('#sign .text').textContent)") == notPlayed;
        }
        EXPECT_TRUE(played || told) << what << ": silence";
        EXPECT_EQ(played, row.plays) << what;
        if (told) {
            EXPECT_NE(browser->text("phone", "document.querySelector('#sign .why').textContent")
                          .find("too late"),
                      std::string::npos)
                << what;
            terminal.pump(std::chrono::milliseconds(200));
            EXPECT_EQ(terminal.text(40, 3, 6).find(names[slot]), std::string::npos)
                << what << ": said not played, and played";
        }
        if (played) shown = slot;
        buzzes += std::string(buzzes.empty() ? "" : "|") + (played ? "25" : "[70,60,70,60,70]");
        // The badge shows the trip (within a fifth, and 60 ms for the quickest), a warning from
        // 0.6 s on.
        int trip = row.toShowMs + row.toPageMs;
        std::string expected = trip >= 600 ? "slow" : "live";
        std::string tripMs =
            "(t => t.endsWith(' s') ? parseFloat(t) * 1000 : parseFloat(t))"
            "(document.getElementById('trip').textContent)";
        EXPECT_TRUE(browser
                        ->waitFor("phone",
                                  "document.getElementById('connection').textContent === '" +
                                      expected + "' && Math.abs(" + tripMs + " - " +
                                      std::to_string(trip) +
                                      ") <= " + std::to_string(std::max(60, trip / 5)),
                                  4000)
                        .ok)
            << what << ": " << browser->text("phone", badge);
    }
    EXPECT_EQ(browser->text("phone",
                            "window.links.filter(l => l !== 'live' && l !== 'slow')"
                            ".join('|')"),
              "")
        << "never lost under a slow link";
    EXPECT_EQ(browser->text("phone", "window.buzzes.join('|')"), buzzes);

    // The show starts again: the new one does not know the page's session.
    proxy.setDelays(0, 0);
    ASSERT_EQ(kill(terminal.pid(), SIGKILL), 0);
    ASSERT_TRUE(terminal.waitForExit());
    VlxiTerminal again;
    writeShow(again);
    ASSERT_TRUE(startVlxi(again, {"/SIM", "/WEB=127.0.0.1:" + std::to_string(port)}))
        << again.screenDump();
    ASSERT_TRUE(again.waitForText(40, 3, "chase")) << again.screenDump();
    auto started = std::chrono::steady_clock::now();
    bool signIn = false;
    while (!signIn && std::chrono::steady_clock::now() - started < std::chrono::seconds(6)) {
        again.pump(std::chrono::milliseconds(50));
        signIn = browser->text("phone",
                               "String(!!document.querySelector('form[action=\"/login\"] "
                               "#secret'))") == "true";
    }
    ASSERT_TRUE(signIn) << "still " << browser->text("phone", badge);
    EXPECT_LE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
        << "the sign-in form within 3 s of the show's start";
    ASSERT_TRUE(browser->type("phone", "#secret", "front-of-house-7").ok);
    ASSERT_TRUE(browser->click("phone", "button[type=submit]").ok);
    EXPECT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok);
    browser.reset();
    auto status = quitVlxi(again);
    ASSERT_TRUE(status) << again.screenDump();
}

// The seventeenth page is told why it is turned away, and comes in by itself when a place is free.
TEST_F(BrowserShow, TheSeventeenthPageIsToldWhyItIsTurnedAway) {
    startShow();
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::vector<std::unique_ptr<WebSocketClient>> pages;
    // Another client's pages (from 127.0.0.2: one address may hold only so many connections).
    for (int i = 0; i < 16; ++i) {
        pages.push_back(std::make_unique<WebSocketClient>("127.0.0.1", port, 0, "127.0.0.2"));
        ASSERT_EQ(pages.back()->open(terminal, host, "http://" + host).status, 101) << i;
    }
    DriverReply opened = browser->open("phone", url, 390, 844);
    ASSERT_TRUE(opened.ok) << opened.value;
    // Both at once: a retry that does not open in time says "connecting" on both meanwhile.
    EXPECT_TRUE(browser
                    ->waitFor("phone",
                              "document.getElementById('banner').textContent."
                              "startsWith('Too many pages are watching this show; "
                              "close one and reload.') && "
                              "document.getElementById('connection').textContent === 'refused'",
                              20000)
                    .ok)
        << browser->text("phone",
                         "document.getElementById('banner').textContent + '|' + "
                         "document.getElementById('connection').textContent");
    pages.pop_back();
    EXPECT_TRUE(browser
                    ->waitFor("phone",
                              "document.getElementById('connection').textContent === 'live'", 30000)
                    .ok);
    quit();
}

TEST_F(BrowserShow, BlackoutSendsAllOffFramesAndBack) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    ASSERT_TRUE(browser->tap("phone", "#blackout-button").ok);
    ASSERT_TRUE(browser->waitFor("phone", "document.body.classList.contains('blackout')").ok);
    ASSERT_TRUE(browser->waitFor("phone", lampsAre(0, 0)).ok);
    ASSERT_TRUE(browser->eval("phone", recordLamps).ok);
    // A few steps in blackout, then back (after the second in which a press is a bounce).
    terminal.pump(std::chrono::milliseconds(1100));
    ASSERT_TRUE(browser->tap("phone", "#blackout-button").ok);
    ASSERT_TRUE(browser->waitFor("phone", "!document.body.classList.contains('blackout')").ok);
    ASSERT_TRUE(browser->waitFor("phone", "window.seenLamps.some(p => p !== '0,0')").ok);
    std::vector<std::pair<int, int>> steps;
    ASSERT_TRUE(quitForSteps(steps)) << "the show left no trace";
    auto firstOff = std::find(steps.begin(), steps.end(), std::pair{0, 0});
    ASSERT_NE(firstOff, steps.end()) << "no all-off frames in the trace";
    auto lastOff = std::find(steps.rbegin(), steps.rend(), std::pair{0, 0}).base();
    EXPECT_GE(std::count(firstOff, lastOff, std::pair{0, 0}), 3) << "several steps blacked out";
    EXPECT_EQ(std::count(firstOff, lastOff, std::pair{0, 0}), lastOff - firstOff)
        << "nothing lit while the blackout held";
    EXPECT_NE(lastOff, steps.end()) << "the lamps came back";
}

// The frame holds against the browser's own gestures: a sideways swipe over the slots or the
// lamps, a swipe in from the screen's edge, a pinch and the Back they would mean all leave the page
// where it was, at its scale. A nervous double tap on Blackout never undoes it: the second press is
// a bounce, and dark stays dark on the port. And the keyboard: Tab leaves the Keys field, Space and
// Enter on TAP tap, and the lamps are no Tab stops outside manual mode.
TEST_F(BrowserShow, TheFrameHoldsAgainstGesturesABouncingFingerAndTheKeyboard) {
    startShow();
    openPage("phone");
    ASSERT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok);
    ASSERT_TRUE(browser->eval("phone", recordSent).ok);
    ASSERT_TRUE(browser->eval("phone", "window.stillHere = true").ok);
    const std::string here =
        "String(window.stillHere === true) + ' ' + visualViewport.scale + ' ' + "
        "document.body.dataset.tab";
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='play']").ok);
    struct Drag {
        const char* what;
        int x, y, dx;
    };
    DriverReply lamp =
        browser->eval("phone",
                      "(() => { const r = document.querySelector('.lamp[data-lamp=\"3\"]')"
                      ".getBoundingClientRect(); return Math.round(r.y + r.height / 2); })()");
    ASSERT_TRUE(lamp.ok);
    const Drag drags[] = {{"across the slots", 60, 420, 250},
                          {"back across the slots", 320, 420, -250},
                          {"across the lamps", 40, std::atoi(lamp.value.c_str()), 250},
                          {"in from the left edge", 1, 600, 250},
                          {"in from the right edge", 389, 600, -250}};
    for (const Drag& drag : drags) {
        ASSERT_TRUE(browser->drag("phone", drag.x, drag.y, drag.dx, 0).ok) << drag.what;
        terminal.pump(std::chrono::milliseconds(400));  // a navigation would be under way
        EXPECT_EQ(browser->text("phone", here), "true 1 play") << drag.what;
    }
    ASSERT_TRUE(browser->pinch("phone", "#slots .slot[data-slot='10']", 160).ok);
    terminal.pump(std::chrono::milliseconds(300));
    EXPECT_EQ(browser->text("phone", here), "true 1 play") << "a pinch";
    ASSERT_TRUE(browser->eval("phone", "history.back(), true").ok);  // the phone's own Back
    terminal.pump(std::chrono::milliseconds(400));
    EXPECT_EQ(browser->text("phone", here), "true 1 play") << "Back";
    EXPECT_EQ(browser->text("phone", "window.sent.join('|')"), "") << "no gesture sent anything";

    // Double taps on Blackout: dark at the first, and the second never undoes it.
    ASSERT_TRUE(browser
                    ->eval("phone",
                           "window.blackouts = []; new MutationObserver(() => { const on = "
                           "document.body.classList.contains('blackout'); if (window.blackouts"
                           "[window.blackouts.length - 1] !== on) window.blackouts.push(on); })"
                           ".observe(document.body, { attributes: true }); true")
                    .ok);
    const int gaps[] = {60, 200, 500};
    for (int gap : gaps) {
        ASSERT_TRUE(browser->eval("phone", "window.sent = []; window.blackouts = []").ok);
        ASSERT_TRUE(browser->tap("phone", "#blackout-button", 2, gap).ok);
        terminal.pump(std::chrono::milliseconds(600));
        EXPECT_EQ(browser->text("phone", "window.sent.join('|') + ' ' + window.blackouts.join()"),
                  "blackout 1 true")
            << "a double tap " << gap << " ms apart";
        // Undone by a press after the bounce's second.
        terminal.pump(std::chrono::milliseconds(500));
        ASSERT_TRUE(browser->tap("phone", "#blackout-button").ok);
        EXPECT_TRUE(browser->waitFor("phone", "!document.body.classList.contains('blackout')").ok);
    }

    // The keyboard.
    EXPECT_EQ(browser->text("phone",
                            "String(Array.from(document.querySelectorAll('.lamp')).every(l => "
                            "l.tabIndex === -1))"),
              "true")
        << "lamps are Tab stops only in manual mode";
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='keys']").ok);
    ASSERT_TRUE(browser->tap("phone", "#typing").ok);
    ASSERT_TRUE(browser->eval("phone", "window.sent = []").ok);
    ASSERT_TRUE(browser->press("phone", "Tab").ok);
    EXPECT_EQ(browser->text("phone", "document.activeElement.id + '|' + window.sent.join('|')"),
              "|")
        << "Tab left the field and sent nothing";
    EXPECT_NE(browser->text("phone", "document.activeElement.tagName"), "BODY");
    ASSERT_TRUE(browser->eval("phone", "document.getElementById('tap').focus(), true").ok);
    ASSERT_TRUE(browser->press("phone", " ").ok);
    ASSERT_TRUE(browser->press("phone", "Enter").ok);
    EXPECT_TRUE(browser->waitFor("phone", "window.sent.join('|') === 'tap|tap'", 2000).ok)
        << browser->text("phone", "window.sent.join('|')");

    // Last (the browser takes no input after it): a phone that slept (the page frozen for 3 s, its
    // link with it) wakes to a page that waits for the show's word before it calls the link lost:
    // no "lost" flashes up.
    ASSERT_TRUE(browser->eval("phone", recordLinkStates).ok);
    ASSERT_TRUE(browser->freeze("phone", 3000).ok);
    EXPECT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok);
    EXPECT_EQ(
        browser->text("phone",
                      "window.links.filter(l => l !== 'live' && l !== 'waking').join('|') + "
                      "String(document.getElementById('banner').textContent.includes('lost'))"),
        "false")
        << "a wake is no lost link: " << browser->text("phone", "window.links.join('|')");

    std::vector<std::pair<int, int>> steps;
    ASSERT_TRUE(quitForSteps(steps)) << "the show left no trace";
    int darkSpells = 0;
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == std::pair{0, 0} && (i == 0 || steps[i - 1] != std::pair{0, 0}))
            ++darkSpells;
    EXPECT_EQ(darkSpells, static_cast<int>(std::size(gaps))) << "one dark spell per double tap";
}

TEST_F(BrowserShow, ASecondPageSeesWhatTheFirstSees) {
    startShow();
    openPage("first");
    openPage("second", /*fresh=*/true);
    ASSERT_TRUE(browser->tap("first", "#slots .slot[data-slot='2']").ok);
    ASSERT_TRUE(
        browser->waitFor("second", "document.getElementById('active').textContent === '2 wave'")
            .ok);
    // The lamps move with every step: the two views must meet on the same picture.
    bool same = false;
    std::string a, b;
    for (int attempt = 0; attempt < 100 && !same; ++attempt) {
        a = browser->text("first", pageView);
        b = browser->text("second", pageView);
        same = a == b;
    }
    EXPECT_TRUE(same) << a << "\n----\n" << b;
    EXPECT_NE(a.find("2 wave"), std::string::npos);
    quit();
}

// With a secret set the show wants it, here on 127.0.0.2: the sign-in form, then the page.
TEST_F(BrowserShow, OnAnotherAddressOnlyTheSecretLetsIn) {
    setenv("VLXI_WEB_SECRET", "front-of-house-7", 1);
    startShow("127.0.0.2");
    DriverReply first = browser->open("phone", url, 390, 844, true);
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, "401");
    EXPECT_EQ(browser->text("phone",
                            "String(!!document.querySelector('form[action=\"/login\"]') && "
                            "!document.getElementById('lamps'))"),
              "true");
    // A home screen takes the manifest and its icons without the cookie; the show's page and
    // script stay behind the sign-in.
    EXPECT_EQ(browser->text("phone", R"((async () => {
  const manifest = await (await fetch('/manifest.webmanifest', { credentials: 'omit' })).json();
  const answers = [manifest.name, manifest.display, manifest.theme_color];
  for (const icon of manifest.icons) {
    const got = await fetch(icon.src, { credentials: 'omit' });
    answers.push(got.status + ' ' + got.headers.get('content-type'));
  }
  answers.push(manifest.icons.filter(icon => icon.purpose === 'maskable').length);
  answers.push((await fetch('/app.js', { credentials: 'omit' })).status);
  return answers.join('|');
})())"),
              "vlxi show|fullscreen|#0b0b0b|200 image/svg+xml|200 image/png|200 image/png|200 "
              "image/png|1|401");

    ASSERT_TRUE(browser->type("phone", "#secret", "front-of-house-8").ok);
    DriverReply wrong = browser->click("phone", "button[type=submit]");
    ASSERT_TRUE(wrong.ok) << wrong.value;
    EXPECT_EQ(wrong.value, "403");
    EXPECT_EQ(browser->text("phone", "document.querySelector('.message').textContent"),
              "That is not the secret.");
    EXPECT_EQ(browser->text("phone", "String(document.cookie)"), "");

    ASSERT_TRUE(browser->type("phone", "#secret", "front-of-house-7").ok);
    DriverReply right = browser->click("phone", "button[type=submit]");
    ASSERT_TRUE(right.ok) << right.value;
    EXPECT_EQ(right.value, "200");
    ASSERT_TRUE(
        browser->waitFor("phone", "document.getElementById('lamps').dataset.left !== undefined")
            .ok);
    EXPECT_EQ(browser->text("phone", "String(document.cookie)"), "") << "the cookie is HttpOnly";
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='2']").ok);
    EXPECT_TRUE(terminal.waitForText(40, 3, "wave")) << terminal.screenDump();

    // Signed out from the page: back at the sign-in form, and the session is gone.
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='keys']").ok);
    DriverReply out = browser->click("phone", "#sign-out button");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_TRUE(browser->waitFor("phone", "!!document.querySelector('form[action=\"/login\"]')").ok)
        << "no sign-in form after signing out";
    EXPECT_EQ(browser->text("phone", "String(!document.getElementById('lamps'))"), "true");
    quit();
}
// The page's layout at the sizes of real phones, tablets and a desktop, each way round: nothing
// wider than the screen, every button a thumb's size, TAP and Blackout whole on the first screen
// and never moving when the show's status changes, the tabs at the bottom of a phone held
// upright, the slots beside TAP on a phone on its side, and everything at once where there is
// room. With VLXI_WEB_SCREENSHOTS=DIR the views are also saved as pictures
// (scripts/web-screenshots.sh makes the README's pictures that way).
const char* const layoutProblems = R"(
(() => {
  const problems = [];
  if (document.documentElement.scrollWidth > window.innerWidth + 1)
    problems.push('wider than the screen: ' + document.documentElement.scrollWidth);
  for (const b of document.querySelectorAll('button')) {
    const r = b.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    const least = 44;
    if (r.height < least || r.width < least) problems.push('small button ' + b.textContent + ' ' + r.width + 'x' + r.height);
    const touch = getComputedStyle(b).touchAction;
    if (!['pan-y', 'none'].includes(touch)) problems.push('pinch or double-tap zoom on ' + b.textContent);
  }
  const lamp = document.querySelector('.lamp').getBoundingClientRect();
  if (lamp.width < 44) problems.push('lamps too small: ' + lamp.width);
  // Every text shown reads at 4.5:1 at least against the ground it stands on (text drawn in its
  // own ground's colour is the console's hidden text).
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const luminance = ([r, g, b]) => [r, g, b].map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ground = (e) => {
    for (; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || c[3] > 0) return c.slice(0, 3);
    }
    return [0, 0, 0];
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    const e = node.parentElement;
    if (!node.textContent.trim() || !e.getClientRects().length) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || getComputedStyle(e).visibility === 'hidden' || e.closest('[hidden]')) continue;
    const [a, b] = [luminance(rgb(getComputedStyle(e).color)), luminance(ground(e))];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio > 1.01 && ratio < 4.5) problems.push('contrast ' + ratio.toFixed(2) + ' of ' + JSON.stringify(node.textContent.trim().slice(0, 20)));
  }
  return problems.join('; ');
})())";

// Whether each of the elements is whole on the screen, uncovered, without scrolling anything.
const char* const onFirstScreen = R"(
((selectors) => selectors.filter(s => {
  const e = document.querySelector(s);
  const r = e.getBoundingClientRect();
  const inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
  const clip = e.closest('main');
  const m = clip ? clip.getBoundingClientRect() : null;
  const unclipped = !m || (r.top >= m.top - 0.5 && r.bottom <= m.bottom + 0.5);
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !(inside && unclipped && hit && e.contains(hit));
}).join(' '))
)";

const char* const tapAndBlackoutPlaces =
    "JSON.stringify(['#tap', '#blackout-button', '#lamps'].map(s => { const r = "
    "document.querySelector(s).getBoundingClientRect(); return [r.x, r.y, r.width, "
    "r.height].map(Math.round); }))";

struct View {
    const char* name;
    int width, height;
    enum Kind { upright, onItsSide, wide } kind;
    const char* picture;
};

TEST_F(BrowserShow, FitsEveryScreenAndNothingMovesUnderAFinger) {
    for (const auto& entry : std::filesystem::directory_iterator(VLXI_SOURCE_DIR "/examples"))
        std::filesystem::copy_file(
            entry.path(), std::filesystem::path(terminal.directory()) / entry.path().filename(),
            std::filesystem::copy_options::overwrite_existing);
    port = freePort();
    url = "http://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/WEB=" + std::to_string(port)}))
        << terminal.screenDump();
    browser = std::make_unique<BrowserDriver>(pumpOf(terminal));
    ASSERT_TRUE(browser->ready()) << browser->startError();
    const char* pictures = std::getenv("VLXI_WEB_SCREENSHOTS");
    const View views[] = {{"phone", 360, 740, View::upright, "web-phone.png"},
                          {"big-phone", 430, 932, View::upright, nullptr},
                          {"phone-on-its-side", 740, 360, View::onItsSide, "web-phone-side.png"},
                          {"big-phone-on-its-side", 932, 430, View::onItsSide, nullptr},
                          {"tablet-upright", 820, 1180, View::wide, "web-tablet-upright.png"},
                          {"tablet", 1180, 820, View::wide, "web-tablet.png"},
                          {"desktop", 1440, 900, View::wide, "web-desktop.png"}};
    std::vector<std::string> places;
    for (const View& view : views) {
        DriverReply opened =
            browser->open(view.name, url, view.width, view.height, false, pictures ? 2 : 1);
        ASSERT_TRUE(opened.ok) << view.name << ": " << opened.value;
        ASSERT_TRUE(browser
                        ->waitFor(view.name,
                                  "document.getElementById('lamps').dataset.left !== undefined && "
                                  "document.querySelector(\".slot[data-slot='2'] "
                                  ".name\").textContent !== '\u2014'")
                        .ok)
            << view.name;
        EXPECT_EQ(browser->text(view.name, layoutProblems), "") << view.name;
        EXPECT_EQ(
            browser->text(
                view.name,
                "String(getComputedStyle(document.getElementById('tabs')).display !== 'none')"),
            view.kind == View::wide ? "false" : "true")
            << view.name;
        // And all 20 slots, on every screen.
        std::string whole =
            "['#tap', '#blackout-button', '#lamps', "
            "...Array.from(document.querySelectorAll('.slot'), b => "
            "'.slot[data-slot=\"' + b.dataset.slot + '\"]')]";
        EXPECT_EQ(browser->text(view.name, std::string(onFirstScreen) + "(" + whole + ")"), "")
            << view.name << ": not whole on the first screen";
        if (view.kind == View::wide) {
            EXPECT_EQ(
                browser->text(view.name,
                              "String(['play','live','keys','console'].every(id => "
                              "document.getElementById(id).getBoundingClientRect().height > 0))"),
                "true")
                << view.name << ": every panel at once";
            // The console at its width can be read.
            EXPECT_GE(std::atof(browser
                                    ->text(view.name,
                                           "String(parseFloat(getComputedStyle(document."
                                           "getElementById('screen')).fontSize))")
                                    .c_str()),
                      view.width < 1000 ? 12.0 : 9.0)
                << view.name;
        }
        places.push_back(browser->text(view.name, tapAndBlackoutPlaces));
        if (view.kind == View::upright) {
            // What a screen reader is told: each lamp's state, the tab shown, and names that
            // hold the labels seen.
            EXPECT_EQ(browser->text(view.name, R"((() => [
  document.querySelectorAll('.lamp[aria-pressed]').length,
  document.querySelectorAll('.lamp.on[aria-pressed=true]').length === document.querySelectorAll('.lamp.on').length,
  Array.from(document.querySelectorAll('#tabs [role=tab][aria-selected=true]'), t => t.dataset.tab).join(),
  Array.from(document.querySelectorAll('button[aria-label]')).filter(b => !b.classList.contains('lamp') &&
    !b.getAttribute('aria-label').includes(b.textContent.trim())).map(b => b.textContent).join()].join(' '))())"),
                      "16 true play ")
                << view.name;
        }
        if (pictures && view.picture) {
            EXPECT_TRUE(
                browser->screenshot(view.name, std::string(pictures) + "/" + view.picture).ok);
        }
    }
    // On loopback the browser would install the page (manifest, icons, a secure context) and
    // grants it the wake lock that keeps the screen on.
    DriverReply installable = browser->installability("desktop");
    ASSERT_TRUE(installable.ok) << installable.value;
    EXPECT_EQ(installable.value, "\"\"");
    EXPECT_TRUE(browser->waitFor("desktop", "document.body.dataset.awake === 'yes'").ok)
        << browser->text("desktop", "String(document.body.dataset.awake)");
    // A tempo, a blackout and a new slot appear in the status of every view: TAP, Blackout and
    // the lamps stay where they were.
    ASSERT_TRUE(browser->tap("desktop", "#tap", 3, 400).ok);
    ASSERT_TRUE(browser->tap("desktop", "#blackout-button").ok);
    ASSERT_TRUE(browser->tap("desktop", "#slots .slot[data-slot='3']").ok);
    for (size_t i = 0; i < std::size(views); ++i) {
        const View& view = views[i];
        EXPECT_TRUE(browser
                        ->waitFor(view.name,
                                  "/BPM/.test(document.getElementById('tempo').textContent) && "
                                  "document.body.classList.contains('blackout') && "
                                  "document.getElementById('active').textContent.startsWith('3')")
                        .ok)
            << view.name;
        EXPECT_EQ(browser->text(view.name, tapAndBlackoutPlaces), places[i]) << view.name;
        if (pictures && i == 0) {
            EXPECT_TRUE(
                browser->screenshot(view.name, std::string(pictures) + "/web-phone-blackout.png")
                    .ok);
        }
    }
    terminal.pump(std::chrono::milliseconds(1000));  // a press soon after is a bounce
    ASSERT_TRUE(browser->tap("desktop", "#blackout-button").ok);
    EXPECT_TRUE(browser->waitFor("phone", "!document.body.classList.contains('blackout')").ok);
    // The show stalls: every view says so with its banner, and still nothing moves.
    ASSERT_EQ(kill(terminal.pid(), SIGSTOP), 0);
    for (size_t i = 0; i < std::size(views); ++i) {
        EXPECT_TRUE(browser
                        ->waitFor(views[i].name,
                                  "document.getElementById('connection').textContent === 'lost' && "
                                  "!document.getElementById('banner').hidden")
                        .ok)
            << views[i].name;
        EXPECT_EQ(browser->text(views[i].name, tapAndBlackoutPlaces), places[i]) << views[i].name;
    }
    if (pictures) {
        EXPECT_TRUE(browser->screenshot("phone", std::string(pictures) + "/web-phone-lost.png").ok);
    }
    ASSERT_EQ(kill(terminal.pid(), SIGCONT), 0);
    for (const View& view : views)
        EXPECT_TRUE(
            browser
                ->waitFor(view.name, "document.getElementById('connection').textContent === 'live'")
                .ok)
            << view.name;
    // The Live panel of a phone.
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='live']").ok);
    EXPECT_EQ(browser->text("phone", tapAndBlackoutPlaces), places[0]);
    if (pictures) {
        EXPECT_TRUE(browser->screenshot("phone", std::string(pictures) + "/web-phone-live.png").ok);
    }
    // The console on a phone: fitted to the width at first, then larger and scrolled sideways.
    ASSERT_TRUE(browser->tap("phone", "#tabs [data-tab='console']").ok);
    const char* fontSize =
        "String(parseFloat(getComputedStyle(document.getElementById('screen')).fontSize))";
    double fitted = std::atof(browser->text("phone", fontSize).c_str());
    ASSERT_TRUE(browser->tap("phone", "#zoom-in").ok);
    ASSERT_TRUE(browser->tap("phone", "#zoom-in").ok);
    double zoomed = std::atof(browser->text("phone", fontSize).c_str());
    EXPECT_GE(zoomed, 2 * fitted - 0.2);
    EXPECT_GE(zoomed, 12.0);
    EXPECT_EQ(browser->text("phone",
                            "String(document.getElementById('viewport').scrollWidth > "
                            "document.getElementById('viewport').clientWidth)"),
              "true")
        << "the zoomed console scrolls within its panel";
    EXPECT_EQ(browser->text("phone", layoutProblems), "");
    if (pictures) {
        EXPECT_TRUE(
            browser->screenshot("phone", std::string(pictures) + "/web-phone-console.png").ok);
    }
    ASSERT_TRUE(browser->tap("phone", "#zoom-out").ok);
    ASSERT_TRUE(browser->tap("phone", "#zoom-out").ok);
    EXPECT_NEAR(std::atof(browser->text("phone", fontSize).c_str()), fitted, 0.2);
    quit();
}
}  // namespace
