// The OSC address space, row by row: what each message asks for, and what is ignored.
#include "platform/remote/osc_address_space.h"
#include "platform/heard_beat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"

namespace {
// Checks the OSC side of the remote in both directions without a network. Incoming messages go
// through dispatchOsc as a path with arguments built by small helpers, and the request that comes
// back is compared with a table row. Outgoing feedback is made from a hand-filled show state by
// oscFeedbackMessage and compared as text. Packets are put together byte by byte and unpacked by
// forEachOscMessage, which either hands out the messages in order or refuses the whole packet.
OscArgument i(double value) {
    return {'i', value, {}};
}
OscArgument f(double value) {
    return {'f', value, {}};
}
OscArgument s(std::string_view text) {
    return {'s', 0, text};
}
// The tag alone means true in OSC and carries no data; the number is set to 1 so that it reads as
// a button press, like i(1).
OscArgument t() {
    return {'T', 1, {}};
}

// One message and the request it must turn into. For ignored and release rows the name and number
// are only fillers and are not compared.
struct Row {
    const char* path;
    std::vector<OscArgument> arguments;
    OscAction action;
    const char* name;  // command, key name or secret
    int number;
};

// Turns the action into a word, so a failed row prints what was asked for and not a bare enum
// value. The switch has no default, which lets a compiler warn when an action is added and not
// named here.
const char* actionName(OscAction action) {
    switch (action) {
        case OscAction::command:
            return "command";
        case OscAction::keyName:
            return "key";
        case OscAction::subscribe:
            return "subscribe";
        case OscAction::unsubscribe:
            return "unsubscribe";
        case OscAction::hello:
            return "hello";
        case OscAction::release:
            return "release";
        case OscAction::ignored:
            return "ignored";
    }
    return "?";
}
}  // namespace

