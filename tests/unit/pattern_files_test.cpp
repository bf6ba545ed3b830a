// The pattern file commands: Open pattern, Save, Rename and Delete, on slots, files and the
// message line.
#include "patterns/pattern_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"

using namespace files;

namespace {
// Gives each test a freshly reset machine and a scratch directory, which is the current one, so
// plain file names land in it. The tests work as a user at the keyboard would: typeText puts the
// answer into the key buffer, the command then reads it, and slot, files and message line are
// checked afterwards.
class PatternFiles : public ::testing::Test {
  protected:
    void SetUp() override { resetStartedMachine(); }
    ScratchDirectory directory;
};

// A slot byte for byte, to show that a failed command left it alone.
std::vector<uint8_t> bytesOf(const PatternSlot& slot) {
    // Copies every byte of the slot, so a comparison also covers fields that no test names, and
    // the copy stays as it was while the slot changes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
    return std::vector<uint8_t>(bytes, bytes + sizeof slot);
}

const std::vector<PatternStep> twoSteps = {{1, 128}, {255, 0}};
// The file that belongs to twoSteps: opening it must give those steps, and saving them must give
// exactly these bytes.
const std::string twoStepsFile = "\x32\x20\x31\x20\x31\x32\x38\x20\x32\x35\x35\x20\x30\x20";

// The file text for any steps: their count, then left and right of each, with a space after every
// number, the last one too. No steps give "0 ".
std::string textOf(const std::vector<PatternStep>& steps) {
    std::string text = std::to_string(steps.size()) + " ";
    for (PatternStep step : steps)
        text += std::to_string(step.left) + " " + std::to_string(step.right) + " ";
    return text;
}

std::vector<PatternStep> longPattern() {
    std::vector<PatternStep> steps;
    // The counter is an int because a uint8_t could not pass 255 to end the loop. The right value
    // is cut to a byte: step 37 gives 259, stored as 3.
    for (int i = 1; i <= 255; ++i)
        steps.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7)});
    return steps;
}
}  // namespace

TEST_F(PatternFiles, OpenPatternReadsTheTypedNameIntoTheSelectedSlot) {
    struct Case {
        const char* typed;
        const char* file;
        const char* name;
    };
    // The slot keeps the name as typed, while the file is looked up in capitals.
    const std::vector<Case> cases = {
        {"wave", "WAVE.VLX", "wave"},
        {"Wave", "WAVE.VLX", "Wave"},
        {"abcdefghij", "ABCDEFGH.VLX", "abcdefgh"},  // cut to 8 before the lookup
        {"r2", "R2.VLX", "r2"},
    };
    // Spaces, a CR LF pair and a tab all part numbers here, and the three steps are checked at the
    // end.
    writeFile("WAVE.VLX", "3 1 2\r\n4 8\t16 32 ");
    writeFile("ABCDEFGH.VLX", "1 5 6 ");
    writeFile("R2.VLX", twoStepsFile);
    for (const Case& c : cases) {
        // Set anew for each case, so that none passes on what the one before it left.
        setPattern(3, "old", {{9, 9}});
        slotTable[3].modified = 1;
        selectedSlot = 3;
        typeText(std::string(c.typed) + "\r");
        openPatternCommand();
        EXPECT_EQ(slotTable[3].name.view(), c.name) << c.typed;
        EXPECT_EQ(slotTable[3].modified, 0) << c.typed;
        // The prompt takes the whole line, including the two letters cut from "abcdefghij"; none
        // may be left to act as keys later.
        EXPECT_TRUE(keyBufferEmpty()) << c.typed;
        EXPECT_EQ(messageLine(), "") << c.typed;
        EXPECT_EQ(std::string(fullFileName), directory.path() + "/" + c.file);
    }
    // The last case was "r2", so slot 3 holds its steps here.
    EXPECT_EQ(patternOf(3), twoSteps);
    typeText("wave\r");
    openPatternCommand();
    EXPECT_EQ(patternOf(3), (std::vector<PatternStep>{{1, 2}, {4, 8}, {16, 32}}));
}

