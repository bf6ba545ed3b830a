// Following a Link session: when to enable Link and when to give the session back.
#include "link_follow.h"

void linkPeerHeard(LinkFollowing& following, int64_t now) {
    if (following.heardSince == 0 || now - following.heardLast > linkPeerSilentNs)
        following.heardSince = now;
    following.heardLast = now;
}

namespace {
bool join(LinkFollowing& following, int64_t now) {
    if (!following.joined) {
        following.joined = true;
        following.hadPeers = false;
        following.joinedAt = now;
    }
    return true;
}

bool leave(LinkFollowing& following) {
    following.joined = false;
    following.hadPeers = false;
    following.heardSince = 0;
    return false;
}
}  // namespace

bool linkShouldJoin(LinkFollowing& following, int64_t now, int peers) {
    if (following.leads) return join(following, now);
    if (following.joined) {
        if (peers > 0) {
            following.hadPeers = true;
            return true;
        }
        // The last peer left (Link would found a session of its own now), or the peer heard
        // never answered.
        if (following.hadPeers || now - following.joinedAt >= linkNoAnswerNs)
            return leave(following);
        return true;
    }
    bool heard = following.heardSince != 0 && now - following.heardLast <= linkPeerSilentNs;
    if (heard && now - following.heardSince >= linkJoinAfterNs) return join(following, now);
    return false;
}
