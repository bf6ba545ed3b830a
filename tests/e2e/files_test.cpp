// Pattern and program files typed in the real binary: what lands on disk and what the screen shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/harness.h"

namespace {
// Three steps, every byte different and none a single lamp (so they never look like the
// built-in chaser): (03h, C0h), (0Ch, 30h), (30h, 0Ch).
const std::string chaseFile = "3 3 192 12 48 48 12 ";
// The same steps as chaseFile, which writes them in decimal after the step count: 192 is C0h, 48
// is 30h. Change both together, left byte first in each pair.
const uint8_t chaseSteps[3][2] = {{0x03, 0xC0}, {0x0C, 0x30}, {0x30, 0x0C}};

// Builds one 21-column row of the pattern view: the step number right-aligned in 3, a blank, 8
// left lamps, a blank, 8 right lamps. A number of more than three digits would make the unsigned
// padding wrap round.
std::string viewRow(int step, uint8_t left, uint8_t right) {
    std::string number = std::to_string(step);
    return std::string(3 - number.size(), ' ') + number + " " + lampGlyphs(left) + " " +
           lampGlyphs(right);
}

// Looks once and does not wait, so callers wrap it in waitFor. Step n stands on screen row 7 + n,
// here rows 8 to 10.
bool showsChaseInView(const VlxiTerminal& terminal) {
    for (int step = 1; step <= 3; ++step)
        if (terminal.text(36, 7 + step, 21) !=
            viewRow(step, chaseSteps[step - 1][0], chaseSteps[step - 1][1]))
            return false;
    // A blank row 11 proves that the pattern ends after its third step.
    return terminal.text(36, 11, 21) == std::string(21, ' ');
}

class Files : public ::testing::Test {
  protected:
    // Starts in the scratch directory with the given files; "Program not found" dismissed when
    // there is no DEFAULT.VSQ.
    void startWith(const std::vector<std::pair<std::string, std::string>>& files) {
        bool hasDefault = false;
        // The files must be on disk before the program starts, because DEFAULT.VSQ is read at the
        // start.
        for (const auto& [name, contents] : files) {
            terminal.writeFile(name, contents);
            hasDefault |= name == "DEFAULT.VSQ";
        }
        ASSERT_TRUE(startVlxi(terminal)) << terminal.screenDump();
        // With a DEFAULT.VSQ the helper returns at once, and any message about a missing pattern
        // is left for the test to handle.
        if (!hasDefault) {
            ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found"));
            terminal.send(keys::enter);
        }
    }
    // Compares the whole of row 24, so an empty text waits until the prompt or message is gone.
    bool messageIs(const std::string& text) {
        return terminal.waitFor([&] { return terminal.trimmedRow(24) == text; });
    }
    // Slot n is on row n + 2. All 12 columns of the name are compared, so remains of a longer old
    // name fail, and an empty name means twelve blanks.
    bool slotNameIs(int slot, const std::string& name) {
        return terminal.waitFor([&] { return terminal.text(4, slot + 2, 12) == padded(name, 12); });
    }
    // readFile gives an optional, so a file that does not exist yet equals no contents, not even
    // empty ones, and the wait goes on.
    bool fileIs(const std::string& name, const std::string& contents) {
        return terminal.waitFor([&] { return terminal.readFile(name) == contents; });
    }
    // The selected slot is known by its number in column 2, drawn in colour 15 (white).
    bool selected(int slot) {
        return terminal.waitFor([&] { return terminal.cellDosColour(2, slot + 2) == 15; });
    }
    // The text must not be longer than width: the subtraction is unsigned.
    static std::string padded(const std::string& text, size_t width) {
        return text + std::string(width - text.size(), ' ');
    }
    VlxiTerminal terminal;
};

struct SaveCase {
    const char* typed;
    const char* fileName;  // nullptr: nothing written
    // What slot 1 shows afterwards; empty when the name was refused or left out.
    const char* slotName;
    const char* message;  // shown after Enter, until the next key
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the case in its
// output, instead of dumping the struct's bytes.
void PrintTo(const SaveCase& saveCase, std::ostream* out) {
    *out << "typed \"" << saveCase.typed << "\"";
}

class SaveOnUnnamedSlot : public Files, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveOnUnnamedSlot, AsksForTheNameThenWritesOrRefuses) {
    const SaveCase& saveCase = GetParam();
    startWith({});
    terminal.send("s");
    ASSERT_TRUE(messageIs("Pattern name:")) << terminal.screenDump();
    // The prompt takes 13 columns and a blank follows, so typing starts in column 15.
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.cursorColumn() == 15; }));
    terminal.type(saveCase.typed);
    terminal.send(keys::enter);
    ASSERT_TRUE(messageIs(saveCase.message)) << terminal.screenDump();
    // The key after a refusal is a command of the main loop.
    terminal.pressArrow(Arrow::down);
    // Passes only if the arrow itself moved the selection; a key used up by ending the refusal
    // would leave slot 1 selected.
    ASSERT_TRUE(selected(2)) << terminal.screenDump();
    EXPECT_TRUE(messageIs(""));
    EXPECT_TRUE(slotNameIs(1, saveCase.slotName));
    // The moved selection shows that the program has finished with the name, so the directory can
    // be listed without waiting, even when no file is expected.
    if (saveCase.fileName) {
        EXPECT_TRUE(fileIs(saveCase.fileName, "1 0 0 "));
        EXPECT_EQ(terminal.fileNames(), std::vector<std::string>{saveCase.fileName});
    } else {
        EXPECT_TRUE(terminal.fileNames().empty());
    }
}

