// The pattern and program file formats, read from and written to bytes.
#include "patterns/file_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
using namespace std::string_literals;

// Checks the text formats in memory, without opening files. Patterns are a count followed by left
// and right numbers; programs are a count followed by a slot number line and a name line per
// entry. Each read starts with readerOf, then readPatternText or readProgramText fills a slot or
// list, or returns false and leaves the offending text in badToken. The writers fill a caller's
// buffer and return the length. Step gives slot contents an equality that the assertions can use
// on whole vectors.
struct Step {
    uint8_t left, right;
    bool operator==(const Step&) const = default;
};

// The reader keeps pointing into bytes: they must outlive it.
TextReader readerOf(const std::string& bytes) {
    TextReader reader;
    // The size is passed along, so a NUL inside the data does not end it.
    startReading(reader, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return reader;
}
// Rejects temporaries and string literals at compile time; their bytes would be gone before the
// reader used them. Tests therefore keep the bytes in a named variable.
TextReader readerOf(std::string&&) = delete;

std::vector<Step> stepsOf(const PatternSlot& slot) {
    std::vector<Step> steps;
    // Steps are numbered from 1. The int index matters: a byte index could never exceed a count of
    // 255, and the loop would not end.
    for (int i = 1; i <= slot.count; ++i)
        steps.push_back({slot.steps[i].left, slot.steps[i].right});
    return steps;
}

// The returned length delimits the text, and the copy into a string lets the next call reuse the
// static buffer.
std::string patternText(const PatternSlot& slot) {
    static char text[patternTextCapacity];
    return std::string(text, writePatternText(slot, text));
}

// Hands out a copy of a freshly cleared slot, so two slots in one test do not affect each other.
PatternSlot emptySlot() {
    static PatternSlot slot;
    slot = PatternSlot{};
    return slot;
}
}  // namespace

TEST(PatternReading, NumbersAreReadByTheTextFileRules) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Step> steps;
    };
    // Values keep their low eight bits: 300 becomes 44, -1 becomes 255, -$10 becomes 240, and a
    // count of 257 becomes 1. Numbers missing at the end read as 0 without an error. Some literals
    // are split because a hex escape would swallow a following digit, and the s suffix keeps the
    // text after the embedded NUL.
    const std::vector<Case> cases = {
        {"one line", "2 1 128 255 0 ", {{1, 128}, {255, 0}}},
        {"several lines", "2\r\n1\n128\r\n\r\n255 0", {{1, 128}, {255, 0}}},
        {"tabs", "2\t1\t128\t255\t0", {{1, 128}, {255, 0}}},
        {"other control codes and NUL",
         "2\x01\x1f"
         "1\0 128\x7\x1b 255\x19 0"s,
         {{1, 128}, {255, 0}}},
        {"more numbers and text after the last needed",
         "2 1 128 255 0 7 junk $$$",
         {{1, 128}, {255, 0}}},
        {"code 26 ends the data", "2 1 128\x1a 255 0", {{1, 128}, {0, 0}}},
        {"code 26 inside a token",
         "2 1 12\x1a"
         "8 255 0",
         {{1, 12}, {0, 0}}},
        {"hexadecimal", "2 $1F $ff $0 $00000080", {{31, 255}, {0, 128}}},
        {"signs", "2 +7 -1 -0 -$10", {{7, 255}, {0, 240}}},
        {"low eight bits", "2 256 300 511 -256", {{0, 44}, {255, 0}}},
        {"the 32-bit edges",
         "2 2147483647 -2147483648 $FFFFFFFF 00000000000000000300",
         {{255, 0}, {255, 44}}},
        {"too short", "3 1 2", {{1, 2}, {0, 0}, {0, 0}}},
        {"count 0", "0 ", {}},
        {"an empty file", "", {}},
        {"only separators", " \r\n\t", {}},
        {"count from the low eight bits", "257 9 8 7", {{9, 8}}},
    };
    for (const Case& c : cases) {
        TextReader reader = readerOf(c.bytes);
        PatternSlot slot = emptySlot();
        EXPECT_TRUE(readPatternText(reader, slot)) << c.what;
        EXPECT_EQ(stepsOf(slot), c.steps) << c.what;
    }
}

