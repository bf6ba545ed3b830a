// Fuzzes the web remote's rules with any bytes: a page's command, a Cookie header, a sign-in
// form, a Host and an Origin header, a /WEB word, and a show to compose an update from. None may
// crash, a command is posted whole or not at all, and an update is JSON text without a raw
// control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/letters.h"
#include "platform/remote/remote.h"
#include "platform/remote/web_protocol.h"

namespace {
// The input in pieces: a length byte, then that many bytes, as often as there is input.
struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    std::string_view next() {
        if (at >= size) return {};
        size_t length = data[at++];
        length = std::min(length, size - at);
        std::string_view piece(reinterpret_cast<const char*>(data + at), length);
        at += length;
        return piece;
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pieces in{data, size};

    // A command: all of its keys queued, or none.
    clearRemoteKeys();
    clearKeyBuffer();
    bool posted = postWebCommand(in.next());
    check(posted == remoteKeysWaiting());
    takeRemoteKeys();
    while (!keyBufferEmpty()) {
        if (popKeyCode() == 0) check(!keyBufferEmpty());  // an extended key comes whole
    }

    std::string_view header = in.next(), name = in.next();
    std::string_view cookie = cookieValue(header, name);
    check(cookie.empty() || (cookie.data() >= header.data() &&
                             cookie.data() + cookie.size() <= header.data() + header.size()));

    std::string value;
    std::string_view body = in.next();
    if (formField(body, in.next(), value)) check(value.size() <= body.size());

    std::string_view host = in.next(), origin = in.next();
    if (originMatchesHost(origin, host)) {
        check(sameUpCase(origin.substr(0, 7), "http://") ||
              sameUpCase(origin.substr(0, 8), "https://"));
        check(signInPostAllowed(origin, host));
        check(hostIsServed(host, WebListen{"192.0.2.1", 80, false}, false));
    }
    WebListen listen;
    std::string error;
    std::string_view word = in.next();
    if (parseWebListen(word, listen, error)) {
        check(listen.port != 0 && error.empty());
        bool served = hostIsServed(host, listen, false);
        check(!served || hostIsServed(host, listen, true));  // a secret never refuses more
    } else {
        check(!error.empty());
    }
    std::string secret(in.next());
    if (!secret.empty()) check(sameSecret(secret, secret));

    // An update from whatever show the rest of the bytes make.
    auto now = std::make_unique<WebView>(), sent = std::make_unique<WebView>();
    size_t rest = size - std::min(size, in.at);
    const uint8_t* show = data + in.at;
    ShowStatus& status = now->status;
    auto byte = [&](size_t i) { return i < rest ? show[i] : uint8_t{0}; };
    status.activeSlot = byte(0);
    status.selectedSlot = byte(1);
    status.stepMicroseconds = byte(2) * 4099u;
    status.tempoCentiBpm = byte(3) * 97u;
    status.blackout = byte(4) & 1;
    for (size_t i = 0; i < sizeof status.activeName; ++i)
        status.activeName[i] = static_cast<char>(byte(5 + i));
    for (size_t i = 0; i < sizeof status.slotNames; ++i)
        status.slotNames[i / 16][i % 16] = static_cast<char>(byte(21 + i));
    size_t cells = std::min(rest, sizeof now->cells);
    std::memcpy(now->cells, data + size - cells, cells);
    now->lampsKnown = rest & 1;
    now->dmxConnection = static_cast<DmxConnection>(static_cast<uint8_t>(rest));
    std::string out;
    if (composeWebUpdate(*now, *sent, rest & 2, out)) {
        check(out.front() == '{' && out.back() == '}');
        for (char c : out) check(static_cast<unsigned char>(c) >= 0x20);
    }
    return 0;
}