TEST_F(PatternFiles, OpenPatternLeavesRandomModeButDoesNotStartTheSlot) {
    setPattern(1, "one", {{0x11, 0x22}});
    writeFile("WAVE.VLX", twoStepsFile);
    randomMode = 1;
    selectedSlot = 3;
    typeText("wave\r");
    openPatternCommand();
    EXPECT_EQ(randomMode, 0);
    EXPECT_EQ(activeSlot, 1) << "leaving random mode plays slot 1";
    // Slot 1 has one step and the opened file two, so the count already tells which of them the
    // track holds.
    EXPECT_EQ(leftTrack.count, 1);
    EXPECT_EQ(leftTrack.steps[1], 0x11) << "slot 3 is not loaded";
    EXPECT_EQ(patternOf(3), twoSteps);
}

TEST_F(PatternFiles, OpenPatternOfAMissingOrUnsafeNameShowsProgramNotFound) {
    std::filesystem::create_directory("A");
    writeFile("A/B.VLX", twoStepsFile);  // what "a/b" would reach if it got to the disk
    // Something by this name exists but is no file, and opening "dir" must count it as not found.
    std::filesystem::create_directory("DIR.VLX");
    for (const char* typed : {"nothing", "a/b", "dir", " wave"}) {
        // The file is there in each round, so " wave" fails because of its leading space, which is
        // not trimmed away.
        writeFile("WAVE.VLX", twoStepsFile);
        setPattern(3, "old", {{9, 9}});
        selectedSlot = 3;
        std::vector<uint8_t> before = bytesOf(slotTable[3]);
        typeText(std::string(typed) + "\r");
        HeldMessages held;
        openPatternCommand();
        EXPECT_EQ(held.texts, std::vector<std::string>{"Program not found"}) << typed;
        EXPECT_EQ(bytesOf(slotTable[3]), before) << typed;
        EXPECT_EQ(messageLine(), "") << "cleared once dismissed";
    }
}

TEST_F(PatternFiles, OpenPatternWithAnEmptyAnswerOrOnTheLiveSlotsChangesNothing) {
    // This is the file an empty answer would reach if it were looked up.
    writeFile(".VLX", twoStepsFile);
    setPattern(3, "old", {{9, 9}});
    selectedSlot = 3;
    std::vector<uint8_t> before = bytesOf(slotTable[3]);
    typeText("\r");
    HeldMessages held;
    openPatternCommand();
    EXPECT_TRUE(held.texts.empty()) << "no message, no wait";
    EXPECT_EQ(bytesOf(slotTable[3]), before);

    writeFile("WAVE.VLX", twoStepsFile);
    // The live slots are turned away before any prompt, so the typed line must still be in the
    // buffer. Reading it out below also empties the buffer for the next round.
    for (uint8_t live : {randomSlot, manualSlot}) {
        selectedSlot = live;
        before = bytesOf(slotTable[live]);
        typeText("wave\r");
        openPatternCommand();
        EXPECT_EQ(bytesOf(slotTable[live]), before);
        std::string left;
        while (!keyBufferEmpty()) left += static_cast<char>(popKeyCode());
        EXPECT_EQ(left, "wave\r") << "no prompt read the keys";
    }
}

TEST_F(PatternFiles, ABadPatternFileIsReportedAndTheSlotKeepsWhatItHeld) {
    struct Case {
        std::string bytes;
        const char* message;
    };
    // The bad word in the first two cases comes after good numbers, so a slot filled while reading
    // would already have changed. A long word is quoted only in part, and the last file is one
    // byte over the limit.
    const std::vector<Case> cases = {
        {"2 1 12x 3 4", "WAVE.VLX: not a number: 12x"},
        {"1 5 " + std::string(60, '9') + "!", "WAVE.VLX: not a number: 999999999999999999999999"},
        {std::string(largestFileBytes + 1, ' '), "WAVE.VLX: File too large"},
    };
    for (const Case& c : cases) {
        writeFile("WAVE.VLX", c.bytes);
        setPattern(3, "old", {{9, 9}, {8, 8}});
        slotTable[3].modified = 1;
        selectedSlot = 3;
        std::vector<uint8_t> before = bytesOf(slotTable[3]);
        typeText("wave\r");
        HeldMessages held;
        openPatternCommand();
        EXPECT_EQ(held.texts, std::vector<std::string>{c.message});
        EXPECT_EQ(bytesOf(slotTable[3]), before) << c.message;
    }
}

