// The web remote's guards with time handed in: wrong secrets paced per address, connections
// counted per address, and sessions pushed out or ended when idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/remote/web_guard.h"

namespace {
// Checks the pacing, connection and session tables with each time passed in, so nothing sleeps. A
// sign-in asks signInTurn for its turn, and a wrong secret at that turn goes to wrongSecret, which
// books the pause the next turn waits out. Connections are taken and dropped per address. Sessions
// are added, used and expired, and the tokens that end are appended to the caller's list.
const WebTime start{std::chrono::hours(1)};

TEST(SignInPacing, WrongSecretsDelayOnlyTheirOwnAddress) {
    SignInPacing pacing;
    WebTime turn;
    ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start, turn));
    EXPECT_EQ(turn, start);
    // Three wrong guesses sent at once from one address: answered a pause apart.
    WebTime answers[3];
    // Now stays at start for all three guesses while each turn lands where the last pause ended,
    // so the answers spread out instead of all coming at 1 s.
    for (WebTime& answer : answers) {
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
    // A turn is the later of now and the end of the pause: 3 s when asked at 0.5 s, 4 s when asked
    // at 4 s.
    EXPECT_EQ(turn, start + 3s);
    ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start + 4s, turn));
    EXPECT_EQ(turn, start + 4s);
}

TEST(SignInPacing, AnAddressTooFarBehindIsTurnedAwayAndOthersAreNot) {
    SignInPacing pacing;
    WebTime turn;
    // The eleventh pass asks with 10 s owed and still gets a turn; its wrong secret makes that 11
    // s, which is refused. One second later 10 s are owed again, and the address is let back in.
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(signInTurn(pacing, "10.0.0.66", start, turn)) << i;
        wrongSecret(pacing, "10.0.0.66", turn, start);
    }
    EXPECT_FALSE(signInTurn(pacing, "10.0.0.66", start, turn)) << "11 s of guesses queued";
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
    EXPECT_EQ(pacing.addresses.size(), pacedAddressesMax);
    // With a table of 1024 the loop's last index is 1073, which is 4 * 256 + 49. Changing
    // pacedAddressesMax means changing this address too.
    ASSERT_TRUE(signInTurn(pacing, "10.1.4.49", start, turn));  // the newest is still paced
    EXPECT_EQ(turn, start + 1s);
    wrongSecret(pacing, "10.2.0.1", start + 2s, start + 2s);
    EXPECT_EQ(pacing.addresses.size(), 1u) << "the others' pauses are over";
}

TEST(AddressConnections, AreCappedPerAddressAndGivenBack) {
    AddressConnections connections;
    for (int i = 0; i < connectionsPerAddressMax; ++i)
        EXPECT_TRUE(takeConnection(connections, "10.0.0.66")) << i;
    EXPECT_FALSE(takeConnection(connections, "10.0.0.66"));
    EXPECT_TRUE(takeConnection(connections, "10.0.0.7"));
    dropConnection(connections, "10.0.0.66");
    EXPECT_TRUE(takeConnection(connections, "10.0.0.66"));
    EXPECT_FALSE(takeConnection(connections, "10.0.0.66"));
    // Refused takes must not count: after one drop and one retake the address holds exactly the
    // maximum, so this many drops reach zero and remove its entry.
    for (int i = 0; i < connectionsPerAddressMax; ++i) dropConnection(connections, "10.0.0.66");
    dropConnection(connections, "10.0.0.7");
    dropConnection(connections, "10.0.0.99");  // never counted: nothing happens
    EXPECT_TRUE(connections.addresses.empty());
}

TEST(WebSessions, TheOldestIsPushedOutWhenFull) {
    WebSessions sessions;
    std::vector<std::string> ended;
    // These sessions share one start time, so age cannot choose between them; the first one added
    // has to go.
    for (size_t i = 0; i < sessionsMax; ++i)
        addSession(sessions, "token" + std::to_string(i), start, ended);
    EXPECT_TRUE(ended.empty());
    addSession(sessions, "newest", start + 1s, ended);
    EXPECT_EQ(ended, std::vector<std::string>{"token0"});
    EXPECT_FALSE(useSession(sessions, "token0", start + 2s));
    EXPECT_TRUE(useSession(sessions, "token1", start + 2s));
    EXPECT_TRUE(useSession(sessions, "newest", start + 2s));
    EXPECT_FALSE(useSession(sessions, "", start + 2s));
    EXPECT_FALSE(useSession(sessions, "newes", start + 2s));
}

TEST(WebSessions, EndWhenUnusedForTheIdleLifetime) {
    WebSessions sessions;
    std::vector<std::string> ended;
    addSession(sessions, "idle", start, ended);
    addSession(sessions, "busy", start, ended);
    WebTime later = start + sessionIdleLifetime - 1s;
    EXPECT_TRUE(useSession(sessions, "busy", later));
    expireSessions(sessions, later, ended);
    EXPECT_TRUE(ended.empty());
    WebTime expired = start + sessionIdleLifetime;
    // Exactly one lifetime after the last use is already too late. The refused use must still
    // leave the session for expireSessions to report below.
    EXPECT_FALSE(useSession(sessions, "idle", expired)) << "not kept alive by a late use";
    EXPECT_TRUE(useSession(sessions, "busy", expired));
    expireSessions(sessions, expired, ended);
    EXPECT_EQ(ended, std::vector<std::string>{"idle"});
    // The lifetime of busy counts from its use at expired, not from when it was added.
    expireSessions(sessions, expired + sessionIdleLifetime, ended);
    EXPECT_EQ(ended, (std::vector<std::string>{"idle", "busy"}));
    EXPECT_TRUE(sessions.sessions.empty());
}
}  // namespace