TEST(OscAddressSpace, EveryAddressAndItsArguments) {
    using A = OscAction;
    // Many rows sit on the edge of a range: slots run from 1 to 20, lamps to 16 and function keys
    // to 10, while rates are the single digits and 52, so rate 10 is refused. A leading zero
    // refuses the number even where its value would fit. The type counts as well as the value:
    // subscribe takes a port such as 9001 as an integer but not as a float, and treats an integer
    // 1 as a button press, not as port 1.
    const Row rows[] = {
        // Buttons: press with no argument, 1, 1.0 or True; release with 0.
        {"/vlxi/slot/3", {}, A::command, "slot", 3},
        {"/vlxi/slot/20", {i(1)}, A::command, "slot", 20},
        {"/vlxi/slot/1", {f(1.0)}, A::command, "slot", 1},
        {"/vlxi/slot/7", {t()}, A::command, "slot", 7},
        {"/vlxi/slot/3", {i(0)}, A::release, "", noNumber},
        {"/vlxi/slot/3", {f(0.0)}, A::release, "", noNumber},
        // Numbers as the manual writes them, and no other spelling.
        {"/vlxi/slot/03", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/003", {}, A::ignored, "", noNumber},
        {"/vlxi/rate/052", {}, A::ignored, "", noNumber},
        {"/vlxi/rate/05", {}, A::ignored, "", noNumber},
        {"/vlxi/lamp/09", {}, A::ignored, "", noNumber},
        {"/vlxi/fkey/010", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/10", {}, A::command, "slot", 10},
        {"/vlxi/lamp/10", {}, A::command, "lamp", 10},
        {"/vlxi/slot/0", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/21", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/1000", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/3x", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/-1", {}, A::ignored, "", noNumber},
        {"/vlxi/slot", {}, A::ignored, "", noNumber},
        {"/vlxi/slot/3", {f(0.5)}, A::ignored, "", noNumber},
        {"/vlxi/slot/3", {s("1")}, A::ignored, "", noNumber},
        {"/vlxi/slot/3", {i(1), i(1)}, A::ignored, "", noNumber},
        {"/vlxi/tap", {}, A::command, "tap", noNumber},
        {"/vlxi/tap", {i(0)}, A::release, "", noNumber},
        {"/vlxi/halve", {f(1)}, A::command, "halve", noNumber},
        {"/vlxi/double", {}, A::command, "double", noNumber},
        {"/vlxi/delay/up", {}, A::command, "delay/up", noNumber},
        {"/vlxi/delay/down", {i(1)}, A::command, "delay/down", noNumber},
        {"/vlxi/delay", {}, A::ignored, "", noNumber},
        {"/vlxi/rate/52", {}, A::command, "rate", 52},
        {"/vlxi/rate/9", {}, A::command, "rate", 9},
        {"/vlxi/rate/10", {}, A::ignored, "", noNumber},
        {"/vlxi/random/5", {}, A::command, "random", 5},
        {"/vlxi/random/0", {}, A::ignored, "", noNumber},
        {"/vlxi/lamp/16", {}, A::command, "lamp", 16},
        {"/vlxi/lamp/17", {}, A::ignored, "", noNumber},
        {"/vlxi/fkey/10", {}, A::command, "fkey", 10},
        {"/vlxi/fkey/11", {}, A::ignored, "", noNumber},
        // Blackout: 1 sets, 0 clears, nothing toggles.
        {"/vlxi/blackout", {}, A::command, "blackout", noNumber},
        {"/vlxi/blackout", {i(1)}, A::command, "blackout", 1},
        {"/vlxi/blackout", {f(0)}, A::command, "blackout", 0},
        {"/vlxi/blackout", {{'F', 0, {}}}, A::command, "blackout", 0},
        {"/vlxi/blackout", {i(2)}, A::ignored, "", noNumber},
        {"/vlxi/blackout", {f(0.5)}, A::ignored, "", noNumber},
        {"/vlxi/blackout", {f(std::nan(""))}, A::ignored, "", noNumber},
        {"/vlxi/blackout", {f(-HUGE_VAL)}, A::ignored, "", noNumber},
        {"/vlxi/blackout", {s("on")}, A::ignored, "", noNumber},
        // Keys by name, and as buttons.
        {"/vlxi/key", {s("F1")}, A::keyName, "F1", noNumber},
        {"/vlxi/key", {{'S', 0, "PgUp"}}, A::keyName, "PgUp", noNumber},
        {"/vlxi/key", {s("a"), f(1)}, A::keyName, "a", noNumber},
        {"/vlxi/key", {s("a"), f(0)}, A::release, "", noNumber},
        {"/vlxi/key", {s("Alt+Q")}, A::ignored, "", noNumber},
        {"/vlxi/key", {s("nothing")}, A::ignored, "", noNumber},
        {"/vlxi/key", {}, A::ignored, "", noNumber},
        {"/vlxi/key", {i(1)}, A::ignored, "", noNumber},
        {"/vlxi/key/PgUp", {}, A::command, "key/PgUp", noNumber},
        {"/vlxi/key/Enter", {i(0)}, A::release, "", noNumber},
        {"/vlxi/key/Alt+Q", {}, A::ignored, "", noNumber},
        // Feedback and the secret.
        {"/vlxi/subscribe", {}, A::subscribe, "", noNumber},
        {"/vlxi/subscribe", {i(1)}, A::subscribe, "", noNumber},
        {"/vlxi/subscribe", {i(9001)}, A::subscribe, "", 9001},
        {"/vlxi/subscribe", {i(0)}, A::release, "", noNumber},
        {"/vlxi/subscribe", {i(80)}, A::ignored, "", noNumber},
        {"/vlxi/subscribe", {i(70000)}, A::ignored, "", noNumber},
        {"/vlxi/subscribe", {f(9001)}, A::ignored, "", noNumber},
        {"/vlxi/unsubscribe", {}, A::unsubscribe, "", noNumber},
        {"/vlxi/unsubscribe", {i(9001)}, A::unsubscribe, "", 9001},
        {"/vlxi/hello", {s("opensesame")}, A::hello, "opensesame", noNumber},
        {"/vlxi/hello", {}, A::ignored, "", noNumber},
        // Not ours.
        {"/vlxi/quit", {}, A::ignored, "", noNumber},
        {"/vlxi/", {}, A::ignored, "", noNumber},
        {"/vlxi", {}, A::ignored, "", noNumber},
        {"/VLXI/tap", {}, A::ignored, "", noNumber},
        {"/other/vlxi/tap", {}, A::ignored, "", noNumber},
        {"", {}, A::ignored, "", noNumber},
        {"/vlxi/tap/", {}, A::ignored, "", noNumber},
    };
    for (const Row& row : rows) {
        // Several rows share a path, so the argument count is added to help find the one that
        // failed.
        std::string where = std::string(row.path) + " with " + std::to_string(row.arguments.size());
        OscRequest request =
            dispatchOsc(row.path, row.arguments.data(), static_cast<int>(row.arguments.size()));
        EXPECT_STREQ(actionName(request.action), actionName(row.action)) << where;
        // Name and number are compared only for a request that asks for something and has the
        // right action. After a wrong action they would add failures that say nothing new.
        if (request.action == row.action && row.action != A::ignored && row.action != A::release) {
            EXPECT_EQ(request.name, row.name) << where;
            EXPECT_EQ(request.number, row.number) << where;
        }
    }
}

// Every command the address space hands out is one the vocabulary takes.
TEST(OscAddressSpace, WhatItAsksForIsAlwaysPostable) {
    // One path for each kind of command, each with a number that is in range. They are sent
    // without arguments, which counts as a press.
    const char* paths[] = {"/vlxi/slot/1",   "/vlxi/tap",      "/vlxi/halve",      "/vlxi/double",
                           "/vlxi/blackout", "/vlxi/delay/up", "/vlxi/delay/down", "/vlxi/rate/52",
                           "/vlxi/random/1", "/vlxi/lamp/1",   "/vlxi/fkey/1",     "/vlxi/key/F10"};
    for (const char* path : paths) {
        OscRequest request = dispatchOsc(path, nullptr, 0);
        // Stops the test here, because the name and number of any other action would mean nothing
        // to commandCodes.
        ASSERT_EQ(request.action, OscAction::command) << path;
        RemoteCodes codes;
        EXPECT_EQ(commandCodes(request.name, request.number, codes), RemoteOutcome::posted) << path;
    }
}

namespace {
// Writes a message as its path followed by type:value pairs, for example "/vlxi/out/slot i:3
// s:fill", so that one string comparison covers path, types, order and values. A message without
// path and arguments gives the empty string.
std::string written(const OscOutMessage& message) {
    std::string text(message.path);
    for (int k = 0; k < message.count; ++k) {
        const OscArgument& a = message.arguments[k];
        text += std::string(" ") + a.type + ":";
        if (a.type == 's') {
            text += a.text;
        } else {
            char number[32];
            // %g keeps six significant digits and drops trailing zeros: 499.999 stays whole, and a
            // tempo of 120.0 is written as 120.
            snprintf(number, sizeof number, "%g", a.number);
            text += number;
        }
    }
    return text;
}
}  // namespace

// The feedback, kind by kind, for one show; and a change to one thing changes its kind alone.
TEST(OscAddressSpace, FeedbackTellsEachKindOfTheShow) {
    using K = OscFeedbackKind;
    OscFeedback state;
    ShowStatus& status = state.show.status;
    status.activeSlot = 3;
    // Five bytes, so that the closing NUL is copied along with the four letters.
    std::memcpy(status.activeName, "fill", 5);
    // Goes out in milliseconds as 499.999, while the tempo below is kept in hundredths and goes
    // out as 120.
    status.stepMicroseconds = 499999;
    status.tempoCentiBpm = 12000;
    status.blackout = true;
    state.show.left = 0x81;
    state.show.right = 0x7E;
    // Too large for a signed 32-bit OSC integer. The message carries the count without its upper
    // bits, here 5, and not a negative number.
    state.ignored = (uint64_t{1} << 31) + 5;
    state.show.steps = 7;
    const std::pair<K, const char*> expected[] = {
        {K::lamps, "/vlxi/out/lamps i:129 i:126"},
        {K::slot, "/vlxi/out/slot i:3 s:fill"},
        {K::step, "/vlxi/out/step f:499.999"},
        {K::tempo, "/vlxi/out/tempo f:120"},
        {K::blackout, "/vlxi/out/blackout i:1"},
        {K::ignored, "/vlxi/out/ignored i:5"},
        {K::beat, "/vlxi/out/beat i:7"},
        {K::link, ""},    // nothing before Link was on
        {K::listen, ""},  // nothing before listening was on
    };
    // A kind added to oscFeedbackKinds must also get a row here, or the test stops.
    ASSERT_EQ(std::size(expected), std::size(oscFeedbackKinds));
    for (auto [kind, text] : expected)
        EXPECT_EQ(written(oscFeedbackMessage(kind, state)), text) << text;

    // Each change, the one kind that tells it; what no message tells (the DMX connection) changes
    // none.
    struct Change {
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*apply)(OscFeedback&);
        int kind;  // its place in oscFeedbackKinds; -1: none
    };
    // The changes are as small as they can be: one letter turns fill into film, and one
    // microsecond takes the step from 499999 to 500000, yet the message must differ.
    const Change changes[] = {
        {[](OscFeedback& s) { s.show.right = 0; }, 0},
        {[](OscFeedback& s) { s.show.status.activeSlot = 4; }, 1},
        {[](OscFeedback& s) { s.show.status.activeName[3] = 'm'; }, 1},
        {[](OscFeedback& s) { s.show.status.stepMicroseconds += 1; }, 2},
        {[](OscFeedback& s) { s.show.status.tempoCentiBpm = 0; }, 3},
        {[](OscFeedback& s) { s.show.status.blackout = false; }, 4},
        {[](OscFeedback& s) { s.ignored += 1; }, 5},
        {[](OscFeedback& s) { s.show.steps += 1; }, 6},
        {[](OscFeedback& s) { s.show.status.linkUsed = true; }, 7},
        {[](OscFeedback& s) { s.show.status.listenUsed = true; }, 8},
        {[](OscFeedback& s) { s.show.dmxConnection = DmxConnection::connected; }, -1},
    };
    for (const Change& change : changes) {
        // Each change is applied to a fresh copy, so the changes do not add up.
        OscFeedback changed = state;
        change.apply(changed);
        for (int place = 0; place < static_cast<int>(std::size(oscFeedbackKinds)); ++place) {
            K kind = oscFeedbackKinds[place];
            // The messages must be equal for every place but the one named by the change. A kind
            // of -1 matches no place, so there all messages must stay the same.
            EXPECT_EQ(oscFeedbackMessage(kind, changed) == oscFeedbackMessage(kind, state),
                      place != change.kind)
                << "change of kind " << change.kind << ", kind " << place;
        }
    }
}

// Listening's feedback once it was on: the state's word, tempo, confidence, bars left, level,
// clipping and latency; off again, it says off.
TEST(OscAddressSpace, FeedbackTellsWhatIsHeard) {
    OscFeedback state;
    ShowStatus& status = state.show.status;
    // listenUsed says that listening was on at some time, listenOn that it is on now. The first
    // decides whether there is a message at all, the second whether its word is "off".
    status.listenUsed = status.listenOn = true;
    status.heardState = static_cast<uint8_t>(HeardState::holding);
    // In hundredths, so 12850 goes out as 128.5. The level and the latency below are negative to
    // show that their signs survive.
    status.heardCentiBpm = 12850;
    status.heardConfidence = 62;
    status.heardBarsLeft = 29;
    status.heardLevelDb = -21;
    status.heardClipping = true;
    status.latencyMs = -15;
    EXPECT_EQ(written(oscFeedbackMessage(OscFeedbackKind::listen, state)),
              "/vlxi/out/listen s:holding f:128.5 i:62 i:29 i:-21 i:1 i:-15");
    status.listenOn = false;
    // The first 23 characters end with the space after "off", so the word must be exactly that;
    // the numbers behind it are left open.
    EXPECT_EQ(written(oscFeedbackMessage(OscFeedbackKind::listen, state)).substr(0, 23),
              "/vlxi/out/listen s:off ");
}

namespace {
// OSC bytes written out by hand: strings padded with NULs to 4 bytes, big-endian numbers.
std::string padded(std::string text) {
    // The NUL is added before the padding, so a text whose length is already a multiple of 4 grows
    // by four bytes. "#bundle" has 7 characters and becomes 8 bytes, "/a" becomes 4.
    text.push_back('\0');
    while (text.size() % 4 != 0) text.push_back('\0');
    return text;
}
// Writes the highest byte first: 5 in 4 bytes gives 0, 0, 0, 5. The cast keeps the lowest byte of
// the shifted value.
std::string bigEndian(uint64_t value, int bytes) {
    std::string out;
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>(value >> (8 * k)));
    return out;
}
// A message without arguments still has a type tag string, the lone comma, so "/a" takes 4 + 4 = 8
// bytes.
std::string message(const std::string& path) {
    return padded(path) + padded(",");
}
// A bundle element is its content preceded by the content's length in bytes, which does not count
// the four length bytes.
std::string element(const std::string& content) {
    return bigEndian(content.size(), 4) + content;
}
// The time tag value that OSC reserves for "at once".
constexpr uint64_t immediately = 1;
// The header takes 16 bytes, 8 for the name and 8 for the time tag. The contents may be bundles
// themselves, which is how the nested cases are built.
std::string bundle(uint64_t timeTag, const std::vector<std::string>& contents) {
    std::string out = padded("#bundle") + bigEndian(timeTag, 8);
    for (const std::string& content : contents) out += element(content);
    return out;
}

// The paths of the messages a packet holds, in the order they are handed out.
std::vector<std::string> messagesOf(const std::string& packet, int* count) {
    // The callback is a plain function with a context pointer, so the list is handed over as that
    // pointer and cast back inside. The count returned is kept apart from the list, because a
    // refused packet gives -1.
    std::vector<std::string> paths;
    *count = forEachOscMessage(
        reinterpret_cast<const uint8_t*>(packet.data()), packet.size(),
        [](void* context, const uint8_t* bytes, size_t size) {
            const char* text = reinterpret_cast<const char*>(bytes);
            // The search for the closing NUL is bounded by the message's size, so it cannot run
            // past the message.
            static_cast<std::vector<std::string>*>(context)->push_back(
                std::string(text, strnlen(text, size)));
        },
        &paths);
    return paths;
}
}  // namespace