TEST_F(PatternFiles, AFileThatCannotBeOpenedIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    writeFile("WAVE.VLX", twoStepsFile);
    // The file exists but may not be read, which must be told apart from a missing one.
    chmod("WAVE.VLX", 0);
    selectedSlot = 3;
    typeText("wave\r");
    HeldMessages held;
    openPatternCommand();
    EXPECT_EQ(held.texts, std::vector<std::string>{"WAVE.VLX: Permission denied"});
    EXPECT_TRUE(slotTable[3].name.empty());
}

TEST_F(PatternFiles, SaveWritesANamedSlotAtOnceAndKeepsTheFileMode) {
    writeFile("WAVE.VLX", "1 7 7 ");
    // Under the common mask 022 a new file would get 0644, so finding 0640 afterwards shows that
    // the old mode was carried over.
    chmod("WAVE.VLX", 0640);
    setPattern(2, "wave", twoSteps);
    slotTable[2].modified = 1;
    HeldMessages held;
    savePattern(2);
    EXPECT_TRUE(held.texts.empty()) << "no prompt, no message";
    EXPECT_EQ(readFile("WAVE.VLX"), twoStepsFile);
    EXPECT_EQ(slotTable[2].modified, 0);
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"WAVE.VLX"}) << "no temporary left";
    struct stat status;
    ASSERT_EQ(stat("WAVE.VLX", &status), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // What was saved opens again as it was.
    selectedSlot = 5;
    // Typed in capitals although the slot was saved as "wave": both lead to the same file.
    typeText("WAVE\r");
    openPatternCommand();
    EXPECT_EQ(patternOf(5), twoSteps);
}

TEST_F(PatternFiles, SaveOnAnUnnamedSlotAsksForTheName) {
    setPattern(4, "", {});
    typeText("Mix\r");
    savePattern(4);
    EXPECT_EQ(slotTable[4].name.view(), "Mix");
    EXPECT_EQ(readFile("MIX.VLX"), "0 ");
    // The mask can only be read by setting it, so it is put back at once. With 022 the expected
    // mode below is 0666 less 022, which is 0644.
    mode_t mask = umask(0);
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat("MIX.VLX", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask) << "a new file gets the usual mode";

    setPattern(6, "", twoSteps);
    typeText("\r");
    savePattern(6);
    EXPECT_TRUE(slotTable[6].name.empty()) << "an empty answer writes nothing";
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"MIX.VLX"});

    savePattern(randomSlot);  // the live slots save under their names
    EXPECT_EQ(readFile("RANDOM.VLX"), "1 0 0 ");
}

TEST_F(PatternFiles, SaveAndRenameRefuseANameWithASpaceOrASlash) {
    writeFile("OLD.VLX", "1 1 1 ");
    // A single space is not an empty answer: it is refused with a message, where an empty one is
    // accepted quietly.
    for (const char* typed : {"a b", "a/b", "/", "../x", " "}) {
        for (bool rename : {false, true}) {
            // For a save the slot must have no name, or savePattern would write at once without
            // asking.
            setPattern(1, rename ? "old" : "", twoSteps);
            // A rename that went through would set this to 1, so the 0 checked below shows that it
            // was refused.
            slotTable[1].modified = 0;
            selectedSlot = 1;
            typeText(std::string(typed) + "\r");
            HeldMessages held('x');
            if (rename)
                renamePattern();
            else
                savePattern(1);
            EXPECT_EQ(held.texts, std::vector<std::string>{"Invalid name"}) << typed;
            // An ASSERT, because popKeyCode below needs a key to take.
            ASSERT_FALSE(keyBufferEmpty()) << "the key stays for the main loop";
            EXPECT_EQ(popKeyCode(), 'x');
            EXPECT_EQ(slotTable[1].name.view(), rename ? "old" : "") << typed;
            EXPECT_EQ(slotTable[1].modified, 0) << typed;
            EXPECT_EQ(directoryEntries(), std::vector<std::string>{"OLD.VLX"}) << typed;
            EXPECT_EQ(messageLine(), "");
        }
    }
}