// The cases are a plain name, one that is too long, one with a space and an empty one, which ends
// the prompt without a message. They are named by index because a name such as "a b" is not
// allowed in a GoogleTest name.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveOnUnnamedSlot,
    ::testing::Values(SaveCase{"wave", "WAVE.VLX", "wave", ""},
                      SaveCase{"abcdefghij", "ABCDEFGH.VLX", "abcdefgh", ""},  // cut to 8
                      SaveCase{"a b", nullptr, "", "Invalid name"}, SaveCase{"", nullptr, "", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Files, RenameSaveAndDeleteTouchOnlyWhatTheySay) {
    startWith({});
    terminal.send("s");
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("wave\r");
    ASSERT_TRUE(fileIs("WAVE.VLX", "1 0 0 ")) << terminal.screenDump();

    terminal.send("r");  // Rename: a new name, no file
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("run\r");
    ASSERT_TRUE(slotNameIs(1, "run")) << terminal.screenDump();
    EXPECT_EQ(terminal.cellDosColour(4, 3), 7);
    EXPECT_EQ(terminal.fileNames(), std::vector<std::string>{"WAVE.VLX"});

    terminal.send("s");  // Save on a named slot: at once, no prompt
    ASSERT_TRUE(fileIs("RUN.VLX", "1 0 0 ")) << terminal.screenDump();
    EXPECT_TRUE(messageIs(""));

    terminal.send("r");  // a name with a space changes nothing
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("x y\r");
    ASSERT_TRUE(messageIs("Invalid name"));
    terminal.send("d");  // ends the refusal, and lower-case d is no Delete
    // The arrow also serves as a marker: once slot 2 is selected, the d before it has been
    // handled, and the name check below can trust what it sees.
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(selected(2));
    EXPECT_TRUE(slotNameIs(1, "run"));
    terminal.pressArrow(Arrow::up);
    ASSERT_TRUE(selected(1));

    terminal.send("D");  // Delete empties the slot and leaves the files
    ASSERT_TRUE(slotNameIs(1, "")) << terminal.screenDump();
    // The list is in name order, not in the order of writing: RUN.VLX was saved second.
    EXPECT_EQ(terminal.fileNames(), (std::vector<std::string>{"RUN.VLX", "WAVE.VLX"}));
    // The name field covers columns 4 to 15, so blanking it must leave the key help that starts in
    // column 16 untouched.
    EXPECT_EQ(terminal.text(16, 3, 13), "PgUp Delay Up");
}

TEST_F(Files, OpenPatternReadsTheFileIntoTheSelectedSlotAndEnterPlaysIt) {
    startWith({{"CHASE.VLX", chaseFile}});
    terminal.send("o");
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(25) == "Open pattern"; }))
        << terminal.screenDump();
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("chase\r");
    ASSERT_TRUE(slotNameIs(1, "chase")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] { return showsChaseInView(terminal); }))
        << terminal.screenDump();
    // The view starts in column 36; three digits and a blank put the first left lamp of step 1 in
    // column 40.
    EXPECT_EQ(terminal.cellDosColour(40, 8), 8);
    // The main loop's key help is back, so the open command is over and the next two lines can
    // read the screen without waiting.
    ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit"));
    EXPECT_EQ(terminal.trimmedRow(24), "");
    EXPECT_EQ(terminal.text(40, 3, 8), "default ") << "opening does not start the pattern";

    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitForText(40, 3, "chase   ")) << terminal.screenDump();
    // Waits for the steps in playing order. Both groups must match in the same look at the screen,
    // so a left half and a right half of different steps do not count.
    for (const auto& step : chaseSteps) {
        EXPECT_TRUE(terminal.waitFor([&] {
            return terminal.text(61, 3, 8) == lampGlyphs(step[0]) &&
                   terminal.text(70, 3, 8) == lampGlyphs(step[1]);
        })) << terminal.screenDump();
    }
    EXPECT_EQ(terminal.readFile("CHASE.VLX"), chaseFile);
}

