// The web remote's rules without a network: listening words, who may in, page commands to
// keys, and the updates the page is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fake/fake.h"
#include "platform/host/hostwords.h"
#include "platform/keyboard.h"
#include "platform/remote/remote.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"
#include "platform/remote/web_protocol.h"

namespace {
// One value for the /WEB= word and what it should turn into. For refused values the fields after
// accepted are fillers that the test never reads.
struct ListenCase {
    const char* value;
    bool accepted;
    const char* address;
    uint16_t port;
    bool ipv6;
    bool loopbackOnly;
};

class WebListenWords : public ::testing::TestWithParam<ListenCase> {};

TEST_P(WebListenWords, AreAPortOrANumericAddressWithAPort) {
    const ListenCase& c = GetParam();
    WebListen listen;
    std::string error;
    EXPECT_EQ(parseWebListen(c.value, listen, error), c.accepted) << error;
    if (!c.accepted) {
        // The message has to repeat the whole word as it was given, so the operator can see which
        // one is wrong.
        EXPECT_NE(error.find(std::string("/WEB=") + c.value), std::string::npos) << error;
        return;
    }
    // The address is kept as written, only without its brackets: 0:0:0:0:0:0:0:1 is not shortened
    // to ::1, yet it must still be recognised as loopback.
    EXPECT_EQ(listen.address, c.address);
    EXPECT_EQ(listen.port, c.port);
    EXPECT_EQ(listen.ipv6, c.ipv6);
    EXPECT_EQ(isLoopbackOnly(listen), c.loopbackOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WebListenWords,
    ::testing::Values(ListenCase{"8080", true, "127.0.0.1", 8080, false, true},
                      ListenCase{"127.0.0.1:1", true, "127.0.0.1", 1, false, true},
                      ListenCase{"127.0.0.2:65535", true, "127.0.0.2", 65535, false, true},
                      ListenCase{"0.0.0.0:80", true, "0.0.0.0", 80, false, false},
                      ListenCase{"192.168.1.10:9000", true, "192.168.1.10", 9000, false, false},
                      ListenCase{"[::1]:8080", true, "::1", 8080, true, true},
                      ListenCase{"[0:0:0:0:0:0:0:1]:8080", true, "0:0:0:0:0:0:0:1", 8080, true,
                                 true},
                      ListenCase{"[::]:8080", true, "::", 8080, true, false},
                      ListenCase{"", false, "", 0, false, false},
                      ListenCase{"0", false, "", 0, false, false},
                      ListenCase{"65536", false, "", 0, false, false},
                      ListenCase{"80a", false, "", 0, false, false},
                      ListenCase{"localhost:8080", false, "", 0, false, false},
                      ListenCase{"1.2.3:8080", false, "", 0, false, false},
                      ListenCase{"127.0.0.1:", false, "", 0, false, false},
                      ListenCase{"::1:8080", false, "", 0, false, false},
                      ListenCase{"[::1]8080", false, "", 0, false, false},
                      ListenCase{"[::1]:", false, "", 0, false, false},
                      ListenCase{"[127.0.0.1]:80", false, "", 0, false, false}));

TEST(WebHostWords, AreTakenOutAndTheirMistakesSaid) {
    // Host words are found in either case and removed; what is left, here /MONO, goes on to the
    // program in words.program.
    HostWords words =
        takeHostWords({"/SIM", "/web=192.168.1.10:9000", "/WEBSECRET=web.key", "/MONO"});
    EXPECT_EQ(words.error, "");
    EXPECT_EQ(words.web.address, "192.168.1.10");
    EXPECT_EQ(words.web.port, 9000);
    EXPECT_EQ(words.webSecretFile, "web.key");
    EXPECT_EQ(words.program, std::vector<std::string>{"/MONO"});

    EXPECT_NE(takeHostWords({"/WEB=99999"}).error, "");
    EXPECT_NE(takeHostWords({"/WEBSECRET="}).error, "");
    // Port 0 means that no web remote was asked for. It cannot be confused with a given port,
    // because the parser refuses 0.
    EXPECT_EQ(takeHostWords({"/SIM"}).web.port, 0);
}

TEST(WebRequests, CookiesAndFormFieldsAreFoundAndDecoded) {
    EXPECT_EQ(cookieValue("a=1; vlxi_session=abc; b=2", "vlxi_session"), "abc");
    EXPECT_EQ(cookieValue("vlxi_session=abc", "vlxi_session"), "abc");
    // The name has to match from its beginning, so a cookie whose name merely ends in vlxi_session
    // is not taken for it.
    EXPECT_EQ(cookieValue("xvlxi_session=abc", "vlxi_session"), "");
    EXPECT_EQ(cookieValue("", "vlxi_session"), "");

    std::string value;
    // An escaped plus (%2B) stays a plus, while a bare plus is a space, so the two must not be
    // decoded in separate passes over the same text.
    EXPECT_TRUE(formField("secret=a%2Bb+c%21", "secret", value));
    EXPECT_EQ(value, "a+b c!");
    // An empty field is found and clears value, which held the earlier result; only a missing or
    // badly escaped field gives false.
    EXPECT_TRUE(formField("other=1&secret=", "secret", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(formField("secret=abc%2", "secret", value));
    EXPECT_FALSE(formField("secret=abc%zz", "secret", value));
    EXPECT_FALSE(formField("secrets=abc", "secret", value));
}

// One Host header against one listening address. The secret decides which rule applies: with one,
// any host that is not empty is served.
struct HostCase {
    const char* host;
    const char* listen;  // address; port 8080 unless the host names 80
    bool secret;
    bool served;
};

TEST(WebRequests, OnLoopbackWithoutASecretOnlyLoopbackNamesWithThePortAreServed) {
    // Without a secret on loopback, both name and port have to fit. The port is compared whole, so
    // 80800 does not pass for 8080, and the name is compared whole, so localhost.evil.example does
    // not pass for localhost. An empty Host is refused in every setting.
    const HostCase cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", false, true},
        {"localhost:8080", "127.0.0.1", false, true},
        {"LocalHost:8080", "127.0.0.1", false, true},
        {"[::1]:8080", "127.0.0.1", false, true},
        {"127.0.0.2:8080", "127.0.0.2", false, true},
        {"127.0.0.1:8080", "127.0.0.2", false, true},
        {"[::ffff:127.0.0.2]:8080", "127.0.0.2", false, true},
        {"", "127.0.0.1", false, false},
        {"127.0.0.1", "127.0.0.1", false, false},  // that is port 80
        {"127.0.0.1:8081", "127.0.0.1", false, false},
        {"evil.example:8080", "127.0.0.1", false, false},
        {"localhost.evil.example:8080", "127.0.0.1", false, false},
        {"127.0.0.1:80800", "127.0.0.1", false, false},
        {"127.0.0.1:08080x", "127.0.0.1", false, false},
        {"[127.0.0.2]:8080", "127.0.0.2", false, false},
        {"127.0.0.2:", "127.0.0.2", false, false},
        {"[::1:8080", "127.0.0.2", false, false},
        {"10.0.0.2:8080", "127.0.0.2", false, false},
        {":8080", "127.0.0.2", false, false},
        // A secret guards the show: a proxy in front may name it as it likes.
        {"show.example", "127.0.0.1", true, true},
        {"127.0.0.1:8443", "127.0.0.1", true, true},
        {"", "127.0.0.1", true, false},
        // Any name on an address other machines reach (where a secret is wanted anyway).
        {"show.local:8080", "192.168.1.10", false, true},
        {"", "192.168.1.10", false, false},
    };
    for (const HostCase& c : cases) {
        WebListen listen{c.listen, 8080, false};
        EXPECT_EQ(hostIsServed(c.host, listen, c.secret), c.served)
            << c.host << " on " << c.listen << (c.secret ? " with a secret" : "");
    }
}

TEST(WebRequests, APortLeftOutOfHostIsTheDefaultOfHttp) {
    // The same hosts without a port that fail on 8080 pass here, since http leaves out port 80.
    // 443 is not accepted in its place.
    WebListen eighty{"127.0.0.1", 80, false};
    for (const char* host : {"127.0.0.1", "localhost", "[::1]", "127.0.0.1:80"})
        EXPECT_TRUE(hostIsServed(host, eighty, false)) << host;
    for (const char* host : {"127.0.0.1:8080", "127.0.0.1:443"})
        EXPECT_FALSE(hostIsServed(host, eighty, false)) << host;
}

// An Origin as the browser sends it, with scheme and perhaps port, beside the Host of the same
// request.
struct OriginCase {
    const char* origin;
    const char* host;
    bool matches;
};

TEST(WebRequests, TheWebSocketIsOnlyForThePageItselfOverHttpOrHttps) {
    const OriginCase cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://Show.Local:8080", "show.local:8080", true},
        {"https://127.0.0.1:8443", "127.0.0.1:8443", true},  // behind a TLS proxy
        {"https://show.example", "show.example", true},      // both on 443
        {"https://show.example", "show.example:443", true},
        {"https://show.example:443", "show.example", true},
        {"http://show.example", "show.example:80", true},
        {"HTTPS://show.example", "show.example", true},
        {"https://[::1]:8443", "[::1]:8443", true},
        {"", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8443", false},
        {"https://show.example", "show.example:80", false},
        {"http://show.example", "show.example:443", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
        {"ws://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://http://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"https://127.0.0.1:0", "127.0.0.1:0", false},
        {"http://", "", false},
    };
    for (const OriginCase& c : cases)
        EXPECT_EQ(originMatchesHost(c.origin, c.host), c.matches) << c.origin << " / " << c.host;
}

TEST(WebRequests, ASignInPostFromAnotherSitesPageIsRefused) {
    EXPECT_TRUE(signInPostAllowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_TRUE(signInPostAllowed("https://show.example", "show.example"));
    // An empty Origin passes here but is refused for the WebSocket above. The text "null" is not
    // the same as nothing and is refused in both.
    EXPECT_TRUE(signInPostAllowed("", "127.0.0.1:8080")) << "not a browser: nothing said";
    for (const char* origin : {"http://evil.example", "null", "https://127.0.0.1:8081"})
        EXPECT_FALSE(signInPostAllowed(origin, "127.0.0.1:8080")) << origin;
}

// Remote commands wait in a queue of their own. takeRemoteKeys has to move them to the key buffer
// first, or the buffer would look empty; draining it also leaves nothing behind for the next case.
std::vector<uint8_t> queuedKeys() {
    takeRemoteKeys();
    std::vector<uint8_t> codes;
    while (!keyBufferEmpty()) codes.push_back(popKeyCode());
    return codes;
}

// A sign-in post names the show as it is served, secret or not: a rebinding page's own name is
// refused, whatever its Origin says.
TEST(WebRequests, ASignInPostMustNameTheShowAsItIsServed) {
    // Names the operator gave are accepted whichever local address was reached; a numeric host has
    // to be the address the connection reached.
    const std::vector<std::string> names{"show.local"};
    struct Row {
        const char* host;
        // The address on the show's side at which the connection arrived, not the address of the
        // visitor.
        const char* local;
        bool allowed;
    };
    const Row rows[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"localhost:8443", "127.0.0.1", true},  // a TLS proxy on loopback, on a port of its own
        {"[::1]:8080", "::1", true},
        {"192.168.1.10:8080", "192.168.1.10", true},  // the address the browser reached
        {"SHOW.local:8080", "192.168.1.10", true},    // a name the operator gave
        {"show.local", "127.0.0.1", true},            // behind the proxy
        {"192.168.1.10", "192.168.1.10", true},
        {"evil.example:8080", "127.0.0.1", false},  // DNS rebinding
        {"evil.example", "", false},
        {"192.168.1.11:8080", "192.168.1.10", false},
        {"192.168.1.10:99999", "192.168.1.10", false},
        {"show.local.evil.example:8080", "192.168.1.10", false},
        {"", "127.0.0.1", false},
        {"[192.168.1.10]:8080", "192.168.1.10", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(signInHostAllowed(row.host, row.local, names), row.allowed)
            << row.host << " reaching " << row.local;
}

// What a proxy in front might read differently from the show is refused with 400.
TEST(WebRequests, TwoHostsOrATransferEncodingOtherThanChunkedAreRefused) {
    // The arguments are the number of Host headers, the Transfer-Encoding value, and whether that
    // header was there at all. The last one matters for an empty value: absent is fine, present
    // but empty is refused.
    EXPECT_TRUE(framingHeadersAllowed(1, "", false));
    EXPECT_TRUE(framingHeadersAllowed(1, "chunked", true));
    // Case and surrounding spaces are forgiven, but a tab after the word is not.
    EXPECT_TRUE(framingHeadersAllowed(1, " Chunked ", true));
    EXPECT_FALSE(framingHeadersAllowed(2, "", false));
    for (const char* bad : {"chunked, identity", "xchunked", "identity", "chunked,chunked", "",
                            "gzip, chunked", "chunked\t"})
        EXPECT_FALSE(framingHeadersAllowed(1, bad, true)) << bad;
}

// A page command without its time stamp, and the key codes it must leave. A code of 0 comes first
// for an extended key, as in the key buffer.
struct CommandCase {
    const char* command;
    std::vector<uint8_t> codes;  // empty: refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << '"' << c.command << '"';
}

// The TEST_F cases below share this fixture and have no parameter, so nothing in SetUp may call
// GetParam.
class WebCommands : public ::testing::TestWithParam<CommandCase> {
  protected:
    void SetUp() override {
        // The key buffer and the remote queue outlive a single test, so both are emptied, or a
        // leftover key would be counted with the next command.
        resetFakeMachine();
        clearKeyBuffer();
        clearRemoteKeys();
        setRemoteCommandsWelcome(true);  // taken as the main loop takes them
    }
};

// One command may give several codes: rate 1 is the code of Alt+S, {0, 31}, followed by the
// character that answers it. Arguments are taken strictly, so a second space, a leading zero or a
// trailing letter refuses the command.
TEST_P(WebCommands, AreTheKeysThatDoThem) {
    const CommandCase& c = GetParam();
    // The stamp equals the show's clock, so age plays no part and a refusal can only come from the
    // command itself. An empty codes list means that false is expected and nothing may be queued.
    EXPECT_EQ(postWebCommand(std::string("@1000 ") + c.command, 1000), !c.codes.empty());
    EXPECT_EQ(queuedKeys(), c.codes);
}

// The shared vocabulary's own table is tested with it; these rows are what the page sends.
INSTANTIATE_TEST_SUITE_P(
    Table, WebCommands,
    ::testing::Values(
        CommandCase{"slot 3", {0, remotePlaySlotBase + 3}},
        CommandCase{"slot 20", {0, remotePlaySlotBase + 20}}, CommandCase{"tap", {0, remoteTap}},
        CommandCase{"halve", {'/'}}, CommandCase{"double", {'*'}}, CommandCase{"blackout", {0, 48}},
        CommandCase{"blackout 1", {0, remoteBlackoutOn}}, CommandCase{"delay/up", {0, 73}},
        CommandCase{"delay/down", {0, 81}}, CommandCase{"rate 1", {0, 31, '1'}},
        CommandCase{"rate 52", {0, 31, 'd'}}, CommandCase{"random 7", {'7'}},
        CommandCase{"fkey 10", {0, 68}}, CommandCase{"key F1", {0, 59}},
        CommandCase{"key f5", {0, 63}}, CommandCase{"key Enter", {13}},
        CommandCase{"key PgUp", {0, 73}}, CommandCase{"key Space", {' '}},
        CommandCase{"key a", {'a'}}, CommandCase{"key ,", {','}}, CommandCase{"key  ", {' '}},
        CommandCase{"key Alt+S", {0, 31}},
        // Refused, and nothing queued:
        CommandCase{"", {}}, CommandCase{" ", {}}, CommandCase{"slot", {}},
        CommandCase{"slot 0", {}}, CommandCase{"slot 21", {}}, CommandCase{"slot 3x", {}},
        CommandCase{"slot  3", {}}, CommandCase{"slot -3", {}}, CommandCase{"slot 0003", {}},
        CommandCase{"rate 10", {}}, CommandCase{"random 0", {}}, CommandCase{"tap 1", {}},
        CommandCase{"tap now", {}}, CommandCase{"TAP", {}}, CommandCase{"key", {}},
        CommandCase{"key ", {}}, CommandCase{"key F13", {}}, CommandCase{"key ab", {}},
        CommandCase{"key \x01", {}}, CommandCase{"key \xc3\xa9", {}},
        CommandCase{"key Alt+Q", {}},  // a remote never ends the show
        CommandCase{"/vlxi/tap", {}}, CommandCase{"quit", {}}));

// A press stamped with the show's clock plays while it is fresh and is dropped when a stalled
// link brings it late, when it claims to come from the future, or when it has no stamp; each so
// dropped is counted for the pages.
TEST_F(WebCommands, AStampedPressPlaysOnlyWhileItIsFresh) {
    // nowMs is the show's clock when the command arrives; the number after the @ is the clock
    // value the page stamped it with.
    struct Stamped {
        const char* command;
        uint64_t nowMs;
        std::vector<uint8_t> codes;
    };
    // Both ends of the window are still inside it: a press aged exactly webCommandLifetimeMs
    // plays, as does one stamped exactly webCommandAheadMs ahead, and one millisecond further on
    // either side is refused. A malformed stamp is refused however fresh the press would be.
    const Stamped cases[] = {
        {"@5000 blackout 1", 5000, {0, remoteBlackoutOn}},
        {"@5000 blackout 0", 5000 + webCommandLifetimeMs, {0, remoteBlackoutOff}},
        {"@5000 slot 3", 5000 - webCommandAheadMs, {0, remotePlaySlotBase + 3}},
        {"@5000 slot 3", 4999 - webCommandAheadMs, {}},  // ahead of the show's clock
        {"@31536005000 blackout 1", 5000, {}},           // a year ahead
        {"blackout 1", 5000, {}},                        // no stamp
        {"key Enter", 5000, {}},
        {"@5000 key Enter", 5001 + webCommandLifetimeMs, {}},
        {"@5000 blackout 1", 30000, {}},
        {"@0 tap", 0, {0, remoteTap}},
        {"@ tap", 0, {}},
        {"@12a tap", 0, {}},
        {"@5000", 5000, {}},
        {"@5000tap", 5000, {}},
        {"@5000  tap", 5000, {}},
        {"@1234567890123456 tap", 0, {}},
    };
    // The counter is compared with its value before the loop, so presses dropped by earlier tests
    // do not matter.
    uint32_t droppedBefore = webPressesDropped();
    for (const Stamped& c : cases) {
        // Cleared for each row, so that a key left by one cannot be taken for the result of the
        // next.
        clearRemoteKeys();
        setRemoteCommandsWelcome(true);
        EXPECT_EQ(postWebCommand(c.command, c.nowMs), !c.codes.empty())
            << c.command << " at " << c.nowMs;
        EXPECT_EQ(queuedKeys(), c.codes) << c.command << " at " << c.nowMs;
    }
    // Of the 16 rows four play and twelve are refused, yet the count rises by 11: being refused
    // and being counted as dropped are not quite the same.
    EXPECT_EQ(webPressesDropped() - droppedBefore, 11u);
}

// What became of each command, as the page is told: played, dropped for its age (before anything
// else is looked at), refused where the console waits, or refused as no command, without a stamp
// or stamped ahead.
TEST_F(WebCommands, SayWhatBecameOfThem) {
    // One command, the clock at its arrival, whether the console takes commands at that moment,
    // and the single character the page gets for an answer.
    struct Fate {
        const char* command;
        uint64_t nowMs;
        bool welcome;
        char answer;
    };
    // The rows fix the order of the checks. slot 0 is no command, yet at 9000 it answers webLate,
    // because age is looked at first; when fresh it answers webRefused. webNotNow is left for
    // commands that are valid and fresh but come at the wrong moment.
    const Fate cases[] = {
        {"@5000 tap", 5000, true, webPosted},
        {"@5000 tap", 5001 + webCommandLifetimeMs, true, webLate},
        {"@5000 slot 0", 9000, true, webLate},
        {"@5000 slot 0", 5000, true, webRefused},
        {"@5000 slot 3", 5000, false, webNotNow},
        {"@5000 blackout 1", 5000, false, webPosted},  // blackout acts wherever the console waits
        {"@0 slot 3", 0, false, webNotNow},
        {"@0 key F13", 0, true, webRefused},
        {"@12a tap", 0, true, webRefused},
        {"tap", 0, true, webRefused},           // no stamp
        {"@9000 tap", 5000, true, webRefused},  // stamped ahead of the show's clock
    };
    for (const Fate& c : cases) {
        clearRemoteKeys();
        setRemoteCommandsWelcome(c.welcome);
        takeRemoteKeys();  // the foreground looks: away from its loop unless welcome
        // Zero is none of the expected answers, so a call that failed to set one would be noticed.
        char answer = 0;
        // The return value is true for webPosted alone; the other fates differ only in the
        // character.
        EXPECT_EQ(postWebCommand(c.command, c.nowMs, &answer), c.answer == webPosted) << c.command;
        EXPECT_EQ(answer, c.answer) << c.command << " at " << c.nowMs;
    }
}

TEST(WebPings, AreNoCommandsAndCarryThePagesNumber) {
    struct Case {
        const char* command;
        // The digits the page sent, to be echoed unchanged.
        const char* token;  // nullptr: no ping
    };
    // Digits only, at most 15 of them: the token later goes into the JSON echo without quotes,
    // where anything else would break the message. A stamped ping is not a ping.
    const Case cases[] = {{"ping 17", "17"},
                          {"ping 0", "0"},
                          {"ping 123456789012345", "123456789012345"},
                          {"ping 1234567890123456", nullptr},
                          {"ping", nullptr},
                          {"ping ", nullptr},
                          {"ping 1x", nullptr},
                          {"ping  1", nullptr},
                          {"@5 ping 1", nullptr},
                          {"tap", nullptr}};
    for (const Case& c : cases) {
        // A view into the command text, so it may be read only while that text lives; the literals
        // here outlast it.
        std::string_view token;
        EXPECT_EQ(webPingToken(c.command, token), c.token != nullptr) << c.command;
        if (c.token) {
            EXPECT_EQ(token, c.token) << c.command;
        }
    }
}

// Each command's fate, in order, and the ping's echo with the show's clock: with an update or
// alone; the fates kept are bounded, the newest kept.
TEST(WebReplies, AnswerEveryCommandAndThePing) {
    std::string answers;
    // Every command adds one character, in the order of arrival, so the page can match its answers
    // to its commands by position.
    addWebAnswer(answers, webPosted);
    addWebAnswer(answers, webLate);
    addWebAnswer(answers, webRefused);
    EXPECT_EQ(webReplies(answers, "", 0), "\"answers\":\"plr\"");
    // The echo pairs the page's own number with the show's clock at the reply.
    EXPECT_EQ(webReplies(answers, "42", 9000), "\"answers\":\"plr\",\"echo\":[42,9000]");
    EXPECT_EQ(webReplies("", "42", 9000), "\"echo\":[42,9000]");
    // With neither answers nor a ping the result is empty, and no empty list is sent.
    EXPECT_EQ(webReplies("", "", 9000), "");
    // Twice the bound, then one different answer: the length stays at webAnswersKept and the
    // different one stands last, so it is the oldest that are dropped.
    for (size_t i = 0; i < 2 * webAnswersKept; ++i) addWebAnswer(answers, webPosted);
    addWebAnswer(answers, webLate);
    EXPECT_EQ(answers.size(), webAnswersKept);
    EXPECT_EQ(answers.back(), webLate);

    auto now = std::make_unique<WebView>(), sent = std::make_unique<WebView>();
    now->clockMs = 700;
    *sent = *now;
    std::string out;
    // Replies are reason enough to send, even though the two views are equal and no heartbeat is
    // due. The clock is then left out.
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out, false, "\"answers\":\"l\""));
    EXPECT_EQ(out, "{\"answers\":\"l\"}") << "alone when nothing else changed";
    now->status.blackout = true;
    now->clockMs = 720;
    // With a real change the replies follow the changed fields and the clock closes the update.
    // The clock in the echo (719) is the one from the ping's reply and may differ from the
    // update's (720).
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out, false, "\"echo\":[3,719]"));
    EXPECT_EQ(out, "{\"blackout\":true,\"echo\":[3,719],\"clock\":720}");
}

// now is the state to be told and sent is what the page already has; composeWebUpdate writes the
// difference. A test copies now into sent to play a page that is up to date.
class WebUpdates : public ::testing::Test {
  protected:
    void SetUp() override {
        now = std::make_unique<WebView>();
        sent = std::make_unique<WebView>();
        now->lampsKnown = true;
        now->left = 0x81;
        now->right = 0x03;
        now->status.activeSlot = 3;
        // Quotes and a backslash in the name, so that the JSON is valid only if both are escaped.
        std::strcpy(now->status.activeName, "say \"hi\"\\");
        // slotNames counts from 0, so slot 3 has its name at index 2.
        std::strcpy(now->status.slotNames[2], "say \"hi\"\\");
        now->status.selectedSlot = 3;
        now->status.stepMicroseconds = 500000;
        now->status.tempoCentiBpm = 12000;
        for (auto& row : now->cells)
            for (TextCell& cell : row) cell = {' ', 7};
        // Rows and columns count from 0 here, but the page is sent row numbers from 1, so this
        // cell turns up in row 3.
        now->cells[2][60] = {1, 14};  // a lit lamp glyph in yellow
    }
    std::unique_ptr<WebView> now, sent;
    std::string out;
};

TEST_F(WebUpdates, TheFirstHoldsEverythingAndTheNextOnlyWhatChanged) {
    // The third argument asks for everything, whatever sent holds, as a page that has just
    // connected needs it.
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    // The lamp bytes go out as decimal numbers: 0x81 is 129 and 0x03 is 3.
    for (const char* part : {"\"lamps\":[129,3]", "\"active\":[3,\"say \\\"hi\\\"\\\\\"]",
                             "\"selected\":3", "\"stepUs\":500000", "\"tempo\":12000",
                             "\"blackout\":false", "\"dmx\":[\"off\",0]", "\"rows\":[[1,"})
        EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
    EXPECT_NE(out.find("[25,"), std::string::npos);
    EXPECT_EQ(out.front(), '{');
    EXPECT_EQ(out.back(), '}');

    *sent = *now;
    // Nothing changed, so the result is false, and out is emptied so that the previous update
    // cannot be sent again by mistake.
    EXPECT_FALSE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, "");

    now->left = 0x42;
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out));
    // Both groups are sent when only one changed. The fixture never sets clockMs, and so no clock
    // part appears in these exact texts.
    EXPECT_EQ(out, "{\"lamps\":[66,3]}");

