// The remotes' one secret rule: the length both the web and the OSC secret must have, and the
// comparison with what a peer offers.
#include <gtest/gtest.h>

#include <string>

#include "platform/remote/secret.h"

namespace {
const std::string tooShort = "the OSC secret in VLXI_OSC_SECRET must be at least 8 characters long";
const std::string tooLong = "the OSC secret in VLXI_OSC_SECRET may be at most 256 characters long";

struct SecretCase {
    std::string given;
    std::string kept;   // what is taken when accepted
    std::string error;  // the reason when refused; "" when accepted
};

TEST(RemoteSecret, IsTakenWithoutItsLineEndAndOnlyFrom8To256Characters) {
    const SecretCase cases[] = {
        {"correct horse\r\n", "correct horse", ""},
        {"12345678\n", "12345678", ""},
        {std::string(256, 'x'), std::string(256, 'x'), ""},
        {"1234567\n", "", tooShort},
        {"x", "", tooShort},
        {"", "", tooShort},
        {std::string(257, 'x'), "", tooLong},
    };
    for (const SecretCase& c : cases) {
        std::string secret = c.given, error;
        bool taken = acceptSecret(secret, "the OSC secret in VLXI_OSC_SECRET", error);
        EXPECT_EQ(taken, c.error.empty()) << c.given;
        EXPECT_EQ(error, c.error) << c.given;
        if (taken) {
            EXPECT_EQ(secret, c.kept);
        }
    }
    std::string web = "1234567", error;
    EXPECT_FALSE(acceptSecret(web, "the web secret", error));
    EXPECT_EQ(error, "the web secret must be at least 8 characters long");
}

TEST(RemoteSecret, MatchesOnlyTheWholeSecret) {
    const std::string secret = "stage-left-42";
    EXPECT_TRUE(sameSecret("stage-left-42", secret));
    for (const char* wrong : {"", "stage-left-4", "stage-left-420", "stage-left-43",
                              "Stage-left-42", "stage-left-42stage-left-42"})
        EXPECT_FALSE(sameSecret(wrong, secret)) << wrong;
    EXPECT_FALSE(sameSecret("", ""));  // no secret matches nothing, not everything
}
}  // namespace
