// The web remote's guards with time handed in: wrong secrets paced per address, connections
// counted per address, and sessions pushed out or ended when idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/remote/web_guard.h"

namespace {
// An hour past the clock's zero, so that a time in these tests cannot be mistaken for the default
// WebTime{} that stands for a connection already gone.
const WebTime start{std::chrono::hours(1)};

// signInTurn gives the time at which an address may be heard, and wrongSecret puts that address's
// next turn one second after the turn just used. The pause belongs to the address text alone.
TEST(SignInPacing, WrongSecretsDelayOnlyTheirOwnAddress) {
    SignInPacing pacing;
    WebTime turn;
    ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start, turn));
    EXPECT_EQ(turn, start);
    // Three wrong guesses sent at once from one address: answered a pause apart.
    WebTime answers[3];
    for (WebTime& answer : answers) {
        // All three ask at the same moment, but each turn begins where the last pause ended:
        // start, start + 1s, start + 2s. Sending guesses in parallel therefore gains no time.
        ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start, turn));
        answer = wrongSecret(pacing, "10.0.0.66", turn, start);
    }
    EXPECT_EQ(answers[0], start + 1s);
    EXPECT_EQ(answers[1], start + 2s);
    EXPECT_EQ(answers[2], start + 3s);
    // Another address signs in at once, and so does the guesser's neighbour.
    for (const char* other : {"10.0.0.7", "10.0.0.67", "::ffff:10.0.0.66"}) {
        ASSERT_TRUE(signInTurn(pacing, other, start, turn)) << other;
        EXPECT_EQ(turn, start) << other;
    }
    // The guesser's right secret waits its turn too; after it, nothing is owed.
    ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start + 500ms, turn));
    // Half a second in, the three pauses still run to start + 3s, so this request waits for that
    // time. Asked at 4 s, when they are over, the turn is simply now.
    EXPECT_EQ(turn, start + 3s);
    ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start + 4s, turn));
    EXPECT_EQ(turn, start + 4s);
}

TEST(SignInPacing, AnAddressTooFarBehindIsTurnedAwayAndOthersAreNot) {
    SignInPacing pacing;
    WebTime turn;
    // Each round adds one second, so the eleventh is still accepted with a wait of 10 s and leaves
    // the next turn at start + 11s.
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start, turn)) << i;
        wrongSecret(pacing, "10.0.0.66", turn, start);
    }
    EXPECT_FALSE(signInTurn(pacing, "10.0.0.66", start, turn)) << "11 s of guesses queued";
    // A second later the same queue is only 10 s away, which is accepted again: the limit is on
    // the time left to wait, not on the number of guesses.
    EXPECT_TRUE(signInTurn(pacing, "10.0.0.66", start + 1s, turn));
    EXPECT_TRUE(signInTurn(pacing, "10.0.0.7", start, turn));
    EXPECT_EQ(turn, start);
}

TEST(SignInPacing, KeepsABoundedTableAndForgetsPausesThatAreOver) {
    SignInPacing pacing;
    WebTime turn;
    for (size_t i = 0; i < pacedAddressesMax + 50; ++i) {
        std::string address = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        wrongSecret(pacing, address, start, start);
    }
    // The table stays at its bound by giving up entries, and the newest address must not be among
    // those given up.
    EXPECT_EQ(pacing.addresses.size(), pacedAddressesMax);
    ASSERT_TRUE(signInTurn(pacing, "10.1.4.49", start, turn));  // the newest is still paced
    EXPECT_EQ(turn, start + 1s);
    // The earlier pauses ended at start + 1s, so an entry made at start + 2s finds them all over
    // and remains alone.
    wrongSecret(pacing, "10.2.0.1", start + 2s, start + 2s);
    EXPECT_EQ(pacing.addresses.size(), 1u) << "the others' pauses are over";
}

// A stranger holding every place it can: the operator's newcomer still gets in, at the cost of the
// stranger's oldest connection, and a connection that showed a session is never the one to go.
TEST(WebConnections, AStrangerHoldingConnectionsLosesTheOldestToANewcomer) {
    WebConnections connections;
    std::vector<uint64_t> evicted;
    uint64_t operatorPage = openConnection(connections, "10.0.0.7", start, evicted);
    // From here on this connection is no candidate for eviction and has no deadline.
    connectionShowedSession(connections, operatorPage);
    std::vector<uint64_t> stranger;
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < connectionsPerAddressMax; ++i)
            stranger.push_back(openConnection(connections, "10.0.0." + std::to_string(66 + a),
                                              start + std::chrono::milliseconds(a * 100 + i),
                                              evicted));
    // 64 places: 48 for connections without a session, and the stranger lost what went beyond.
    EXPECT_EQ(connections.open.size(), 1u + sessionlessConnectionsMax);
    // Four addresses with 16 connections each make 64, of which 48 may stay. The 16 oldest go, and
    // these are the whole share of the first address, since the opening times rise with a and i.
    EXPECT_EQ(evicted, std::vector<uint64_t>(stranger.begin(), stranger.begin() + 16));
    evicted.clear();
    uint64_t operatorLoad = openConnection(connections, "10.0.0.7", start + 1s, evicted);
    EXPECT_NE(operatorLoad, 0u);
    // The first 16 are gone, so index 16, the first connection of the second address, is now the
    // oldest.
    EXPECT_EQ(evicted, std::vector<uint64_t>{stranger[16]}) << "the oldest without a session";
    // The stranger's own share: its 17th connection costs it its own oldest, nobody else's.
    evicted.clear();
    uint64_t more = openConnection(connections, "10.0.0.69", start + 2s, evicted);
    EXPECT_NE(more, 0u);
    // Indexes 48 to 63 belong to 10.0.0.69. Its share is full, so its own oldest goes, although
    // index 17 from another address is older.
    EXPECT_EQ(evicted, std::vector<uint64_t>{stranger[48]});
    // The operator's page keeps its place through all of it.
    EXPECT_EQ(connectionDeadline(connections, operatorPage), WebTime::max());
}