TEST_F(PatternFiles, RenameSetsTheNameAndTheFlagAndTouchesNoFile) {
    writeFile("WAVE.VLX", twoStepsFile);
    // Unlike Save, Rename takes the empty answer as a name. "abcdefghijk" is cut to "abcdefgh",
    // and substr leaves the shorter ones whole.
    for (const char* typed : {"run", "wave", "", "abcdefghijk"}) {
        setPattern(2, "wave", twoSteps);
        slotTable[2].modified = 0;
        selectedSlot = 2;
        typeText(std::string(typed) + "\r");
        renamePattern();
        EXPECT_EQ(slotTable[2].name.view(), std::string(typed).substr(0, 8));
        EXPECT_EQ(slotTable[2].modified, 1) << "even for the same or the empty name";
        EXPECT_EQ(patternOf(2), twoSteps);
    }
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"WAVE.VLX"});
}

TEST_F(PatternFiles, ThePromptEchoesTheWholeLineAfterItAndKeepsEight) {
    std::vector<std::string> lines;
    // The hook runs when the prompt waits with no key left. The first call records the bare prompt
    // and types ten letters, the second records their echo and types Enter, which ends the wait;
    // exactly two recorded lines are expected.
    setIdleHook([&] {
        lines.push_back(messageLine());
        if (lines.size() == 1)
            typeText("abcdefghij");
        else
            typeKey('\r');
    });
    selectedSlot = 2;
    renamePattern();
    EXPECT_EQ(lines, (std::vector<std::string>{"Pattern name:", "Pattern name: abcdefghij"}));
    EXPECT_EQ(slotTable[2].name.view(), "abcdefgh");
    // Nine characters are read for a name of eight: the blank shows that the ninth letter did not
    // spill into the list.
    EXPECT_EQ(screenText(4, 4, 9), "abcdefgh ") << "the slot list shows the new name";
    EXPECT_EQ(messageLine(), "");
}

TEST_F(PatternFiles, DeleteEmptiesAUserSlotAndLeavesTheFile) {
    writeFile("WAVE.VLX", twoStepsFile);
    setPattern(4, "wave", twoSteps);
    slotTable[4].modified = 1;
    selectedSlot = 4;
    deletePattern();
    EXPECT_TRUE(slotTable[4].name.empty());
    // An emptied slot still has one step, with both sides 0.
    EXPECT_EQ(patternOf(4), (std::vector<PatternStep>{{0, 0}}));
    EXPECT_EQ(slotTable[4].modified, 0);
    EXPECT_EQ(readFile("WAVE.VLX"), twoStepsFile);

    for (uint8_t live : {randomSlot, manualSlot}) {
        // A step other than 0 and 0, so that emptying a live slot would show in the comparison.
        slotTable[live].steps[1] = {3, 3};
        std::vector<uint8_t> before = bytesOf(slotTable[live]);
        selectedSlot = live;
        deletePattern();
        EXPECT_EQ(bytesOf(slotTable[live]), before);
    }
}

TEST_F(PatternFiles, TheDirectoryKeepsItsCaseAndLongPathsWork) {
    // Each part of the path is short and only the whole is long: 16 characters, and then 29 more
    // ten times, make 306.
    std::string nested = "Shows/Mixed Case";
    while (nested.size() < 300) nested += "/a-rather-long-directory-name";
    std::filesystem::create_directories(nested);
    ASSERT_EQ(chdir(nested.c_str()), 0);
    setPattern(2, "wave", twoSteps);
    savePattern(2);
    // Only the file name is put in capitals. The directory keeps its case and its space, though a
    // space in a typed name is refused.
    EXPECT_EQ(std::string(fullFileName), directory.path() + "/" + nested + "/WAVE.VLX");
    EXPECT_EQ(readFile("WAVE.VLX"), twoStepsFile);
    selectedSlot = 3;
    typeText("wave\r");
    openPatternCommand();
    EXPECT_EQ(patternOf(3), twoSteps);
}

