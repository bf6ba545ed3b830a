// A port that nothing uses now on one of this machine's addresses, for the servers the tests
// start: bound to port 0 and read back. 0 when the address cannot be bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

inline uint16_t freePort(int type = SOCK_STREAM, const char* address = "127.0.0.1") {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    socklen_t length = sizeof where;
    uint16_t port = 0;
    if (inet_pton(AF_INET, address, &where.sin_addr) == 1 &&
        bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0)
        port = ntohs(where.sin_port);
    close(fd);
    return port;
}

inline uint16_t freeUdpPort() {
    return freePort(SOCK_DGRAM);
}
