// When vlxi is in a Link session: following a session without ever founding one that others
// would adopt, unless the operator chose to lead.
//
// Link's sessions meet by age: when two meet, the one that has run longer (by more than half a
// second; by a random id within that) wins, and every peer of the other takes its tempo and beat.
// A Link instance founds a session of its own the moment it is enabled, and again whenever its
// last peer leaves. So vlxi, while it follows, keeps Link disabled and only listens for other
// peers' discovery messages (multicast, UDP 20808); it enables Link once a peer has been heard
// for joinAfterNs, when its session is surely the older, and disables it again when the last peer
// has left, so that a DJ who comes back with another tempo keeps it. While it leads, Link stays
// enabled, alone or not, as every Link app does.
//
// Pure: the times are handed in (CLOCK_MONOTONIC ns); the host's listener thread drives it.
#pragma once

#include <cstdint>

constexpr int64_t linkJoinAfterNs = 1'000'000'000;   // a peer heard this long before joining
constexpr int64_t linkPeerSilentNs = 2'000'000'000;  // unheard this long: the peer is gone
constexpr int64_t linkNoAnswerNs = 3'000'000'000;    // joined this long with no peer: leave

struct LinkFollowing {
    bool leads = false;      // the operator chose to lead (a word, a tap)
    bool joined = false;     // Link is enabled
    bool hadPeers = false;   // a peer was in the session since it was joined
    int64_t heardSince = 0;  // the first of an unbroken run of hearings; 0: none
    int64_t heardLast = 0;
    int64_t joinedAt = 0;
};

// A discovery message of another peer was heard at `now` (while Link is disabled).
void linkPeerHeard(LinkFollowing& following, int64_t now);
// Whether Link is to be enabled from `now` on, with `peers` in the session; updates `joined`.
bool linkShouldJoin(LinkFollowing& following, int64_t now, int peers);
