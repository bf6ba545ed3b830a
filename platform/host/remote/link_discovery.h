// Hearing Link peers without being one: Link's discovery messages (multicast 224.76.78.75, UDP
// 20808, on every IPv4 interface), read with Link's own message parser, while vlxi's own Link is
// disabled and so founds no session (see platform/remote/link_follow.h).
#pragma once

// The listening socket (shared with Link's own, which binds the same port), or -1.
int openLinkDiscovery();
// Joins the discovery group on every IPv4 interface with multicast; again for new interfaces.
void joinLinkDiscoveryGroups(int socket);
// Waits up to timeoutMs for a datagram; true when one was another peer's "alive" or answer.
bool hearLinkDiscovery(int socket, int timeoutMs);
void closeLinkDiscovery(int socket);