    *sent = *now;
    now->cells[2][61] = {1, 14};
    now->status.blackout = true;
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out.find("\"lamps\""), std::string::npos);
    EXPECT_NE(out.find("\"blackout\":true"), std::string::npos);
    // One changed cell sends its whole row, index 2 as number 3, and no other row.
    EXPECT_NE(out.find("\"rows\":[[3,\""), std::string::npos) << out;
    EXPECT_EQ(out.find("[4,"), std::string::npos) << "only the changed row";
}

// The timer rate, the random share, the live mode and the steps for the beat; the show's clock
// with every update, and alone as a heartbeat when nothing changed.
TEST_F(WebUpdates, TellTheLiveStateAndTheClock) {
    // The rate, the share and the mode are sent under names of their own: speedFactor as rate,
    // randomCoefficient as share and steps as beat.
    now->status.speedFactor = 52;
    now->status.randomCoefficient = 6;
    now->status.randomMode = true;
    now->steps = 41;
    now->clockMs = 123456;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    for (const char* part :
         {"\"rate\":52", "\"share\":6", "\"mode\":\"random\"", "\"beat\":41", "\"clock\":123456"})
        EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;

    *sent = *now;
    now->clockMs = 123900;
    // A clock that has moved on does not count as a change, or every look at the state would cause
    // an update.
    EXPECT_FALSE(composeWebUpdate(*now, *sent, false, out)) << "no heartbeat due: " << out;
    // The last argument says that a heartbeat is due; the clock is then sent even when it is all
    // there is to say.
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out, true));
    EXPECT_EQ(out, "{\"clock\":123900}");

    now->steps = 42;
    // The two flags become one mode on the page, so both are set here to pass from random to
    // manual.
    now->status.manualMode = true;
    now->status.randomMode = false;
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out));
    // The rate and the share were sent before and are left out; only the mode and the beat
    // changed, with the clock added.
    EXPECT_EQ(out, "{\"mode\":\"manual\",\"beat\":42,\"clock\":123900}");
}