// A pattern file that is a link into a shared library of patterns: Save writes the linked file,
// and the link stays; Open reads it back.
TEST_F(PatternFiles, SaveThroughALinkWritesTheLinkedFile) {
    std::filesystem::create_directory("library");
    writeFile("library/wave.pattern", "1 5 6 ");
    std::filesystem::create_symlink("library/wave.pattern", "WAVE.VLX");
    setPattern(2, "wave", twoSteps);
    savePattern(2);
    EXPECT_EQ(messageLine(), "");
    EXPECT_EQ(slotTable[2].modified, 0);
    // A save that put a new file in place of WAVE.VLX would leave an ordinary file here and the
    // library unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink("WAVE.VLX"));
    EXPECT_EQ(readFile("library/wave.pattern"), twoStepsFile);
    // The full listing also shows that no temporary stays beside the link; capitals sort first.
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"WAVE.VLX", "library"}));
    selectedSlot = 3;
    typeText("wave\r");
    openPatternCommand();
    EXPECT_EQ(patternOf(3), twoSteps);
}

// A save that fails keeps the old file whole, leaves no temporary behind, says why, and keeps
// the flag so that Save program tries again.
class FailingSave : public PatternFiles {
  protected:
    // The base SetUp has to come first, since it resets the machine whose slot is filled here.
    void SetUp() override {
        PatternFiles::SetUp();
        setPattern(2, "wave", longPattern());
        slotTable[2].modified = 1;
    }
    // Notes the directory and the old file, saves, and expects this one message with everything
    // else as before. The checks are all EXPECT, so a caller's lines after it still run when one
    // fails.
    void expectSaveFails(const std::string& message) {
        std::vector<std::string> before = directoryEntries();
        std::optional<std::string> old = readFile("WAVE.VLX");
        {
            // The block ends the life of held before the state is checked.
            HeldMessages held;
            savePattern(2);
            EXPECT_EQ(held.texts, std::vector<std::string>{message});
        }
        EXPECT_EQ(slotTable[2].modified, 1);
        EXPECT_EQ(directoryEntries(), before);
        EXPECT_EQ(readFile("WAVE.VLX"), old);
        EXPECT_EQ(messageLine(), "");
    }
};

TEST_F(FailingSave, WhenTheDiskTakesNoMore) {
    writeFile("WAVE.VLX", "1 5 6 ");
    {
        // The limit holds for this block only. Each of the 255 steps takes at least 4 bytes, so
        // the text is over 1000 bytes long and cannot fit in 64.
        FileSizeLimit limit(64);
        expectSaveFails("WAVE.VLX: File too large");
    }
    EXPECT_EQ(readFile("WAVE.VLX"), "1 5 6 ");
    savePattern(2);  // the same save, once there is room
    EXPECT_EQ(slotTable[2].modified, 0);
    EXPECT_EQ(readFile("WAVE.VLX"), textOf(longPattern()));
}

TEST_F(FailingSave, WhenTheNameIsTakenByADirectory) {
    std::filesystem::create_directory("WAVE.VLX");
    // Opening such a name says "Program not found", while saving gives the system's reason.
    expectSaveFails("WAVE.VLX: Is a directory");
}

TEST_F(FailingSave, WhenTheCurrentDirectoryIsGone) {
    std::filesystem::create_directory("gone");
    ASSERT_EQ(chdir("gone"), 0);
    // A process may stay in a directory that has been removed, but can create nothing there. The
    // path is absolute because the directory is the current one.
    ASSERT_EQ(rmdir((directory.path() + "/gone").c_str()), 0);
    // expectSaveFails would list the current directory, which is gone, so only the message and the
    // flag are checked.
    HeldMessages held;
    savePattern(2);
    EXPECT_EQ(held.texts, std::vector<std::string>{"WAVE.VLX: No such file or directory"});
    EXPECT_EQ(slotTable[2].modified, 1);
    // Back to a directory that exists before the fixture is torn down.
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
}

TEST_F(FailingSave, WhenTheFileIsReadOnly) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes files whatever their mode";
    writeFile("WAVE.VLX", "1 5 6 ");
    // The directory still allows new files, so the refusal has to come from the mode of the file
    // itself.
    chmod("WAVE.VLX", 0444);
    expectSaveFails("WAVE.VLX: Permission denied");
}

TEST_F(FailingSave, WhenTheDirectoryIsReadOnly) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    writeFile("WAVE.VLX", "1 5 6 ");
    // The directory can be read and entered, but no name in it can be added, replaced or removed.
    chmod(".", 0555);
    expectSaveFails("WAVE.VLX: Permission denied");
    // Write permission is needed again before anything in the directory can be removed.
    chmod(".", 0755);
}