TEST(WebConnections, WithEveryPlaceHeldBySessionsANewcomerIsRefused) {
    WebConnections connections;
    std::vector<uint64_t> evicted;
    for (int i = 0; i < connectionsMax; ++i) {
        // Every connection has an address of its own, so it is the total that runs out here and
        // not a share.
        uint64_t id = openConnection(connections, "10.0.1." + std::to_string(i), start, evicted);
        ASSERT_NE(id, 0u) << i;
        connectionShowedSession(connections, id);
    }
    // An id of 0 means no place was given. Nothing may be evicted for it, because every connection
    // open has shown a session.
    EXPECT_EQ(openConnection(connections, "10.0.0.66", start, evicted), 0u);
    EXPECT_TRUE(evicted.empty());
    // One address's share of sessions held: its next one has no place either.
    WebConnections own;
    for (int i = 0; i < connectionsPerAddressMax; ++i)
        connectionShowedSession(own, openConnection(own, "10.0.0.7", start, evicted));
    EXPECT_EQ(openConnection(own, "10.0.0.7", start, evicted), 0u);
    EXPECT_NE(openConnection(own, "10.0.0.8", start, evicted), 0u);
    EXPECT_TRUE(evicted.empty());
}

TEST(WebConnections, WithoutASessionLiveAShortWhileInAllAndGiveTheirPlaceBack) {
    WebConnections connections;
    std::vector<uint64_t> evicted;
    uint64_t stranger = openConnection(connections, "10.0.0.66", start, evicted);
    uint64_t page = openConnection(connections, "10.0.0.7", start + 1s, evicted);
    EXPECT_EQ(connectionDeadline(connections, stranger), start + sessionlessConnectionLifetime);
    // The lifetime counts from the moment of opening, so each connection has its own deadline.
    EXPECT_EQ(connectionDeadline(connections, page), start + 1s + sessionlessConnectionLifetime);
    connectionShowedSession(connections, page);
    EXPECT_EQ(connectionDeadline(connections, page), WebTime::max());
    closeConnection(connections, stranger);
    closeConnection(connections, stranger);  // twice: nothing more happens
    // An unknown id yields the zero time, which is long past, so whoever waits for the deadline
    // stops at once.
    EXPECT_EQ(connectionDeadline(connections, stranger), WebTime{}) << "gone: at once";
    EXPECT_EQ(connections.open.size(), 1u);
    EXPECT_EQ(openConnection(connections, "", start, evicted), 0u) << "no address, no place";
}

TEST(WebSessions, OneAddressPushesOutOnlyItsOwn) {
    WebSessions sessions;
    std::vector<std::string> ended;
    ASSERT_TRUE(addSession(sessions, "operator", "10.0.0.7", start, ended));
    // Three sessions more than the share: each addition past the limit ends the oldest of the same
    // address, so t0, t1 and t2 go in that order and the operator's older session stays.
    for (size_t i = 0; i < sessionsPerAddressMax + 3; ++i)
        ASSERT_TRUE(addSession(sessions, "t" + std::to_string(i), "10.0.0.66", start, ended));
    EXPECT_EQ(ended, (std::vector<std::string>{"t0", "t1", "t2"}));
    EXPECT_TRUE(useSession(sessions, "operator", start + 1s));
    EXPECT_FALSE(useSession(sessions, "t0", start + 1s));
    EXPECT_TRUE(useSession(sessions, "t3", start + 1s));
    EXPECT_FALSE(useSession(sessions, "", start + 2s));
    // A token has to match in full; its beginning is not enough.
    EXPECT_FALSE(useSession(sessions, "operato", start + 2s));
}

TEST(WebSessions, AFullTableRefusesAStrangerAndLetsAnAddressReplaceItsOwn) {
    WebSessions sessions;
    std::vector<std::string> ended;
    // The division gives each address exactly its full share, so the table fills without one
    // session being pushed out.
    for (size_t i = 0; i < sessionsMax; ++i)
        ASSERT_TRUE(addSession(sessions, "t" + std::to_string(i),
                               "10.0." + std::to_string(i / sessionsPerAddressMax) + ".1", start,
                               ended));
    EXPECT_TRUE(ended.empty());
    // This address has no session of its own to give up, so the full table refuses it and ends
    // nobody else's.
    EXPECT_FALSE(addSession(sessions, "stranger", "10.9.9.9", start, ended));
    EXPECT_FALSE(useSession(sessions, "stranger", start));
    EXPECT_TRUE(addSession(sessions, "again", "10.0.3.1", start, ended));
    EXPECT_EQ(ended, std::vector<std::string>{"t24"});
    EXPECT_EQ(sessions.sessions.size(), sessionsMax);
}