TEST_F(Files, OpenPatternOfAMissingFileSaysProgramNotFoundUntilItsKey) {
    startWith({});
    terminal.send("o");
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("nothere\r");
    ASSERT_TRUE(messageIs("Program not found")) << terminal.screenDump();
    terminal.send("a");  // not one of the wait's keys: dropped, so no Save program prompt
    terminal.send(keys::enter);
    ASSERT_TRUE(messageIs("")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit"));
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(selected(2));
    // Had the "a" been kept, its "VSQ name:" prompt would stand here.
    EXPECT_EQ(terminal.trimmedRow(24), "");
    EXPECT_TRUE(slotNameIs(1, ""));
}

TEST_F(Files, SaveProgramWritesChangedPatternsAndOpenProgramReadsThemBack) {
    startWith({{"CHASE.VLX", chaseFile}});
    terminal.send("o");
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("chase\r");
    ASSERT_TRUE(slotNameIs(1, "chase"));
    terminal.pressArrow(Arrow::down);
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(selected(3));
    terminal.send("r");  // a renamed slot counts as changed
    ASSERT_TRUE(messageIs("Pattern name:"));
    terminal.type("dark\r");
    ASSERT_TRUE(slotNameIs(3, "dark"));

    terminal.send("a");
    ASSERT_TRUE(messageIs("VSQ name:")) << terminal.screenDump();
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.cursorColumn() == 11; }));
    terminal.type("show\r");
    // The count is followed by a slot number line and a name line for each entry; the unnamed slot
    // 2 between them gets none.
    ASSERT_TRUE(fileIs("SHOW.VSQ", "2 \r\n1\r\nchase\r\n3\r\ndark\r\n")) << terminal.screenDump();
    // Read once without a wait, so DARK.VLX has to be on disk by the time SHOW.VSQ is complete.
    EXPECT_EQ(terminal.readFile("DARK.VLX"), "1 0 0 ");
    EXPECT_EQ(terminal.readFile("CHASE.VLX"), chaseFile);
    EXPECT_TRUE(messageIs(""));

    // Slot 3 is emptied first so that "dark" can only come back from the files.
    terminal.send("D");
    ASSERT_TRUE(slotNameIs(3, ""));
    // Back to slot 1, because the program read below starts the selected slot, which has to be the
    // chase.
    terminal.pressArrow(Arrow::up);
    terminal.pressArrow(Arrow::up);
    ASSERT_TRUE(selected(1));
    terminal.send("p");
    ASSERT_TRUE(messageIs("VSQ name:"));
    terminal.type("show\r");
    ASSERT_TRUE(slotNameIs(3, "dark")) << terminal.screenDump();
    EXPECT_TRUE(slotNameIs(1, "chase"));
    // The selected slot plays and is shown.
    EXPECT_TRUE(terminal.waitForText(40, 3, "chase   "));
    EXPECT_TRUE(terminal.waitFor([&] { return showsChaseInView(terminal); }));
    EXPECT_TRUE(messageIs(""));
}