TEST(PatternReading, ATokenThatIsNotAnIntegerFailsAndIsKept) {
    // The long numbers lie just outside the accepted range: 2147483648 and -2147483649 are one
    // past the signed 32-bit limits, and $100000000 is one past $FFFFFFFF, which reads fine.
    const std::vector<std::string> tokens = {"12x",
                                             "+",
                                             "-",
                                             "$",
                                             "$G",
                                             "1.5",
                                             "0x10",
                                             "1e3",
                                             "--1",
                                             "+-1",
                                             "$-1",
                                             "1,2",
                                             "abc",
                                             "2147483648",
                                             "-2147483649",
                                             "$100000000",
                                             "99999999999999999999",
                                             "\xe9",
                                             "\x7f"};
    for (const std::string& token : tokens) {
        // The token stands where the right value of step 1 belongs, so the count and one value are
        // read before it fails.
        std::string bytes = "2 1 " + token + " 3 4";
        TextReader reader = readerOf(bytes);
        PatternSlot slot = emptySlot();
        EXPECT_FALSE(readPatternText(reader, slot)) << token;
        EXPECT_EQ(std::string(reader.badToken.view()), token) << token;
    }
    // The token has 41 characters; only the first 24 are kept for the message, so the z that ends
    // it is not among them.
    std::string longToken = "1 1 " + std::string(40, '7') + "z";
    TextReader reader = readerOf(longToken);
    PatternSlot slot = emptySlot();
    EXPECT_FALSE(readPatternText(reader, slot));
    EXPECT_EQ(std::string(reader.badToken.view()), std::string(24, '7')) << "cut to 24";
}

// Reading a shorter pattern lowers the count from 3 to 1 and writes step 1 only. Missing numbers
// within the count become 0, but steps above it are left alone.
TEST(PatternReading, StepsAboveTheNewCountKeepTheirBytes) {
    PatternSlot slot = emptySlot();
    slot.count = 3;
    slot.steps[2] = {9, 8};
    slot.steps[3] = {7, 6};
    std::string bytes = "1 5 6";
    TextReader reader = readerOf(bytes);
    ASSERT_TRUE(readPatternText(reader, slot));
    EXPECT_EQ(slot.count, 1);
    EXPECT_EQ((Step{slot.steps[1].left, slot.steps[1].right}), (Step{5, 6}));
    EXPECT_EQ((Step{slot.steps[2].left, slot.steps[2].right}), (Step{9, 8}));
    EXPECT_EQ((Step{slot.steps[3].left, slot.steps[3].right}), (Step{7, 6}));
}

TEST(PatternWriting, WritesTheExactBytes) {
    PatternSlot slot = emptySlot();
    slot.count = 2;
    slot.steps[1] = {1, 128};
    slot.steps[2] = {255, 0};
    slot.steps[3] = {4, 4};  // above count: not written
    // Fourteen bytes: the count and four values, each followed by a space, the last one included,
    // and no line end.
    EXPECT_EQ(patternText(slot), "\x32\x20\x31\x20\x31\x32\x38\x20\x32\x35\x35\x20\x30\x20");

    slot.count = 0;
    EXPECT_EQ(patternText(slot), "0 ");
}

TEST(PatternWriting, TwoHundredFiftyFiveStepsGoOnOneLineAndReadBack) {
    PatternSlot slot = emptySlot();
    slot.count = 255;
    // Left rises from 1 to 255 while right falls from 254 to 0, so swapped or shifted values would
    // show.
    for (int i = 1; i <= 255; ++i)
        slot.steps[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i)};
    std::string text = patternText(slot);
    EXPECT_EQ(text.find_first_of("\r\n\x1a"), std::string::npos) << "one line, no line end";
    // One count plus 255 pairs makes 1 + 2 * 255 = 511 numbers.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 511) << "511 numbers, each + a space";
    EXPECT_EQ(text.back(), ' ');
    EXPECT_EQ(text.substr(0, 12), "255 1 254 2 ");
    EXPECT_EQ(text.substr(text.size() - 6), "255 0 ");

    PatternSlot back = emptySlot();
    TextReader reader = readerOf(text);
    ASSERT_TRUE(readPatternText(reader, back));
    EXPECT_EQ(stepsOf(back), stepsOf(slot));

    // The largest file: every number three digits long.
    for (int i = 1; i <= 255; ++i) slot.steps[i] = {200, 255};
    // The count 255 has three digits too, so each of the 511 numbers takes four bytes, 2044 in
    // all, which fills the buffer exactly.
    EXPECT_EQ(patternText(slot).size(), patternTextCapacity);
}

