// Link's discovery messages, heard on a socket of our own: a datagram counts when Link's own
// parser finds the protocol's header in it and calls it an "alive" broadcast or an answer to one
// (a "bye-bye" is a peer leaving, which Link's own session tells when joined).
#define LINK_PLATFORM_LINUX 1
#include <ableton/discovery/v1/Messages.hpp>
#include <ableton/link/NodeId.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "link_discovery.h"

namespace {
constexpr const char* discoveryGroup = "224.76.78.75";
constexpr uint16_t discoveryPort = 20808;
}  // namespace

int openLinkDiscovery() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(discoveryPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    joinLinkDiscoveryGroups(fd);
    return fd;
}

void joinLinkDiscoveryGroups(int socket) {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return;
    for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET ||
            (at->ifa_flags & IFF_MULTICAST) == 0 || (at->ifa_flags & IFF_UP) == 0)
            continue;
        ip_mreq membership{};
        inet_pton(AF_INET, discoveryGroup, &membership.imr_multiaddr);
        membership.imr_interface = reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr;
        // One already joined answers EADDRINUSE: nothing to do.
        setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    }
    freeifaddrs(interfaces);
}

bool hearLinkDiscovery(int socket, int timeoutMs) {
    pollfd wait{socket, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return false;
    bool heard = false;
    uint8_t message[ableton::discovery::v1::kMaxMessageSize];
    ssize_t length;
    while ((length = recv(socket, message, sizeof message, 0)) > 0) {
        auto header = ableton::discovery::v1::parseMessageHeader<ableton::link::NodeId>(
                          message, message + length)
                          .first;
        if (header.messageType == ableton::discovery::v1::kAlive ||
            header.messageType == ableton::discovery::v1::kResponse)
            heard = true;
    }
    return heard;
}

void closeLinkDiscovery(int socket) {
    if (socket >= 0) close(socket);
}
