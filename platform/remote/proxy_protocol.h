// The PROXY protocol, as a TLS proxy in front of the web remote (stunnel's `protocol = proxy`,
// haproxy's `send-proxy` or `send-proxy-v2`) opens each connection with it: who the browser is and
// which address of the proxy it reached, before the first byte of HTTP. Read only on connections
// from the proxy the operator named; anybody else's connection is HTTP from its first byte.
//
// Version 1 is a line of text ("PROXY TCP4 192.168.1.23 192.168.1.10 51234 443\r\n", at most 107
// bytes); version 2 a binary block (a 12-byte signature, the version and command, the family, a
// 16-bit length, the addresses and optional TLVs, which are skipped). A LOCAL (v2) or UNKNOWN
// (v1) header is the proxy speaking for itself, a health check: the connection keeps the proxy's
// address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t proxyV1Max = 107;
constexpr size_t proxyV2Max = 16 + 512;  // addresses and a few TLVs; a longer one is refused

struct ProxiedConnection {
    bool local = false;          // LOCAL or UNKNOWN: no addresses, the proxy's own connection
    std::string client, server;  // numeric, as inet_ntop writes them
    uint16_t clientPort = 0, serverPort = 0;
};

enum class ProxyHeader : uint8_t {
    incomplete,  // all of it so far could begin a header: wait for more
    done,        // a whole header of `used` bytes, the connection's addresses in `connection`
    bad,         // not a PROXY header, or a malformed one: the connection is closed
};

// The header at the start of `data` (the first `size` bytes the connection sent).
ProxyHeader readProxyHeader(const uint8_t* data, size_t size, ProxiedConnection& connection,
                            size_t& used);
