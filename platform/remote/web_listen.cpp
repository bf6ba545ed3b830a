// Where the web remote listens: the /WEB word's address and port (no network is touched).
#include <arpa/inet.h>

#include <cstring>

#include "platform/cmdline.h"
#include "platform/remote/loopback.h"
#include "web_protocol.h"

namespace {
// inet_pton takes numeric addresses only and returns 1 for a good one, so a name such as localhost
// is refused rather than looked up.
bool validIPv4(const std::string& text) {
    in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool validIPv6(const std::string& text) {
    in6_addr address;
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}
}  // namespace

bool parseWebListen(std::string_view value, WebListen& listen, std::string& error) {
    std::string word = "/WEB=" + std::string(value);
    std::string_view address = "127.0.0.1", port = value;
    bool ipv6 = false;
    if (!value.empty() && value.front() == '[') {
        size_t close = value.find(']');
        if (close == std::string_view::npos || close + 1 >= value.size() ||
            value[close + 1] != ':') {
            error =
                word + ": an IPv6 address goes in brackets before the port, as in /WEB=[::1]:8080";
            return false;
        }
        // For "[::1]:8080" `close` is 4: three characters from 1 give "::1", and the port starts
        // at 6, past "]:".
        address = value.substr(1, close - 1);
        port = value.substr(close + 2);
        ipv6 = true;
    } else if (size_t colon = value.rfind(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets, "::1:8080", gives "::1" here and fails the IPv4 check
        // below.
        address = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    uint32_t number = numberUpTo(port, 65535);
    if (number == 0) {
        error = word +
                ": the port must be a number from 1 to 65535, as in /WEB=8080 or "
                "/WEB=192.168.1.10:8080";
        return false;
    }
    std::string text(address);
    if (ipv6 ? !validIPv6(text) : !validIPv4(text)) {
        error = word + ": '" + text + "' is not a numeric IP address (as in 192.168.1.10 or [::1])";
        return false;
    }
    listen.address = text;
    listen.port = static_cast<uint16_t>(number);
    listen.ipv6 = ipv6;
    return true;
}

bool isLoopbackOnly(const WebListen& listen) {
    return isLoopbackAddress(listen.address);
}
