// Which listening addresses only this machine can reach: the one rule both remotes follow to
// decide whether a peer must know a secret. On the C library's address parser; no network is
// touched.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <string_view>

// A numeric address on the loopback interface: all of 127.0.0.0/8, ::1, and 127/8 written as an
// IPv4-mapped IPv6 address (::ffff:127.0.0.2). False for anything else, names included.
inline bool isLoopbackAddress(std::string_view numericAddress) {
    std::string text(numericAddress);
    in_addr ipv4{};
    if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) return (ntohl(ipv4.s_addr) >> 24) == 127;
    in6_addr ipv6{};
    if (inet_pton(AF_INET6, text.c_str(), &ipv6) != 1) return false;
    static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ipv6.s6_addr, mappedPrefix, sizeof mappedPrefix) == 0)
        return ipv6.s6_addr[12] == 127;
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&ipv6, &loopback, sizeof ipv6) == 0;
}
