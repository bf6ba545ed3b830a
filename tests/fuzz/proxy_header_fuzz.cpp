// Fuzzes the PROXY protocol reader with any bytes a connection from the proxy might open with: it
// never reads past what it was given, a whole header is never longer than either version allows
// nor than the bytes given, a header is decided the same whatever follows it, and every prefix of
// a header it took waits for more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/remote/proxy_protocol.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that the address sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    ProxiedConnection connection;
    size_t used = 0;
    ProxyHeader header = readProxyHeader(bytes.data(), bytes.size(), connection, used);
    if (header != ProxyHeader::done) {
        check(used == 0);
        return 0;
    }
    check(used > 0 && used <= size && used <= proxyV2Max);
    check(connection.local || (!connection.client.empty() && !connection.server.empty()));
    ProxiedConnection again;
    size_t usedAgain = 0;
    check(readProxyHeader(bytes.data(), used, again, usedAgain) == ProxyHeader::done);
    check(usedAgain == used && again.client == connection.client &&
          again.clientPort == connection.clientPort && again.server == connection.server);
    for (size_t n = 0; n < used; ++n) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        check(readProxyHeader(prefix.data(), n, again, usedAgain) == ProxyHeader::incomplete);
    }
    return 0;
}