TEST_F(Files, DefaultProgramFillsTheSlotsAtStart) {
    // Slot 3 names a pattern that has no file, so the start stops at its message until a key
    // comes.
    startWith({{"DEFAULT.VSQ", "2 \r\n1\r\nchase\r\n3\r\nmissing\r\n"}, {"CHASE.VLX", chaseFile}});
    ASSERT_TRUE(messageIs("Pattern 'missing' not found")) << terminal.screenDump();
    terminal.send(keys::enter);
    ASSERT_TRUE(slotNameIs(1, "chase")) << terminal.screenDump();
    EXPECT_TRUE(slotNameIs(3, ""));
    EXPECT_TRUE(terminal.waitForText(40, 3, "chase   "));
    EXPECT_TRUE(terminal.waitFor([&] { return showsChaseInView(terminal); }));
    EXPECT_EQ(terminal.trimmedRow(24), "Pattern 'missing' not found") << "the message stays";
    // Seeing the second step shows that the pattern is running and not just loaded.
    EXPECT_TRUE(terminal.waitFor([&] {
        return terminal.text(61, 3, 8) == lampGlyphs(chaseSteps[1][0]) &&
               terminal.text(70, 3, 8) == lampGlyphs(chaseSteps[1][1]);
    })) << terminal.screenDump();
}

// The demo show of the source tree starts without a single missing pattern.
TEST_F(Files, ExampleShowStartsComplete) {
    namespace fs = std::filesystem;
    fs::path examples = fs::path(VLXI_SOURCE_DIR) / "examples";
    if (!fs::exists(examples / "DEFAULT.VSQ")) GTEST_SKIP() << "no examples/DEFAULT.VSQ yet";
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(examples)) {
        // Binary mode keeps the CR LF line ends that the split below looks for.
        std::ifstream file(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().filename().string(),
                           std::string(std::istreambuf_iterator<char>(file), {}));
    }
    startWith(files);
    // The program's own entries: a count, then a slot number line and a name line each.
    std::string program = *terminal.readFile("DEFAULT.VSQ");
    std::vector<std::string> lines;
    // A last line without CR LF is taken up to the end of the text. For "2 \r\n1" the lines are "2
    // " and "1"; start then goes from 4 to 7, past the size of 5, and the loop ends.
    for (size_t start = 0; start < program.size();) {
        size_t end = program.find("\r\n", start);
        if (end == std::string::npos) end = program.size();
        lines.push_back(program.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_FALSE(lines.empty());
    // stoi stops at the blank after the count, so "2 " gives 2.
    int entries = std::stoi(lines[0]);
    ASSERT_GE(static_cast<int>(lines.size()), 1 + 2 * entries);
    ASSERT_GT(entries, 0);
    for (int entry = 0; entry < entries; ++entry) {
        int slot = std::stoi(lines[1 + 2 * entry]);
        // Only the first eight characters are expected in the slot, the length to which a typed
        // name is cut too.
        std::string name = lines[2 + 2 * entry].substr(0, 8);
        EXPECT_TRUE(slotNameIs(slot, name)) << "slot " << slot << "\n" << terminal.screenDump();
    }
    EXPECT_EQ(terminal.trimmedRow(24), "");
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.text(40, 3, 8) != "default "; }))
        << "slot 1 was not started";
}
}  // namespace
