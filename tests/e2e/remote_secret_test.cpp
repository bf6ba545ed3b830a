// Both remotes want a secret of at least 8 characters where other machines could reach them, and
// say so at start. The addresses are documentation ones: the secret is refused before any socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {
struct ShortSecretCase {
    const char* variable;
    std::vector<std::string> words;
    const char* message;
};

TEST(RemoteSecrets, ThatAreTooShortAreRefusedAtStart) {
    const ShortSecretCase cases[] = {
        {"VLXI_OSC_SECRET",
         {"/SIM", "/OSC=192.0.2.1:9000"},
         "vlxi: the OSC secret in VLXI_OSC_SECRET must be at least 8 characters long"},
        {"VLXI_WEB_SECRET",
         {"/SIM", "/WEB=192.0.2.1:8080"},
         "vlxi: the web secret must be at least 8 characters long"},
    };
    for (const ShortSecretCase& c : cases) {
        setenv(c.variable, "k", 1);
        VlxiTerminal terminal;
        terminal.start(c.words);
        auto status = terminal.waitForExit();
        unsetenv(c.variable);
        ASSERT_TRUE(status) << c.variable;
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 1);
        EXPECT_NE(terminal.output().find(c.message), std::string::npos) << terminal.output();
        EXPECT_FALSE(terminal.altScreen());
    }
}
}  // namespace