TEST(ProgramWriting, WritesTheExactBytes) {
    // Entry 0 is unused, hence the extra element. The table is static and keeps its contents
    // between runs, so it is cleared first.
    static PatternSlot table[slotCount + 1];
    for (PatternSlot& slot : table) slot = PatternSlot{};
    char text[programTextCapacity];

    EXPECT_EQ(std::string(text, writeProgramText(table, text)), "0 \r\n") << "no named slot";

    table[1].name = "wave";
    table[3].name = "run";
    table[19].name = "Random";  // slots 19 and 20 are never listed
    table[20].name = "Manual";
    // Only slots with a name are listed, each as a number line and a name line; the count line
    // alone has a space before its line end.
    EXPECT_EQ(
        std::string(text, writeProgramText(table, text)),
        "\x32\x20\x0d\x0a\x31\x0d\x0a\x77\x61\x76\x65\x0d\x0a\x33\x0d\x0a\x72\x75\x6e\x0d\x0a");

    // The fullest listing: all user slots named with 15 letters. The writer puts out the whole
    // name, although the reader keeps just 8 characters.
    for (int s = 1; s <= userSlots; ++s) table[s].name = "ABCDEFGHIJKLMNO";
    size_t length = writeProgramText(table, text);
    EXPECT_LE(length, programTextCapacity);
    EXPECT_EQ(std::string(text, 6), "18 \r\n1");
    // The last entry takes 2 + 2 + 15 + 2 = 21 bytes.
    EXPECT_EQ(std::string(text + length - 21, 21), "18\r\nABCDEFGHIJKLMNO\r\n");
}

TEST(ProgramReading, EntriesAreReadLineByLine) {
    struct Entry {
        int slot;
        std::string name;
        bool operator==(const Entry&) const = default;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Entry> entries;
    };
    // Blank lines are skipped before a number but not before a name, where one means an empty
    // name. Only the first number on a line counts, so text after a space is ignored. Entries the
    // data does not reach come out as slot 0 with no name, and slot 260 keeps its low eight bits,
    // 4.
    const std::vector<Case> cases = {
        {"CR LF", "2 \r\n1\r\nwave\r\n3\r\nrun\r\n", {{1, "wave"}, {3, "run"}}},
        {"LF alone", "2 \n1\nwave\n3\nrun\n", {{1, "wave"}, {3, "run"}}},
        {"lone CR", "2 \r1\rwave\r3\rrun\r", {{1, "wave"}, {3, "run"}}},
        {"mixed, no end at the end", "2 \n1\r\nwave\r3\nrun", {{1, "wave"}, {3, "run"}}},
        {"a long name line is cut to 8", "1 \r\n4\r\nabcdefghij\r\n", {{4, "abcdefgh"}}},
        {"the rest of a long name line is skipped",
         "2 \r\n4\r\nabcdefghij 9\r\n5\r\nx\r\n",
         {{4, "abcdefgh"}, {5, "x"}}},
        {"text after the slot number", "1 entries\r\n3 the third\r\nrun\r\n", {{3, "run"}}},
        {"blank lines before a number", "\r\n\r\n1\r\n\r\n\n7\r\nrun\r\n", {{7, "run"}}},
        {"blanks are part of the name", "1 \r\n2\r\n my wave\r\n", {{2, " my wave"}}},
        {"an empty name line", "1 \r\n2\r\n\r\n", {{2, ""}}},
        {"count larger than its entries", "3 \r\n1\r\nwave\r\n", {{1, "wave"}, {0, ""}, {0, ""}}},
        {"code 26 ends the data", "2 \r\n1\r\nwa\x1ave\r\n3\r\nrun\r\n", {{1, "wa"}, {0, ""}}},
        {"entries after the count are not read", "1 \r\n1\r\nwave\r\n3x\r\n", {{1, "wave"}}},
        {"slot numbers keep their low eight bits", "1 \r\n260\r\nrun\r\n", {{4, "run"}}},
        {"count 0", "0 \r\n1\r\nwave\r\n", {}},
    };
    // Shared by all rows, so leftovers would show: an earlier row fills entry 2 with slot 5, and
    // the row with too large a count expects that entry to be empty.
    static ProgramList list;
    for (const Case& c : cases) {
        TextReader reader = readerOf(c.bytes);
        // Stops the test on failure, since the list is only worth comparing after a successful
        // read.
        ASSERT_TRUE(readProgramText(reader, list)) << c.what;
        std::vector<Entry> entries;
        for (int k = 1; k <= list.count; ++k)
            entries.push_back({list.entries[k].slot, std::string(list.entries[k].name.view())});
        EXPECT_EQ(entries, c.entries) << c.what;
    }
}

TEST(ProgramReading, ANumberThatIsNotAnIntegerFails) {
    // A slot number must be a whole token: 3x fails, while a 3 followed by a space and text is
    // accepted. In the last row the second entry has no number line, so its name is taken for one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x \r\n1\r\nwave\r\n", "x"},
        {"1 \r\n3x\r\nrun\r\n", "3x"},
        {"2 \r\n1\r\nwave\r\n\r\nrun\r\n", "run"},  // the blank line is skipped to the name
    };
    static ProgramList list;
    for (const auto& [bytes, token] : cases) {
        TextReader reader = readerOf(bytes);
        EXPECT_FALSE(readProgramText(reader, list)) << token;
        // The token is reported without its line end.
        EXPECT_EQ(std::string(reader.badToken.view()), token);
    }
}