// The count of refused remote commands: with everything on a new page, then on each rise alone,
// so a page can tell that its press did nothing.
TEST_F(WebUpdates, TellHowManyRemoteCommandsWereRefused) {
    now->status.remoteCommandsRefused = 4;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    EXPECT_NE(out.find("\"refused\":4"), std::string::npos) << out;

    *sent = *now;
    // A rise from 4 to 5 is sent as the new total, not as the difference, so a page that missed
    // one update is still right after the next.
    now->status.remoteCommandsRefused = 5;
    EXPECT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, "{\"refused\":5}");
}

TEST_F(WebUpdates, RowsCarryTheGlyphsAndTheColoursOfEveryCell) {
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    // The search begins at "rows" because the active slot is also 3 and its part of the update,
    // "active":[3,"say..., contains the same opening characters.
    size_t row = out.find("[3,\"", out.find("\"rows\""));
    ASSERT_NE(row, std::string::npos);
    // Character 1 becomes a smiley of three bytes in UTF-8. With 60 blanks before it and 19 after
    // it the row has 80 characters but 82 bytes, which is why the comparison uses the size of
    // expected. The offset of 4 skips the opening [3," of the row.
    std::string expected = std::string(60, ' ') + "\xe2\x98\xba" + std::string(19, ' ');  // ☺
    EXPECT_EQ(out.substr(row + 4, expected.size()), expected);
    std::string colours;
    // Two hexadecimal digits for each cell, 160 in all: colour 14 gives 0e at column 60 and colour
    // 7 gives 07 elsewhere.
    for (int column = 0; column < 80; ++column) colours += column == 60 ? "0e" : "07";
    EXPECT_NE(out.find("\"" + colours + "\""), std::string::npos);
}

TEST_F(WebUpdates, NoLampsAreSentBeforeTheFirstFrame) {
    // left and right still hold values from SetUp, so it is this flag alone that keeps them back,
    // even from an update that asks for everything.
    now->lampsKnown = false;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    EXPECT_EQ(out.find("\"lamps\""), std::string::npos);
}
}  // namespace
