// The show page behind a TLS terminator, as the README recommends on a network nobody trusts:
// stunnel on loopback in front of the real program with a secret, a self-signed certificate that
// only this test's Chromium trusts, and the page that signs in and goes live over https and wss.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "browser_driver.h"
#include "tests/support/free_port.h"
#include "tests/support/harness.h"

namespace {
// stunnel in the foreground, ended with the test.
class TlsTerminator {
  public:
    TlsTerminator(const std::string& directory, uint16_t from, uint16_t to) {
        std::ofstream(directory + "/stunnel.conf")
            << "foreground = yes\npid =\noutput = " << directory << "/stunnel.log\n"
            << "[show]\naccept = 127.0.0.1:" << from << "\nconnect = 127.0.0.1:" << to
            << "\ncert = " << directory << "/cert.pem\nkey = " << directory << "/key.pem\n";
        pid_ = fork();
        if (pid_ == 0) {
            execlp("stunnel4", "stunnel4", (directory + "/stunnel.conf").c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TlsTerminator() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

// The output of a shell command run in `directory`.
std::string shellOutput(const std::string& directory, const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(("cd '" + directory + "' && " + command).c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(BrowserBehindTls, SignsInAndGoesLive) {
    if (!std::filesystem::exists(VLXI_BROWSER_DIR "/node_modules/puppeteer-core"))
        GTEST_SKIP() << "puppeteer-core is not installed: run npm ci in tests/browser";
    VlxiTerminal terminal;
    terminal.writeFile("DEFAULT.VSQ", "2 \r\n1\r\nchase\r\n2\r\nwave\r\n");
    terminal.writeFile("CHASE.VLX", "2 1 1 2 2 ");
    terminal.writeFile("WAVE.VLX", "2 4 4 8 8 ");
    const std::string& dir = terminal.directory();
    // A certificate for 127.0.0.1, and the hash of its key: the one certificate Chromium trusts.
    shellOutput(dir,
                "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 "
                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null");
    std::string spki = shellOutput(dir,
                                   "openssl x509 -in cert.pem -pubkey -noout | openssl pkey "
                                   "-pubin -outform der | openssl dgst -sha256 -binary | base64");
    ASSERT_FALSE(spki.empty()) << "openssl made no certificate";

    uint16_t port = freePort(), tlsPort = freePort();
    setenv("VLXI_WEB_SECRET", "front-of-house-7", 1);
    bool started = startVlxi(terminal, {"/SIM", "/WEB=" + std::to_string(port)});
    unsetenv("VLXI_WEB_SECRET");
    ASSERT_TRUE(started) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(40, 3, "chase")) << terminal.screenDump();
    TlsTerminator terminator(dir, tlsPort, port);

    setenv("VLXI_CHROMIUM_FLAGS", ("--ignore-certificate-errors-spki-list=" + spki).c_str(), 1);
    auto browser = std::make_unique<BrowserDriver>(
        [&terminal](int ms) { terminal.pump(std::chrono::milliseconds(ms)); });
    unsetenv("VLXI_CHROMIUM_FLAGS");
    ASSERT_TRUE(browser->ready()) << browser->startError();
    std::string url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/";
    DriverReply first;
    // stunnel takes a moment to listen.
    EXPECT_TRUE(terminal.waitFor([&] {
        first = browser->open("phone", url, 390, 844, true);
        return first.ok;
    })) << first.value;
    EXPECT_EQ(first.value, "401");
    ASSERT_TRUE(browser->type("phone", "#secret", "front-of-house-7").ok);
    DriverReply signedIn = browser->click("phone", "button[type=submit]");
    ASSERT_TRUE(signedIn.ok) << signedIn.value;
    EXPECT_EQ(signedIn.value, "200");
    EXPECT_EQ(browser->text("phone", "location.protocol"), "https:");
    EXPECT_TRUE(
        browser->waitFor("phone", "document.getElementById('connection').textContent === 'live'")
            .ok)
        << browser->text("phone", "document.getElementById('banner').textContent");
    ASSERT_TRUE(browser->tap("phone", "#slots .slot[data-slot='2']").ok);
    EXPECT_TRUE(terminal.waitForText(40, 3, "wave")) << terminal.screenDump();
    browser.reset();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}
}  // namespace
