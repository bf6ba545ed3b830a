// The PROXY protocol's two versions, read strictly: a header that is not exactly as either
// version writes it is refused, never guessed at.
#include "platform/remote/proxy_protocol.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

namespace {
constexpr uint8_t v2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                     0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view v1Start = "PROXY ";

// The address is parsed and written out again, so `out` has inet_ntop's spelling whatever the
// header used. readV2 writes its addresses with the same function, so both versions give the same
// text for the same address.
bool numericAddress(int family, std::string_view text, std::string& out) {
    if (text.empty() || text.size() >= 46) return false;
    // inet_pton needs a terminated string and a view has no terminator. The limit of 45 characters
    // leaves the last byte of the zeroed copy as its end.
    char copy[46] = {};
    std::memcpy(copy, text.data(), text.size());
    unsigned char bytes[16];
    if (inet_pton(family, copy, bytes) != 1) return false;
    char written[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, bytes, written, sizeof written)) return false;
    out = written;
    return true;
}

bool portNumber(std::string_view text, uint16_t& port) {
    // "0" passes but "080" doesn't. Five digits give at most 99999, which fits value before the
    // range check.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n", single blanks, or "PROXY UNKNOWN...\r\n".
ProxyHeader readV1(std::string_view text, ProxiedConnection& connection, size_t& used) {
    // Without a full line end, the text is incomplete only while it is shorter than proxyV1Max and
    // holds no '\n'. A bare newline is refused at once instead of waiting for more.
    size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
        if (text.size() >= proxyV1Max) return ProxyHeader::bad;
        return text.find('\n') == std::string_view::npos ? ProxyHeader::incomplete
                                                         : ProxyHeader::bad;
    }
    if (end + 2 > proxyV1Max) return ProxyHeader::bad;
    for (size_t i = 0; i < end; ++i)  // a line of printable text and nothing else
        if (text[i] < 0x20 || text[i] > 0x7e) return ProxyHeader::bad;
    // Relies on readProxyHeader having matched all of v1Start. That start holds no '\r', so end is
    // at least its size and the subtraction can't wrap.
    std::string_view line = text.substr(v1Start.size(), end - v1Start.size());
    // Only the first seven characters are compared; what follows them up to the line end is
    // ignored.
    if (line.substr(0, 7) == "UNKNOWN") {
        connection = {};
        connection.local = true;
        used = end + 2;
        return ProxyHeader::done;
    }
    // The split below would miss a blank at the end: "80 " gives the field "80" and an empty rest,
    // just as "80" does.
    if (line.empty() || line.back() == ' ') return ProxyHeader::bad;
    std::string_view fields[5];
    for (std::string_view& field : fields) {
        size_t blank = line.find(' ');
        field = line.substr(0, blank);
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        // Catches both a doubled blank and a line with too few fields, since an exhausted line
        // keeps yielding empty ones.
        if (field.empty()) return ProxyHeader::bad;
    }
    if (!line.empty()) return ProxyHeader::bad;
    int family = fields[0] == "TCP4" ? AF_INET : fields[0] == "TCP6" ? AF_INET6 : -1;
    // Filled on the side, so that a header refused halfway leaves the caller's connection as it
    // was.
    ProxiedConnection read;
    if (family < 0 || !numericAddress(family, fields[1], read.client) ||
        !numericAddress(family, fields[2], read.server) ||
        !portNumber(fields[3], read.clientPort) || !portNumber(fields[4], read.serverPort))
        return ProxyHeader::bad;
    connection = read;
    used = end + 2;
    return ProxyHeader::done;
}

ProxyHeader readV2(const uint8_t* data, size_t size, ProxiedConnection& connection, size_t& used) {
    // The fixed part is 16 bytes: the 12 of the signature, one for version and command, one for
    // the family and two for the length.
    if (size < 16) return ProxyHeader::incomplete;
    uint8_t versionCommand = data[12], family = data[13];
    // Big-endian, and it counts only what follows the 16 bytes: 0x00 0x0C is 12, for a header of
    // 28 bytes.
    size_t length = static_cast<size_t>(data[14]) << 8 | data[15];
    if ((versionCommand >> 4) != 2 || (versionCommand & 15) > 1) return ProxyHeader::bad;
    // Checked before waiting for the rest, so a header announced as too long is refused without
    // collecting its bytes.
    if (16 + length > proxyV2Max) return ProxyHeader::bad;
    if (size < 16 + length) return ProxyHeader::incomplete;
    const uint8_t* block = data + 16;
    if ((versionCommand & 15) == 0) {  // LOCAL: the proxy's own, whatever the family says
        connection = {};
        connection.local = true;
        used = 16 + length;
        return ProxyHeader::done;
    }
    int af = 0;
    size_t addressBytes = 0;
    if (family == 0x11) {  // TCP over IPv4
        af = AF_INET;
        addressBytes = 4;
    } else if (family == 0x21) {  // TCP over IPv6
        af = AF_INET6;
        addressBytes = 16;
    } else {
        return ProxyHeader::bad;  // UDP, Unix sockets, unspecified: nothing a browser comes by
    }
    // Two addresses and two ports of 2 bytes: at least 12 bytes for IPv4 and 36 for IPv6. A longer
    // block is accepted, and its remainder is skipped because `used` covers the whole length.
    if (length < 2 * addressBytes + 4) return ProxyHeader::bad;
    ProxiedConnection read;
    char written[INET6_ADDRSTRLEN];
    if (!inet_ntop(af, block, written, sizeof written)) return ProxyHeader::bad;
    read.client = written;
    if (!inet_ntop(af, block + addressBytes, written, sizeof written)) return ProxyHeader::bad;
    read.server = written;
    const uint8_t* ports = block + 2 * addressBytes;
    // Big-endian as well: 0x1F 0x90 is 31 * 256 + 144 = 8080.
    read.clientPort = static_cast<uint16_t>(ports[0] << 8 | ports[1]);
    read.serverPort = static_cast<uint16_t>(ports[2] << 8 | ports[3]);
    connection = read;
    used = 16 + length;
    return ProxyHeader::done;
}
}  // namespace

// May be called again with more bytes after incomplete, as nothing is kept between calls; data has
// to start at the header's first byte each time. `used` stays 0 and connection untouched unless
// the result is done.
ProxyHeader readProxyHeader(const uint8_t* data, size_t size, ProxiedConnection& connection,
                            size_t& used) {
    used = 0;
    if (size == 0) return ProxyHeader::incomplete;
    // Compares only as many bytes as have arrived. The two versions' starts differ in their first
    // byte, so a single byte already decides which one is possible.
    size_t head = size < sizeof v2Signature ? size : sizeof v2Signature;
    if (std::memcmp(data, v2Signature, head) == 0) {
        if (size < sizeof v2Signature) return ProxyHeader::incomplete;
        return readV2(data, size, connection, used);
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t start = text.size() < v1Start.size() ? text.size() : v1Start.size();
    // A partial start is enough to refuse: "PRO" may still become a header, while "GET" is bad at
    // its first letter.
    if (text.substr(0, start) != v1Start.substr(0, start)) return ProxyHeader::bad;
    if (text.size() < v1Start.size()) return ProxyHeader::incomplete;
    return readV1(text, connection, used);
}
