// Fuzzes the OSC device key check with any signature arguments, counters and clocks: a message
// is taken only with the MAC of its own signed text under its device's key, only within the clock
// window, never twice, and the arguments it hands on are its own without the three.
#include <nettle/hmac.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/remote/osc_keys.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}

// Serves both sides: the MACs made below and the callback given to checkOscSignature, so the two
// can differ only through key or text.
void hmac(std::string_view key, std::string_view text, uint8_t out[32]) {
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    hmac_sha256_digest(&context, SHA256_DIGEST_SIZE, out);
}

// Reads exactly 32 bytes and gives 64 lowercase digits, high half first: 0xA3 becomes "a3".
std::string hex(const uint8_t* bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OscDevices devices;
    std::string error;
    if (!readOscKeys("tablet k7Qw2pLx9Rt4Zm8Vb3Nc\nlaptop another-key-of-16-chars\n", devices,
                     error))
        std::abort();
    // The clock is fixed, so the same input always replays the same way.
    const int64_t clock = 1767225600000;
    // Text arguments only view these strings, so they live outside the loop.
    std::string texts[8];
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint8_t op = data[i], a = data[i + 1], b = data[i + 2], c = data[i + 3];
        OscArgument arguments[6];
        int count = 0;
        std::string& text = texts[(i / 4) % 8];
        text.assign(reinterpret_cast<const char*>(data + i), std::min<size_t>(4, size - i));
        if (op & 1) arguments[count++] = {'i', static_cast<double>(a), {}};
        if (op & 2) arguments[count++] = {'s', 0, text};
        int before = count;
        // Bit 4 wins over bit 8. "phone" has no key in the list above, so its messages must never
        // be taken.
        const char* device = (op & 4) ? "laptop" : (op & 8) ? "tablet" : "phone";
        const char* key = (op & 16) ? "k7Qw2pLx9Rt4Zm8Vb3Nc" : "another-key-of-16-chars";
        // With b = 0 the counter is 128 ms behind the clock, or 640000 ms with bit 32; b = 128
        // hits the clock exactly.
        int64_t counter = clock + (static_cast<int64_t>(b) - 128) * (op & 32 ? 5000 : 1);
        std::string signedText, mac;
        // Signed before the device, counter and MAC are appended, so count still covers only the
        // message's own arguments.
        check(oscSignedText(device, counter, "/vlxi/tap", arguments, count, signedText));
        uint8_t out[32];
        hmac(key, signedText, out);
        // The false MAC has the right length but repeats one character from '0' to '?', so it may
        // not even be hex.
        mac = (op & 64) ? hex(out) : std::string(64, static_cast<char>('0' + (c % 16)));
        arguments[count++] = {'s', 0, device};
        arguments[count++] = {'h', static_cast<double>(counter), {}};
        arguments[count++] = {'s', 0, mac};
        // For example op 68 (64 + 4) is laptop with its own key and a true MAC.
        bool rightKey = (std::string(device) == "tablet" && (op & 16)) ||
                        (std::string(device) == "laptop" && !(op & 16));
        int given = count;
        OscSignature first = checkOscSignature(devices, "/vlxi/tap", arguments, count, clock, hmac);
        if (first == OscSignature::taken) {
            // One way only: a rightly signed message may still be refused, as when it repeats an
            // earlier one.
            check(rightKey && (op & 64));
            check(counter >= clock - oscKeyClockWindowMs && counter <= clock + oscKeyClockWindowMs);
            check(count == before);
            // The first call cut count down to the message's own arguments, so the repeat needs
            // the full count again.
            int again = given;
            check(checkOscSignature(devices, "/vlxi/tap", arguments, again, clock, hmac) ==
                  OscSignature::replayed);
        } else {
            check(count == given);
        }
    }
    return 0;
}
