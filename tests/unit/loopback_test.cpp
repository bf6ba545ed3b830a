// The one loopback rule of both remotes: which numeric addresses only this machine reaches.
#include <gtest/gtest.h>

#include "platform/remote/loopback.h"

namespace {
// Feeds isLoopbackAddress two lists of literal address texts, one it must accept and one it must
// refuse; a failure prints the address.
TEST(LoopbackRule, IsAllOf127AndTheIPv6LoopbackInEitherSpelling) {
    for (const char* address :
         {"127.0.0.1", "127.0.0.2", "127.255.255.254", "127.1.2.3", "::1", "0:0:0:0:0:0:0:1",
          "::ffff:127.0.0.1", "::FFFF:127.0.0.2", "::ffff:7f00:1", "0:0:0:0:0:ffff:127.9.9.9"})
        EXPECT_TRUE(isLoopbackAddress(address)) << address;
    // Near misses: a short form, a host name, a port, brackets or a leading space each refuse the
    // text.
    for (const char* address :
         {"", "0.0.0.0", "126.255.255.255", "128.0.0.1", "192.168.1.10", "10.0.0.1", "::", "::2",
          "::ffff:128.0.0.1", "::ffff:10.0.0.1", "::127.0.0.1", "fe80::1", "localhost", "127.1",
          "127.0.0.1:80", "[::1]", " 127.0.0.1"})
        EXPECT_FALSE(isLoopbackAddress(address)) << address;
}
}  // namespace
