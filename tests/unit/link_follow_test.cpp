// Following a Link session: Link is enabled only once another peer has been heard for a second
// (so that its session is the older and vlxi takes its tempo, never the other way round), given
// back when the last peer has left, and kept while vlxi leads by choice.
#include <gtest/gtest.h>

#include "platform/remote/link_follow.h"

namespace {
constexpr int64_t ms = 1'000'000;

// Hearings every 250 ms (a Link peer's broadcast period) from `from` to `to`, each followed by
// the rule's look at the session; returns the time Link was enabled, or -1.
int64_t hearUntil(LinkFollowing& following, int64_t from, int64_t to, int peers = 0) {
    for (int64_t now = from; now <= to; now += 250 * ms) {
        linkPeerHeard(following, now);
        if (linkShouldJoin(following, now, peers)) return now;
    }
    return -1;
}
}  // namespace

TEST(LinkFollowing, AloneItNeverEnablesLink) {
    LinkFollowing following;
    for (int64_t now = ms; now < 60'000 * ms; now += 100 * ms)
        EXPECT_FALSE(linkShouldJoin(following, now, 0));
}

TEST(LinkFollowing, APeerHeardForASecondIsJoinedNeverSooner) {
    LinkFollowing following;
    int64_t start = 5'000 * ms;
    EXPECT_EQ(hearUntil(following, start, start + 10'000 * ms), start + linkJoinAfterNs);
}

TEST(LinkFollowing, APeerHeardOnceLongAgoIsNotJoined) {
    LinkFollowing following;
    linkPeerHeard(following, 1'000 * ms);
    EXPECT_FALSE(linkShouldJoin(following, 4'000 * ms, 0));
    // Heard again later: the second starts afresh.
    linkPeerHeard(following, 6'000 * ms);
    EXPECT_FALSE(linkShouldJoin(following, 6'500 * ms, 0));
    linkPeerHeard(following, 7'000 * ms);
    EXPECT_TRUE(linkShouldJoin(following, 7'000 * ms, 0));
}

TEST(LinkFollowing, TheLastPeerLeavingGivesTheSessionBackAndARejoinWaitsAgain) {
    LinkFollowing following;
    int64_t joined = hearUntil(following, 0, 5'000 * ms);
    ASSERT_GT(joined, 0);
    // Link takes a moment to see the peer: no peers yet is no reason to leave.
    EXPECT_TRUE(linkShouldJoin(following, joined + 10 * ms, 0));
    EXPECT_TRUE(linkShouldJoin(following, joined + 20 * ms, 1));
    EXPECT_TRUE(linkShouldJoin(following, joined + 60'000 * ms, 1));
    EXPECT_FALSE(linkShouldJoin(following, joined + 60'100 * ms, 0));
    EXPECT_FALSE(following.joined);
    // The DJ comes back: a second of hearing again before Link is enabled.
    int64_t back = joined + 62'000 * ms;
    EXPECT_EQ(hearUntil(following, back, back + 5'000 * ms), back + linkJoinAfterNs);
}

TEST(LinkFollowing, APeerThatNeverAnswersIsLeftAfterAWhile) {
    LinkFollowing following;
    int64_t joined = hearUntil(following, 0, 5'000 * ms);
    ASSERT_GT(joined, 0);
    EXPECT_TRUE(linkShouldJoin(following, joined + linkNoAnswerNs - ms, 0));
    EXPECT_FALSE(linkShouldJoin(following, joined + linkNoAnswerNs, 0));
}

TEST(LinkFollowing, LeadingKeepsLinkOnAloneAndAfterThePeersLeft) {
    LinkFollowing following;
    following.leads = true;
    EXPECT_TRUE(linkShouldJoin(following, ms, 0));
    EXPECT_TRUE(linkShouldJoin(following, 2 * ms, 2));
    EXPECT_TRUE(linkShouldJoin(following, 60'000 * ms, 0));
}