TEST(WebSessions, EndWhenUnusedForTheIdleLifetime) {
    WebSessions sessions;
    std::vector<std::string> ended;
    addSession(sessions, "idle", "10.0.0.1", start, ended);
    addSession(sessions, "busy", "10.0.0.2", start, ended);
    WebTime later = start + sessionIdleLifetime - 1s;
    // This use restarts the idle time of busy alone, one second before both would have run out.
    EXPECT_TRUE(useSession(sessions, "busy", later));
    expireSessions(sessions, later, ended);
    EXPECT_TRUE(ended.empty());
    WebTime expired = start + sessionIdleLifetime;
    // The limit itself already counts as expired, and useSession refuses by the time alone, before
    // expireSessions has removed the entry.
    EXPECT_FALSE(useSession(sessions, "idle", expired)) << "not kept alive by a late use";
    EXPECT_TRUE(useSession(sessions, "busy", expired));
    expireSessions(sessions, expired, ended);
    EXPECT_EQ(ended, std::vector<std::string>{"idle"});
    // The last use of busy was at expired, so it ends exactly one idle lifetime after that.
    expireSessions(sessions, expired + sessionIdleLifetime, ended);
    EXPECT_EQ(ended, (std::vector<std::string>{"idle", "busy"}));
    EXPECT_TRUE(sessions.sessions.empty());
}

TEST(WebSessions, EndAtTheirLifetimeHoweverMuchTheyAreUsed) {
    WebSessions sessions;
    std::vector<std::string> ended;
    addSession(sessions, "sniffed", "10.0.0.1", start, ended);
    WebTime at = start;
    // Hourly use, up to but not including the full lifetime, so the idle limit is not what ends
    // the session. This needs sessionIdleLifetime to be longer than an hour.
    while (at + 1h < start + sessionLifetime) {
        at += 1h;
        ASSERT_TRUE(useSession(sessions, "sniffed", at));
    }
    EXPECT_FALSE(useSession(sessions, "sniffed", start + sessionLifetime));
    expireSessions(sessions, start + sessionLifetime, ended);
    EXPECT_EQ(ended, std::vector<std::string>{"sniffed"});
}

TEST(WebSessions, EndBySignOutOrByTheirNumber) {
    WebSessions sessions;
    std::vector<std::string> ended;
    addSession(sessions, "phone", "10.0.0.1", start, ended);
    addSession(sessions, "tablet", "10.0.0.2", start, ended);
    addSession(sessions, "laptop", "10.0.0.3", start, ended);
    EXPECT_FALSE(endSession(sessions, "", ended));
    EXPECT_FALSE(endSession(sessions, "phon", ended));
    EXPECT_TRUE(endSession(sessions, "phone", ended));
    EXPECT_FALSE(useSession(sessions, "phone", start));
    // With phone gone, the front entry is tablet, because sessions are kept in the order they were
    // added.
    uint32_t tablet = sessions.sessions.front().number;
    EXPECT_TRUE(endSessionNumbered(sessions, tablet, ended));
    // A number that has been used ends nothing further and adds nothing to ended.
    EXPECT_FALSE(endSessionNumbered(sessions, tablet, ended));
    EXPECT_EQ(ended, (std::vector<std::string>{"phone", "tablet"}));
    EXPECT_TRUE(useSession(sessions, "laptop", start));
}
}  // namespace

namespace {
TEST(WebPairing, ALinkSignsInOnceWithinAMinuteAndANewerOneEndsTheOlder) {
    WebPairing pairing;
    EXPECT_FALSE(usePairing(pairing, "", start)) << "no link yet";
    newPairing(pairing, "7c1d632e151a7bcf", start);
    // A wrong digit or a missing one does not use up the link: the right one still works
    // afterwards.
    EXPECT_FALSE(usePairing(pairing, "7c1d632e151a7bce", start + 1s));
    EXPECT_FALSE(usePairing(pairing, "7c1d632e151a7bc", start + 1s));
    EXPECT_TRUE(usePairing(pairing, "7c1d632e151a7bcf", start + 59s));
    EXPECT_FALSE(usePairing(pairing, "7c1d632e151a7bcf", start + 59s)) << "once";
    newPairing(pairing, "0000000000000001", start);
    newPairing(pairing, "0000000000000002", start);
    EXPECT_FALSE(usePairing(pairing, "0000000000000001", start + 1s)) << "the older is gone";
    // The last instant does not count any more: at exactly pairingLifetime the link is over.
    EXPECT_FALSE(usePairing(pairing, "0000000000000002", start + pairingLifetime));
}
}  // namespace
