// The key table: terminal keys and typed characters to the codes a PC keyboard gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "platform/cp437.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"

namespace {
// The 8-bit form of Alt with a 7-bit character, as read where the locale is 7-bit.
struct Meta {
    // Holds the bare character with no escape in front of it. decode hands it to
    // decodeMetaCharacter, so Alt and the character reach the decoder as one input.
    char32_t character;
};
using Input = std::variant<char32_t, TerminalKey, Meta>;

// One row of a key table: the batch goes through decode and must give exactly these codes in this
// order. A key without a character of its own takes two codes, 0 and then a scan code, so F1 is
// {0, 59}.
struct KeyCase {
    const char* what;
    std::vector<Input> batch;  // read together, as one poll of the terminal
    // The whole expected content of the key buffer; an empty list means that the input is dropped
    // without a trace.
    std::vector<uint8_t> codes;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Failures then show the label of the row instead of its raw bytes.
void PrintTo(const KeyCase& keyCase, std::ostream* out) {
    *out << keyCase.what;
}

// Plays one poll of the terminal: feeds each input to the decoder function for its kind, closes
// the batch, then empties the key buffer into the result. It resets nothing itself, so a test
// starts with the two resets, and two calls in a row show what carries over from one batch to the
// next.
std::vector<uint8_t> decode(const std::vector<Input>& batch) {
    for (const Input& input : batch) {
        // The last branch uses std::get, which throws if the input holds another kind; a kind
        // added to Input needs its own branch before it.
        if (const char32_t* c = std::get_if<char32_t>(&input))
            decodeCharacter(*c);
        else if (const Meta* meta = std::get_if<Meta>(&input))
            decodeMetaCharacter(meta->character);
        else
            decodeKey(std::get<TerminalKey>(input));
    }
    // Has to come before the buffer is read. An escape may be Esc, the Alt prefix or the start of
    // a sequence, and only the end of the batch settles a trailing one: {escape} gives 27 here,
    // while {escape, q} gives 0, 16.
    endOfInput();
    std::vector<uint8_t> codes;
    while (!keyBufferEmpty()) codes.push_back(popKeyCode());
    return codes;
}

// The tables below share this fixture and its single test body, so a new key needs only a new row.
class KeyTable : public ::testing::TestWithParam<KeyCase> {
  protected:
    // Runs before each row, so a row does not depend on which rows ran before it.
    void SetUp() override {
        resetFakeMachine();
        resetDecoder();
    }
};

// Compares whole lists, so a surplus code fails the row just as a missing or misplaced one does.
TEST_P(KeyTable, GivesThePcCodes) {
    EXPECT_EQ(decode(GetParam().batch), GetParam().codes);
}

using K = TerminalKey;
// The leading 0 is what tells a named key from a character: Up is {0, 72}, while a typed H is 72
// alone. F1 to F10 run on from 59 to 68 but F11 and F12 are 133 and 134, so one offset cannot
// serve all twelve. Enter and Backspace give a single code without the 0.
INSTANTIATE_TEST_SUITE_P(
    NamedKeys, KeyTable,
    ::testing::Values(KeyCase{"Enter key", {K::enter}, {13}},
                      KeyCase{"Backspace key", {K::backspace}, {8}},
                      KeyCase{"F1", {K::f1}, {0, 59}}, KeyCase{"F2", {K::f2}, {0, 60}},
                      KeyCase{"F3", {K::f3}, {0, 61}}, KeyCase{"F4", {K::f4}, {0, 62}},
                      KeyCase{"F5", {K::f5}, {0, 63}}, KeyCase{"F6", {K::f6}, {0, 64}},
                      KeyCase{"F7", {K::f7}, {0, 65}}, KeyCase{"F8", {K::f8}, {0, 66}},
                      KeyCase{"F9", {K::f9}, {0, 67}}, KeyCase{"F10", {K::f10}, {0, 68}},
                      KeyCase{"F11", {K::f11}, {0, 133}}, KeyCase{"F12", {K::f12}, {0, 134}},
                      KeyCase{"Up", {K::up}, {0, 72}}, KeyCase{"Left", {K::left}, {0, 75}},
                      KeyCase{"Right", {K::right}, {0, 77}}, KeyCase{"Down", {K::down}, {0, 80}},
                      KeyCase{"Home", {K::home}, {0, 71}}, KeyCase{"End", {K::end}, {0, 79}},
                      KeyCase{"PgUp", {K::pageUp}, {0, 73}},
                      KeyCase{"PgDn", {K::pageDown}, {0, 81}}, KeyCase{"Ins", {K::insert}, {0, 82}},
                      KeyCase{"Del", {K::del}, {0, 83}},
                      KeyCase{"Shift+Tab", {K::backTab}, {0, 15}}));

// In the NUL row a bare 0 followed by the 72 of H would read as the Up key; the 3 between them
// prevents that. Rows with a dropped character end in x, so they also show that decoding goes on
// after it. Characters beyond ASCII take their code page 437 code, not their Unicode number:
// U+00E4 is 228 but gives 132.
INSTANTIATE_TEST_SUITE_P(
    Characters, KeyTable,
    ::testing::Values(KeyCase{"letters and digits as themselves", {U'a', U'Z', U'7'}, {97, 90, 55}},
                      KeyCase{"carriage return is Enter", {U'\r'}, {13}},
                      KeyCase{"line feed is Enter", {U'\n'}, {13}},
                      KeyCase{"NUL is 0 and scan code 3, as on the PC", {U'\0', U'H'}, {0, 3, 72}},
                      KeyCase{"DEL is Backspace", {char32_t{127}}, {8}},
                      KeyCase{"Ctrl+H is Backspace", {char32_t{8}}, {8}},
                      KeyCase{"Tab", {U'\t'}, {9}},
                      KeyCase{"a lone escape is Esc", {U'\x1b'}, {27}},
                      // 255 is the quit code: a chord on common layouts must not end the show.
                      KeyCase{"no-break space is dropped", {U'\u00A0', U'x'}, {120}},
                      KeyCase{"a umlaut is 132", {U'\u00E4'}, {132}},
                      KeyCase{"e acute is 130", {U'\u00E9'}, {130}},
                      KeyCase{"a typed smiling face is 1", {U'\u263A'}, {1}},
                      KeyCase{"a typed middle dot is 250", {U'\u00B7'}, {250}},
                      KeyCase{"a character without a code is dropped", {U'\u20AC', U'x'}, {120}}));

// An escape and a character in one batch are Alt with that character, if it has an Alt code. In
// Esc Esc x the second escape settles the first as 27 and then serves as the prefix of x, giving
// 0, 45. Escape and O may also open a key sequence, so the O waits for the next character: x ends
// no key, hence Alt+O and then 120. The unknown sequence runs up to its P, so only k comes
// through.
INSTANTIATE_TEST_SUITE_P(
    AltKeys, KeyTable,
    ::testing::Values(
        KeyCase{"Alt+Q", {U'\x1b', U'q'}, {0, 16}},
        KeyCase{"Alt+Q with Shift", {U'\x1b', U'Q'}, {0, 16}},
        KeyCase{"Alt+S", {U'\x1b', U's'}, {0, 31}}, KeyCase{"Alt+E", {U'\x1b', U'e'}, {0, 18}},
        KeyCase{"Alt+R", {U'\x1b', U'r'}, {0, 19}}, KeyCase{"Alt+D", {U'\x1b', U'd'}, {0, 32}},
        KeyCase{"Alt+O", {U'\x1b', U'o'}, {0, 24}}, KeyCase{"Alt+P", {U'\x1b', U'p'}, {0, 25}},
        KeyCase{"Alt+A", {U'\x1b', U'a'}, {0, 30}}, KeyCase{"Alt+Z", {U'\x1b', U'z'}, {0, 44}},
        KeyCase{"Alt+M", {U'\x1b', U'M'}, {0, 50}}, KeyCase{"Alt+1", {U'\x1b', U'1'}, {0, 120}},
        KeyCase{"Alt+9", {U'\x1b', U'9'}, {0, 128}}, KeyCase{"Alt+0", {U'\x1b', U'0'}, {0, 129}},
        KeyCase{"Esc, then a character with no Alt code", {U'\x1b', U'.'}, {27, 46}},
        KeyCase{"Esc Esc, then a letter: Esc and Alt", {U'\x1b', U'\x1b', U'x'}, {27, 0, 45}},
        KeyCase{"Esc, then a named key", {U'\x1b', K::up}, {27, 0, 72}},
        KeyCase{"escape at the end of one batch is Esc", {U'a', U'\x1b'}, {97, 27}},
        KeyCase{"Alt+O with Shift, at the end of a batch", {U'\x1b', U'O'}, {0, 24}},
        KeyCase{"Alt+O, then a letter that ends no key", {U'\x1b', U'O', U'x'}, {0, 24, 120}},
        KeyCase{"an unknown control sequence is dropped whole",
                {U'\x1b', U'[', U'1', U';', U'2', U'P', U'k'},
                {107}}));

// A Meta input is complete in itself, so nothing is held back for a sequence: Meta [ and then A
// gives 27, 91, 65 and not Up. What was pending before it is settled first: a lone escape becomes
// 27, while an unfinished sequence vanishes.
INSTANTIATE_TEST_SUITE_P(
    EightBitAltKeys, KeyTable,
    ::testing::Values(
        KeyCase{"Alt+Q", {Meta{U'q'}}, {0, 16}}, KeyCase{"Alt+Q with Shift", {Meta{U'Q'}}, {0, 16}},
        KeyCase{"Alt+B", {Meta{U'b'}}, {0, 48}}, KeyCase{"Alt+S", {Meta{U's'}}, {0, 31}},
        KeyCase{"Alt+5", {Meta{U'5'}}, {0, 124}},
        KeyCase{"no Alt code: Esc and the key", {Meta{U'.'}}, {27, 46}},
        KeyCase{"Alt+Enter: Esc and Enter", {Meta{U'\r'}}, {27, 13}},
        KeyCase{"Alt+[ starts no sequence", {Meta{U'['}, U'A'}, {27, 91, 65}},
        KeyCase{"Alt+O waits for nothing", {Meta{U'O'}, U'P'}, {0, 24, 80}},
        KeyCase{"an escape before it is Esc", {U'\x1b', Meta{U'q'}}, {27, 0, 16}},
        KeyCase{"a sequence before it is dropped", {U'\x1b', U'[', U'1', Meta{U'q'}}, {0, 16}}));

// Sequences the terminal description did not name reach the table as characters.
INSTANTIATE_TEST_SUITE_P(
    RawSequences, KeyTable,
    ::testing::Values(
        KeyCase{"ESC [ B is Down", {U'\x1b', U'[', U'B'}, {0, 80}},
        KeyCase{"ESC [ 1 A is Up", {U'\x1b', U'[', U'1', U'A'}, {0, 72}},
        KeyCase{"ESC O B is Down", {U'\x1b', U'O', U'B'}, {0, 80}},
        KeyCase{"ESC O P is F1", {U'\x1b', U'O', U'P'}, {0, 59}},
        KeyCase{"ESC [ 5 ~ is PgUp", {U'\x1b', U'[', U'5', U'~'}, {0, 73}},
        KeyCase{"ESC [ 3 ~ is Del", {U'\x1b', U'[', U'3', U'~'}, {0, 83}},
        KeyCase{"ESC [ 21 ~ is F10", {U'\x1b', U'[', U'2', U'1', U'~'}, {0, 68}},
        KeyCase{"ESC [ 23 ~ is F11", {U'\x1b', U'[', U'2', U'3', U'~'}, {0, 133}},
        KeyCase{"ESC [ 24 ~ is F12", {U'\x1b', U'[', U'2', U'4', U'~'}, {0, 134}},
        KeyCase{"two sequences in one batch",
                {U'\x1b', U'[', U'A', U'\x1b', U'[', U'D'},
                {0, 72, 0, 75}},
        KeyCase{"a modified arrow is dropped", {U'\x1b', U'[', U'1', U';', U'5', U'A'}, {}},
        KeyCase{"an unknown number before ~ is dropped",
                {U'\x1b', U'[', U'9', U'9', U'~', U'y'},
                {121}},
        KeyCase{"an overlong sequence is dropped",
                {U'\x1b', U'[', U'1', U'1', U'1', U'1', U'1', U'1', U'1', U'1', U'1', U'5', U'~'},
                {}},
        KeyCase{
            "a sequence cut short by a control: the control stands", {U'\x1b', U'[', U'\r'}, {13}},
        KeyCase{
            "a sequence cut short by the end of the batch is dropped", {U'\x1b', U'[', U'2'}, {}}));

// No typed character, whether it stands alone, follows an escape or ends a sequence, gives code
// 255, which ends the main loop at once: every character of code page 437 and of the first plane.
TEST(QuitCode, NoTypedCharacterGivesIt) {
    // One reset serves the whole loop, since decode closes each batch and empties the buffer.
    resetFakeMachine();
    resetDecoder();
    std::vector<char32_t> characters;
    for (int code = 0; code < 256; ++code) characters.push_back(cp437ToUnicode(code));
    // Takes in unassigned values and lone surrogates too. A character already added from the code
    // page is merely tried twice.
    for (char32_t c = 0; c < 0x10000; ++c) characters.push_back(c);
    for (char32_t c : characters) {
        // Five batches for each character: alone, after an escape, after each of the two sequence
        // openings, and in the 8-bit Alt form. The mask keeps that last one 7-bit, so U+00E9 is
        // tried as 0x69, the letter i.
        for (const std::vector<Input>& batch : {std::vector<Input>{c},
                                                {U'\x1b', c},
                                                {U'\x1b', U'[', c},
                                                {U'\x1b', U'O', c},
                                                {Meta{c & 0x7F}}}) {
            std::vector<uint8_t> codes = decode(batch);
            // Looks at each code, scan codes after a 0 included. ASSERT leaves the test at the
            // first offender, so a broken decoder does not print thousands of failures.
            ASSERT_EQ(std::count(codes.begin(), codes.end(), 255), 0)
                << "U+" << std::hex << static_cast<uint32_t>(c);
        }
    }
}

// Every letter's scan code, in the PC's keyboard rows.
TEST(AltLetters, FollowThePcKeyboardRows) {
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    // The scan code of the first letter in each row; the others follow one by one, so P is 16 + 9
    // = 25 and M is 44 + 6 = 50. The rows do not join up: P has 25 but A starts at 30.
    const uint8_t firstCodes[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row)
        for (int i = 0; rows[row][i] != '\0'; ++i) {
            char32_t letter = static_cast<char32_t>(rows[row][i]);
            EXPECT_EQ(altScanCodeOf(letter), firstCodes[row] + i) << static_cast<char>(letter);
            // Adding 32 turns an ASCII capital into its small letter, Q (81) into q (113); both
            // must give the same scan code.
            EXPECT_EQ(altScanCodeOf(letter + 32), firstCodes[row] + i)
                << static_cast<char>(letter + 32);
        }
}

// While the screen cannot be seen, keys are counted, one a key however many characters it took,
// and none reaches the keyboard buffer, but for tap and blackout: Alt+B, and Space as the tap
// that acts in every wait.
TEST(DroppedKeys, CountOneAKeyAndReachNoBufferButTapAndBlackout) {
    resetFakeMachine();
    resetDecoder();
    // The count is judged by its growth, so it need not start at 0.
    uint32_t before = droppedKeyCount();
    setKeysDropped(true);
    // The two Alt+B, one in each form, give 0, 48 and the Space between them gives 0, 0xB2 instead
    // of its usual 32. The closing escape is settled as Esc at the end of the batch and counted.
    EXPECT_EQ(decode({U'\x1b', U'q', U'\x1b', U'[', U'B', U'D', K::f8, Meta{U'b'}, U'\x1b', U'O',
                      U'P', U' ', U'\x1b', U'b', U'\x1b'}),
              (std::vector<uint8_t>{0, 48, 0, 0xB2, 0, 48}));
    // Down and F1 took three characters each but count once, and the keys that got through are not
    // counted.
    EXPECT_EQ(droppedKeyCount() - before, 6u) << "Alt+Q, Down, D, F8, F1 and Esc";
    setKeysDropped(false);
    // With dropping switched off, Alt+Q arrives again and Space is the plain 32; the count stays
    // where it was.
    EXPECT_EQ(decode({U'\x1b', U'q', U' '}), (std::vector<uint8_t>{0, 16, 32}));
    EXPECT_EQ(droppedKeyCount() - before, 6u);
}

// The decoder is not reset between the two calls: the end of the first batch has already settled
// the escape as 27, so q is 113 and not Alt+Q (0, 16).
TEST(EscapeAcrossBatches, IsNotTheAltPrefixOfTheNextBatch) {
    resetFakeMachine();
    resetDecoder();
    EXPECT_EQ(decode({U'\x1b'}), std::vector<uint8_t>{27});
    EXPECT_EQ(decode({U'q'}), std::vector<uint8_t>{113});
}
}  // namespace