// Bundles, nested too, are unpacked in order, whatever their time tags say; a broken framing
// hands out nothing at all.
TEST(OscAddressSpace, BundlesHandOutTheirMessagesInOrderAtOnce) {
    using Paths = std::vector<std::string>;
    const uint64_t past = uint64_t{3900000000} << 32;    // an NTP time of 2023
    const uint64_t future = uint64_t{0xFFFFFFF0} << 32;  // an NTP time of 2036
    std::string deep = message("/vlxi/tap");
    // Wraps the message exactly as many times as the limit allows; the case "one level too deep"
    // adds one more bundle around it.
    for (int level = 0; level < oscBundleDepthMax; ++level) deep = bundle(immediately, {deep});
    struct Case {
        const char* what;
        std::string packet;
        int count;  // -1: refused whole
        Paths paths;
    };
    // The cut case has 16 bytes of header, 4 of length and 8 of message, 28 in all; cut to 24, the
    // element announces 8 bytes and only 4 are left. Two of the refused packets start with a good
    // message, and their empty path list shows that the framing is checked to the end before
    // anything is handed out.
    const Case cases[] = {
        {"a message alone", message("/vlxi/tap"), 1, {"/vlxi/tap"}},
        {"a bundle of two, at once",
         bundle(immediately, {message("/vlxi/slot/3"), message("/vlxi/fkey/2")}),
         2,
         {"/vlxi/slot/3", "/vlxi/fkey/2"}},
        {"a future time tag is not waited for",
         bundle(future, {message("/vlxi/slot/3"), message("/vlxi/tap")}),
         2,
         {"/vlxi/slot/3", "/vlxi/tap"}},
        {"a past time tag", bundle(past, {message("/vlxi/tap")}), 1, {"/vlxi/tap"}},
        {"nested, each in its place",
         bundle(immediately,
                {message("/a"), bundle(future, {message("/b"), bundle(future, {message("/c")})}),
                 message("/d")}),
         4,
         {"/a", "/b", "/c", "/d"}},
        {"empty", bundle(immediately, {}), 0, {}},
        {"as deep as allowed", deep, 1, {"/vlxi/tap"}},
        {"one level too deep", bundle(immediately, {deep}), -1, {}},
        {"an element past the end", bundle(immediately, {message("/a")}).substr(0, 24), -1, {}},
        {"a length not a multiple of 4",
         padded("#bundle") + bigEndian(1, 8) + bigEndian(5, 4) + message("/a"),
         -1,
         {}},
        {"a length of 0, after a good message",
         bundle(immediately, {message("/a")}) + bigEndian(0, 4),
         -1,
         {}},
        {"a broken bundle inside",
         bundle(immediately, {message("/a"), padded("#bundle") + bigEndian(1, 4)}),
         -1,
         {}},
        {"no time tag", padded("#bundle"), -1, {}},
    };
    for (const Case& c : cases) {
        int count = 0;
        Paths paths = messagesOf(c.packet, &count);
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(paths, c.paths) << c.what;
    }
}
