// OSC messages signed with a device's key: the keys file, the signed text as a shell writes it,
// the MAC, and the counter's window against replays, with the clock handed in.
#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/remote/osc_keys.h"

namespace {
void hmac(std::string_view key, std::string_view text, uint8_t out[32]) {
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    hmac_sha256_digest(&context, SHA256_DIGEST_SIZE, out);
}

std::string hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

const char* const keysFile =
    "# the show's controllers\n"
    "tablet  k7Qw2pLx9Rt4Zm8Vb3Nc\n"
    "\n"
    "laptop\tanother-key-of-16-or-more\r\n";
const int64_t now = 1767225600000;  // ms since 1970, as the sender's clock says

// A message with its signature, as `oscsend ... shs tablet COUNTER MAC` sends it.
struct Signed {
    std::vector<OscArgument> arguments;
    std::string mac;
    Signed(std::vector<OscArgument> given, std::string_view device, std::string_view key,
           int64_t counter, std::string_view path)
        : arguments(std::move(given)) {
        std::string text;
        EXPECT_TRUE(oscSignedText(device, counter, path, arguments.data(),
                                  static_cast<int>(arguments.size()), text));
        uint8_t out[32];
        hmac(key, text, out);
        mac = hex(out, 32);
        arguments.push_back({'s', 0, device});
        arguments.push_back({'h', static_cast<double>(counter), {}});
        arguments.push_back({'s', 0, mac});
    }
};

TEST(OscKeys, TheHmacIsTheStandardOne) {
    // RFC 4231, test case 2.
    uint8_t out[32];
    hmac("Jefe", "what do ya want for nothing?", out);
    EXPECT_EQ(hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(OscKeys, TheFileNamesEachDeviceWithItsKey) {
    OscDevices devices;
    std::string error;
    ASSERT_TRUE(readOscKeys(keysFile, devices, error)) << error;
    ASSERT_EQ(devices.count, 2);
    EXPECT_STREQ(devices.devices[0].name, "tablet");
    EXPECT_STREQ(devices.devices[0].key, "k7Qw2pLx9Rt4Zm8Vb3Nc");
    EXPECT_STREQ(devices.devices[1].key, "another-key-of-16-or-more");
    for (const char* bad :
         {"", "# nothing\n", "tablet short\n", "tab/let k7Qw2pLx9Rt4Zm8Vb3Nc\n", "tablet\n",
          "tablet k7Qw2pLx9Rt4Zm8Vb3Nc extra\n", "a k7Qw2pLx9Rt4Zm8Vb3Nc\na k7Qw2pLx9Rt4Zm8Vb3Nc\n",
          "seventeen-letters k7Qw2pLx9Rt4Zm8Vb3Nc\n"}) {
        EXPECT_FALSE(readOscKeys(bad, devices, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// What a shell signs: the device, the counter, the path and each argument as text.
TEST(OscKeys, TheSignedTextIsWhatAShellWrites) {
    std::string text;
    OscArgument arguments[] = {{'s', 0, "F2"}, {'i', 1, {}}, {'f', 1, {}}, {'T', 1, {}}};
    ASSERT_TRUE(oscSignedText("tablet", now, "/vlxi/key", arguments, 4, text));
    EXPECT_EQ(text, "tablet 1767225600000 /vlxi/key F2 1 1 T");
    ASSERT_TRUE(oscSignedText("tablet", 7, "/vlxi/slot/3", nullptr, 0, text));
    EXPECT_EQ(text, "tablet 7 /vlxi/slot/3");
    OscArgument blob{'b', 0, {}};
    EXPECT_FALSE(oscSignedText("tablet", 7, "/vlxi/tap", &blob, 1, text));
}

TEST(OscKeys, ASignedMessageIsTakenOnceAndOnlyFromItsDevice) {
    OscDevices devices;
    std::string error;
    ASSERT_TRUE(readOscKeys(keysFile, devices, error));
    const char* key = "k7Qw2pLx9Rt4Zm8Vb3Nc";
    auto check = [&](Signed& message, std::string_view path, int64_t clock) {
        int count = static_cast<int>(message.arguments.size());
        OscSignature result =
            checkOscSignature(devices, path, message.arguments.data(), count, clock, hmac);
        if (result == OscSignature::taken) {
            EXPECT_EQ(count, static_cast<int>(message.arguments.size()) - 3);
        } else {
            EXPECT_EQ(count, static_cast<int>(message.arguments.size())) << "left as it came";
        }
        return result;
    };
    Signed blackout({{'i', 1, {}}}, "tablet", key, now, "/vlxi/blackout");
    EXPECT_EQ(check(blackout, "/vlxi/blackout", now + 20), OscSignature::taken);
    EXPECT_EQ(check(blackout, "/vlxi/blackout", now + 40), OscSignature::replayed);
    EXPECT_EQ(check(blackout, "/vlxi/slot/3", now), OscSignature::forged) << "another path";
    // Reordered on the way: an older counter plays once, within the window.
    Signed earlier({}, "tablet", key, now - 5, "/vlxi/tap");
    EXPECT_EQ(check(earlier, "/vlxi/tap", now), OscSignature::taken);
    EXPECT_EQ(check(earlier, "/vlxi/tap", now), OscSignature::replayed);
    Signed tooOld({}, "tablet", key, now - oscReplayWindow, "/vlxi/tap");
    EXPECT_EQ(check(tooOld, "/vlxi/tap", now), OscSignature::replayed);
    // Recorded and sent again long after, or from a clock far off: stale.
    Signed later({}, "tablet", key, now + 1000, "/vlxi/tap");
    EXPECT_EQ(check(later, "/vlxi/tap", now + 1000 + oscKeyClockWindowMs + 1), OscSignature::stale);
    EXPECT_EQ(check(later, "/vlxi/tap", now + 1000 - oscKeyClockWindowMs), OscSignature::taken);
    // Another device's key, an unknown device, a message without a signature.
    Signed wrongKey({}, "laptop", key, now + 2000, "/vlxi/tap");
    EXPECT_EQ(check(wrongKey, "/vlxi/tap", now + 2000), OscSignature::forged);
    Signed stranger({}, "phone", key, now + 3000, "/vlxi/tap");
    EXPECT_EQ(check(stranger, "/vlxi/tap", now + 3000), OscSignature::unknown);
    std::vector<OscArgument> plain = {{'i', 1, {}}};
    int count = 1;
    EXPECT_EQ(checkOscSignature(devices, "/vlxi/blackout", plain.data(), count, now, hmac),
              OscSignature::unsigned_);
    // A MAC of the right length that is not hexadecimal, and one changed in its last digit.
    Signed changed({}, "tablet", key, now + 4000, "/vlxi/tap");
    std::string bent = changed.mac;
    bent.back() = bent.back() == '0' ? '1' : '0';
    changed.arguments.back().text = bent;
    EXPECT_EQ(check(changed, "/vlxi/tap", now + 4000), OscSignature::forged);
    std::string notHex(64, 'z');
    changed.arguments.back().text = notHex;
    EXPECT_EQ(check(changed, "/vlxi/tap", now + 4000), OscSignature::forged);
}
}  // namespace
