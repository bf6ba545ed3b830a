// The PROXY protocol header in both versions, byte for byte as stunnel and haproxy send it, and
// every way a header can be short, long or wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/remote/proxy_protocol.h"

namespace {
// Turns text into the byte vector that the version 1 cases feed to the reader, while v2() builds
// the binary headers. read() passes either kind to readProxyHeader, which answers done, incomplete
// or bad, fills in the connection and sets used to the number of header bytes, so that the caller
// knows where the browser's own data begins.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

ProxyHeader read(const std::vector<uint8_t>& bytes, ProxiedConnection& connection, size_t& used) {
    return readProxyHeader(bytes.data(), bytes.size(), connection, used);
}

const uint8_t signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                               0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// Puts the fixed 16 bytes before the block: the signature, the command, the family and the block's
// length with the high byte first. A block of 600 bytes gets the length bytes 2 and 88, since 2 *
// 256 + 88 = 600.
std::vector<uint8_t> v2(uint8_t command, uint8_t family, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> bytes(signature, signature + 12);
    bytes.push_back(command);
    bytes.push_back(family);
    bytes.push_back(static_cast<uint8_t>(block.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(block.size() & 255));
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

TEST(ProxyProtocol, VersionOneNamesTheBrowserAndTheAddressItReached) {
    ProxiedConnection c;
    size_t used = 0;
    std::vector<uint8_t> bytes =
        bytesOf("PROXY TCP4 192.168.1.23 192.168.1.10 51234 443\r\nGET / HTTP/1.1\r\n");
    ASSERT_EQ(read(bytes, c, used), ProxyHeader::done);
    // The first line is 46 characters and its CR LF makes 48; the request after it is not counted.
    EXPECT_EQ(used, 48u);
    EXPECT_FALSE(c.local);
    EXPECT_EQ(c.client, "192.168.1.23");
    EXPECT_EQ(c.clientPort, 51234);
    EXPECT_EQ(c.server, "192.168.1.10");
    EXPECT_EQ(c.serverPort, 443);
    ASSERT_EQ(read(bytesOf("PROXY TCP6 2001:db8:0:0::23 2001:db8::10 1 65535\r\n"), c, used),
              ProxyHeader::done);
    EXPECT_EQ(c.client, "2001:db8::23") << "written as every other address is";
    EXPECT_EQ(c.server, "2001:db8::10");
    EXPECT_EQ(c.serverPort, 65535);
    // The same connection is read into again, so local has to be set by this header and not left
    // from the one before.
    ASSERT_EQ(read(bytesOf("PROXY UNKNOWN\r\n"), c, used), ProxyHeader::done);
    EXPECT_TRUE(c.local);
    ASSERT_EQ(read(bytesOf("PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n"), c, used), ProxyHeader::done);
    EXPECT_TRUE(c.local);
}

TEST(ProxyProtocol, VersionTwoNamesTheBrowserAndSkipsItsTlvs) {
    ProxiedConnection c;
    size_t used = 0;
    // The first 12 bytes are two IPv4 addresses and two ports, high byte first: 0xC8, 0x22 is
    // 51234 and 0x01, 0xBB is 443. The last four lie inside the declared length, so they count in
    // used although they name no address.
    std::vector<uint8_t> block = {192,  168,  1,    23,   192,  168,  1,   10, 0xC8,
                                  0x22, 0x01, 0xBB, 0x04, 0x00, 0x01, 0x00};  // and a NOOP TLV
    std::vector<uint8_t> bytes = v2(0x21, 0x11, block);
    bytes.push_back('G');
    ASSERT_EQ(read(bytes, c, used), ProxyHeader::done);
    EXPECT_EQ(used, 16u + block.size());
    EXPECT_EQ(c.client, "192.168.1.23");
    EXPECT_EQ(c.clientPort, 0xC822);
    EXPECT_EQ(c.server, "192.168.1.10");
    EXPECT_EQ(c.serverPort, 443);
    // Two IPv6 addresses of 16 bytes and two ports of 2 make 36. The ports start at 32 and 34, so
    // bytes 33 and 35 are their low halves.
    std::vector<uint8_t> six(36, 0);
    six[0] = 0x20, six[1] = 0x01, six[15] = 0x23, six[16] = 0x20, six[17] = 0x01, six[31] = 0x10;
    six[33] = 80, six[35] = 1;
    ASSERT_EQ(read(v2(0x21, 0x21, six), c, used), ProxyHeader::done);
    EXPECT_EQ(c.client, "2001::23");
    EXPECT_EQ(c.server, "2001::10");
    EXPECT_EQ(c.clientPort, 80);
    EXPECT_EQ(c.serverPort, 1);
    ASSERT_EQ(read(v2(0x20, 0x00, {}), c, used), ProxyHeader::done);  // LOCAL: a health check
    EXPECT_TRUE(c.local);
    EXPECT_EQ(used, 16u);
}

// Every prefix of a good header waits for more; nothing is decided before the last byte.
TEST(ProxyProtocol, APartOfAHeaderWaitsForTheRest) {
    std::vector<std::vector<uint8_t>> headers = {
        bytesOf("PROXY TCP4 10.0.0.1 10.0.0.2 1000 2000\r\n"),
        v2(0x21, 0x11, {10, 0, 0, 1, 10, 0, 0, 2, 3, 232, 7, 208})};
    for (const std::vector<uint8_t>& header : headers)
        for (size_t n = 0; n < header.size(); ++n) {
            ProxiedConnection c;
            size_t used = 0;
            EXPECT_EQ(readProxyHeader(header.data(), n, c, used), ProxyHeader::incomplete) << n;
            // Nothing is consumed by a partial header, so the caller can keep its bytes and try
            // again from the start with more.
            EXPECT_EQ(used, 0u);
        }
}

TEST(ProxyProtocol, AnythingElseIsRefused) {
    const char* bad[] = {
        "GET / HTTP/1.1\r\n",
        "proxy TCP4 10.0.0.1 10.0.0.2 1 2\r\n",
        "PROXY TCP4 10.0.0.1 10.0.0.2 1 2\n",
        "PROXY TCP4 10.0.0.1 10.0.0.2 1 2 \r\n",
        "PROXY TCP4  10.0.0.1 10.0.0.2 1 2\r\n",
        "PROXY TCP4 10.0.0.1 10.0.0.2 1\r\n",
        "PROXY TCP4 10.0.0.1 10.0.0.2 01 2\r\n",
        "PROXY TCP4 10.0.0.1 10.0.0.2 1 65536\r\n",
        "PROXY TCP4 10.0.0.256 10.0.0.2 1 2\r\n",
        "PROXY TCP4 ::1 ::1 1 2\r\n",
        "PROXY TCP6 10.0.0.1 10.0.0.2 1 2\r\n",
        "PROXY UDP4 10.0.0.1 10.0.0.2 1 2\r\n",
        "PROXY TCP4 10.0.0.1 10.0.0.2 1 2\r",  // then more than a header may be
    };
    for (const char* text : bad) {
        std::string header(text);
        // Ending in a lone CR, this line would be the start of a good header and answered with
        // incomplete. The padding takes it past the longest version 1 header, so waiting for more
        // cannot help.
        if (header.back() == '\r') header += std::string(120, 'x');
        ProxiedConnection c;
        size_t used = 0;
        EXPECT_EQ(read(bytesOf(header), c, used), ProxyHeader::bad) << text;
    }
    // This block is good with command 0x21 and family 0x11, as the prefix test uses it, so the
    // cases that reuse it fail for the one byte they change.
    std::vector<uint8_t> four = {10, 0, 0, 1, 10, 0, 0, 2, 3, 232, 7, 208};
    std::vector<std::vector<uint8_t>> badV2 = {
        v2(0x11, 0x11, four),                          // version 1 in a v2 block
        v2(0x22, 0x11, four),                          // no such command
        v2(0x21, 0x12, four),                          // UDP
        v2(0x21, 0x31, four),                          // a Unix socket
        v2(0x21, 0x11, {10, 0, 0, 1, 10, 0, 0, 2}),    // too short for its family
        v2(0x21, 0x21, four),                          // too short for IPv6
        v2(0x21, 0x11, std::vector<uint8_t>(600, 1)),  // longer than any header we take
    };
    for (const std::vector<uint8_t>& header : badV2) {
        ProxiedConnection c;
        size_t used = 0;
        // Bytes 12 and 13 are the command and the family, which tell the cases apart in a failure
        // message.
        EXPECT_EQ(read(header, c, used), ProxyHeader::bad) << int(header[12]) << int(header[13]);
    }
}
}  // namespace
