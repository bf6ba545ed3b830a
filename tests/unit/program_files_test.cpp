// The program file commands: Open program (and the start-up program) and Save program.
#include "patterns/program_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "patterns/pattern_files.h"

using namespace files;
using namespace std::string_literals;

namespace {
// Runs the program file commands against real files: a test writes pattern and program files, or
// fills slotTable, then calls the command and compares the slots, the tracks, the messages and the
// directory. The scratch directory is a member, so it exists before SetUp runs and each test gets
// its own; the relative file names land in it. Keys are queued with typeText before a command that
// asks for a name, and a HeldMessages object has to exist before the call whose messages it
// collects.
class ProgramFiles : public ::testing::Test {
  protected:
    void SetUp() override { resetStartedMachine(); }
    ScratchDirectory directory;
};

const std::vector<PatternStep> waveSteps = {{1, 128}, {255, 0}};
// A pattern file is the step count, then the left and right byte of each step in decimal, each
// number followed by a space. The two steps of waveSteps give 2, then 1 128, then 255 0.
const std::string waveFile = "2 1 128 255 0 ";
const std::vector<PatternStep> runSteps = {{0x0F, 0xF0}};
const std::string runFile = "1 15 240 ";

// The whole table byte for byte, to show that a failed read changed nothing.
std::vector<uint8_t> tableBytes() {
    // Raw bytes also cover the modified flags and the steps above a slot's count, which
    // slotNames() and patternOf() would not show.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&slotTable);
    return std::vector<uint8_t>(bytes, bytes + sizeof slotTable);
}

std::vector<std::string> slotNames() {
    std::vector<std::string> names;
    // Slots are numbered from 1, so slot n ends up at index n - 1; named() builds its list the
    // same way so that the two compare directly.
    for (int n = 1; n <= slotCount; ++n) names.emplace_back(slotTable[n].name.view());
    return names;
}

// Names of slots 1 to 20, the unnamed ones empty.
std::vector<std::string> named(std::initializer_list<std::pair<int, const char*>> entries) {
    std::vector<std::string> names(slotCount);
    names[randomSlot - 1] = "Random";
    names[manualSlot - 1] = "Manual";
    // Entries are written after the two preset names, so an entry for the random or manual slot
    // would replace its preset.
    for (auto [slot, name] : entries) names[slot - 1] = name;
    return names;
}

std::vector<uint8_t> trackSteps(const Track& track) {
    std::vector<uint8_t> steps;
    for (int i = 1; i <= track.count; ++i) steps.push_back(track.steps[i]);
    return steps;
}
}  // namespace

TEST_F(ProgramFiles, OpenProgramFillsTheListedSlotsAndStartsTheSelectedOne) {
    writeFile("WAVE.VLX", waveFile);
    writeFile("RUN.VLX", runFile);
    // A program file is the number of entries on the first line, then two lines for each entry:
    // the slot number and the pattern name. The typed name is upper-cased and given its extension
    // to find the file, while the slot keeps the name as the program spells it, "Run" for RUN.VLX.
    writeFile("SHOW.VSQ", "2 \r\n1\r\nwave\r\n3\r\nRun\r\n");
    // The stale pattern, the modified flag on slot 5 and random mode are all left over from
    // before, and opening a program has to clear each of them.
    setPattern(2, "stale", {{7, 7}});
    slotTable[5].modified = 1;
    randomMode = 1;
    selectedSlot = 3;
    typeText("show\r");
    HeldMessages held;
    openProgramCommand();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(held.texts.empty()) << held.texts.front();
    EXPECT_EQ(slotNames(), named({{1, "wave"}, {3, "Run"}}));
    EXPECT_EQ(patternOf(1), waveSteps);
    EXPECT_EQ(patternOf(3), runSteps);
    // An emptied slot is not a slot of count 0: it holds one step with both bytes 0.
    EXPECT_EQ(patternOf(2), (std::vector<PatternStep>{{0, 0}})) << "emptied";
    for (int n = 1; n <= userSlots; ++n) EXPECT_EQ(slotTable[n].modified, 0) << n;
    EXPECT_EQ(activeSlot, 3);
    EXPECT_EQ(randomMode, 0);
    EXPECT_EQ(manualMode, 0);
    EXPECT_EQ(trackSteps(leftTrack), std::vector<uint8_t>{0x0F});
    EXPECT_EQ(trackSteps(rightTrack), std::vector<uint8_t>{0xF0});
    EXPECT_EQ(leftTrack.position, 1);
    EXPECT_EQ(messageLine(), "");
}

TEST_F(ProgramFiles, TheStartUpProgramIsDefaultAndAUnixProgramReadsTheSame) {
    writeFile("WAVE.VLX", waveFile);
    writeFile("RUN.VLX", runFile);
    // The lines end in LF alone here, where the other programs use CR LF. No key is typed, since
    // openProgram takes the name as its argument.
    writeFile("DEFAULT.VSQ", "2 \n1\nwave\n18\nrun\n");
    HeldMessages held;
    openProgram("default");
    EXPECT_TRUE(held.texts.empty());
    EXPECT_EQ(slotNames(), named({{1, "wave"}, {18, "run"}}));
    EXPECT_EQ(activeSlot, 1);
    EXPECT_EQ(trackSteps(leftTrack), (std::vector<uint8_t>{1, 255}));
    // The full name is absolute and carries the upper-cased file name, not the "default" that was
    // passed.
    EXPECT_EQ(std::string(fullFileName), directory.path() + "/DEFAULT.VSQ");
}

TEST_F(ProgramFiles, AMissingOrUnsafeProgramChangesNothing) {
    std::filesystem::create_directory("SUB");
    // This program exists and would empty the user slots if the path in "sub/show" were followed,
    // so the unchanged table shows that a name with a directory in it is turned down.
    writeFile("SUB/SHOW.VSQ", "0 \r\n");
    std::filesystem::create_directory("DIR.VSQ");
    setPattern(4, "keep", waveSteps);
    // Assigning activeSlot loads nothing into the tracks, so the built-in chaser is still there to
    // show whether a failed open touched them.
    activeSlot = 4;
    std::vector<uint8_t> before = tableBytes();
    for (const char* name : {"nothing", "sub/show", "dir", ""}) {
        HeldMessages held;
        openProgram(name);
        EXPECT_EQ(held.texts, std::vector<std::string>{"Program not found"}) << name;
        EXPECT_EQ(tableBytes(), before) << name;
        EXPECT_EQ(activeSlot, 4);
        EXPECT_EQ(trackSteps(leftTrack), (std::vector<uint8_t>{1, 2, 4, 8, 16, 32, 64, 128}))
            << "the built-in chaser plays on";
        EXPECT_EQ(messageLine(), "Program not found") << "openProgram leaves its message";
    }
}

TEST_F(ProgramFiles, MissingPatternsAreReportedInTurnAndTheirSlotsStayEmpty) {
    writeFile("WAVE.VLX", waveFile);
    writeFile("A", "1 9 9 ");  // what a name with a NUL would reach if it got to the disk
    std::filesystem::create_directory("UP");
    writeFile("UP/RUN.VLX", runFile);
    // The s suffix makes this a std::string of full length; as a plain C string the program would
    // end at the NUL inside the name "a\0b". Slot 3 is listed twice, first with a pattern that
    // exists and then with one that does not.
    writeFile("SHOW.VSQ",
              "6 \r\n2\r\nlost\r\n3\r\nwave\r\n4\r\nup/run\r\n5\r\na\0b\r\n3\r\nlost\r\n"
              "6\r\nlost2\r\n"s);
    typeText("show\r");
    HeldMessages held;
    openProgramCommand();
    EXPECT_EQ(held.texts,
              (std::vector<std::string>{"Pattern 'lost' not found", "Pattern 'up/run' not found",
                                        "Pattern 'a\0b' not found"s, "Pattern 'lost' not found",
                                        "Pattern 'lost2' not found"}));
    EXPECT_EQ(slotNames(), named({{3, "wave"}})) << "a later missing entry keeps the earlier one";
    EXPECT_EQ(patternOf(3), waveSteps);
    EXPECT_EQ(messageLine(), "") << "the command clears the last message";
}

TEST_F(ProgramFiles, TheLastFoundEntryOfASlotWinsAndTheLiveSlotsCanBeFilled) {
    writeFile("WAVE.VLX", waveFile);
    writeFile("RUN.VLX", runFile);
    // Slot 2 is listed twice and both patterns exist, so the second, run, replaces wave.
    writeFile("SHOW.VSQ", "4 \r\n2\r\nwave\r\n2\r\nrun\r\n19\r\nwave\r\n20\r\nrun\r\n");
    selectedSlot = randomSlot;
    HeldMessages held;
    openProgram("show");
    EXPECT_TRUE(held.texts.empty());
    EXPECT_EQ(slotNames(),
              (std::vector<std::string>{"", "run", "", "", "", "", "", "", "",     "",
                                        "", "",    "", "", "", "", "", "", "wave", "run"}));
    EXPECT_EQ(patternOf(2), runSteps);
    EXPECT_EQ(patternOf(randomSlot), waveSteps);
    // Slot n is drawn on row n + 2. The blanks after the names are part of the check: "run " has
    // to cover the last letter of "wave", and "wave  " the last two of "Random".
    EXPECT_EQ(screenText(4, 4, 4), "run ") << "slot 2 in the slot list";
    EXPECT_EQ(screenText(4, 21, 6), "wave  ") << "slot 19 shows its new name";
    EXPECT_EQ(activeSlot, randomSlot);
    EXPECT_EQ(randomMode, 0) << "slot 19 plays as a fixed pattern";
    EXPECT_EQ(trackSteps(leftTrack), (std::vector<uint8_t>{1, 255}));
}

TEST_F(ProgramFiles, CountZeroEmptiesTheUserSlotsAndStartsTheSelectedOne) {
    writeFile("NONE.VSQ", "0 \r\n");
    setPattern(1, "wave", waveSteps);
    // The random slot is not one of the user slots that opening empties, so its pattern and name
    // have to survive.
    setPattern(randomSlot, "Random", {{5, 5}});
    openProgram("none");
    EXPECT_EQ(slotNames(), named({}));
    EXPECT_EQ(patternOf(randomSlot), (std::vector<PatternStep>{{5, 5}}));
    EXPECT_EQ(activeSlot, 1);
    EXPECT_EQ(trackSteps(leftTrack), std::vector<uint8_t>{0}) << "slot 1's single dark step";
}

TEST_F(ProgramFiles, ACountLargerThanTheEntriesReportsEachMissingOne) {
    writeFile("WAVE.VLX", waveFile);
    // The count promises three entries but one is present. The other two read as empty names past
    // the end of the file and are reported like any missing pattern, without giving up the first.
    writeFile("SHOW.VSQ", "3 \r\n1\r\nwave\r\n");
    HeldMessages held;
    openProgram("show");
    EXPECT_EQ(held.texts,
              (std::vector<std::string>{"Pattern '' not found", "Pattern '' not found"}));
    EXPECT_EQ(slotNames(), named({{1, "wave"}}));
}

TEST_F(ProgramFiles, SlotNumbersOutsideTheTableAreReportedAndSkipped) {
    writeFile("WAVE.VLX", waveFile);
    // The slot number ends at the blank, so the rest of "300 is 44" is ignored, and it is kept in
    // one byte: 300 - 256 = 44, the number the message shows. The last entry is good and shows
    // that reading goes on after a refused one.
    writeFile("SHOW.VSQ",
              "5 \r\n0\r\nwave\r\n21\r\nwave\r\n255\r\nwave\r\n300 is 44\r\nwave\r\n2\r\nwave\r\n");
    HeldMessages held;
    openProgram("show");
    EXPECT_EQ(held.texts, (std::vector<std::string>{
                              "SHOW.VSQ: slot 0 for 'wave' is outside 1 to 20",
                              "SHOW.VSQ: slot 21 for 'wave' is outside 1 to 20",
                              "SHOW.VSQ: slot 255 for 'wave' is outside 1 to 20",
                              "SHOW.VSQ: slot 44 for 'wave' is outside 1 to 20",
                          }));
    EXPECT_EQ(slotNames(), named({{2, "wave"}}));
}

TEST_F(ProgramFiles, AProgramThatCannotBeReadChangesNoSlot) {
    writeFile("WAVE.VLX", waveFile);
    setPattern(4, "keep", waveSteps);
    activeSlot = 4;
    std::vector<uint8_t> before = tableBytes();
    // The first case has a good entry before the bad number. That its slot stays as it was shows
    // that the program file is read to the end before a slot is emptied or filled. The last case
    // is one byte over the size limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2 \r\n1\r\nwave\r\n3x\r\nlost\r\n", "SHOW.VSQ: not a number: 3x"},
        {"two\r\n", "SHOW.VSQ: not a number: two"},
        {std::string(largestFileBytes + 1, '\n'), "SHOW.VSQ: File too large"},
    };
    for (const auto& [bytes, message] : cases) {
        writeFile("SHOW.VSQ", bytes);
        HeldMessages held;
        openProgram("show");
        EXPECT_EQ(held.texts, std::vector<std::string>{message}) << "and no pattern message";
        EXPECT_EQ(tableBytes(), before) << message;
        EXPECT_EQ(activeSlot, 4);
        EXPECT_EQ(trackSteps(leftTrack), (std::vector<uint8_t>{1, 2, 4, 8, 16, 32, 64, 128}))
            << "the built-in chaser plays on";
    }
}

TEST_F(ProgramFiles, AFailingPatternIsReportedLikeAMissingOne) {
    writeFile("WAVE.VLX", waveFile);
    // The first step reads well and the second fails at $1G, so a pattern stored while it is being
    // read would leave half of itself behind. Slot 1 is listed again with this file to show that
    // it keeps wave.
    writeFile("BAD.VLX", "2 1 1 $1G 1");
    writeFile("SHOW.VSQ", "3 \r\n1\r\nwave\r\n2\r\nbad\r\n1\r\nbad\r\n");
    HeldMessages held;
    openProgram("show");
    EXPECT_EQ(held.texts, (std::vector<std::string>{"BAD.VLX: not a number: $1G",
                                                    "BAD.VLX: not a number: $1G"}));
    EXPECT_EQ(slotNames(), named({{1, "wave"}}));
    EXPECT_EQ(patternOf(1), waveSteps);
    EXPECT_EQ(patternOf(2), (std::vector<PatternStep>{{0, 0}}));
}

TEST_F(ProgramFiles, SaveProgramWritesTheExampleBytes) {
    setPattern(1, "wave", waveSteps);
    // Slot 2 lies unnamed between the two and gets no entry.
    setPattern(3, "run", runSteps);
    typeText("show\r");
    saveProgram();
    EXPECT_EQ(readFile("SHOW.VSQ"),
              "\x32\x20\x0d\x0a\x31\x0d\x0a\x77\x61\x76\x65\x0d\x0a\x33\x0d"
              "\x0a\x72\x75\x6e\x0d\x0a");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"SHOW.VSQ"})
        << "unchanged patterns are listed, not written";
    EXPECT_EQ(messageLine(), "");

    clearAllSlots();
    // The different spelling reaches the same SHOW.VSQ, so this save replaces the one above.
    typeText("Show\r");
    saveProgram();
    EXPECT_EQ(readFile("SHOW.VSQ"), "0 \r\n") << "replaced without asking";
}

TEST_F(ProgramFiles, SaveProgramSavesTheChangedPatternsAndReadsBackTheSame) {
    setPattern(2, "wave", waveSteps);
    setPattern(5, "Run", runSteps);
    slotTable[5].modified = 1;
    setPattern(randomSlot, "Random", {{3, 3}});
    slotTable[randomSlot].modified = 1;  // never listed, never saved by Save program
    // Slot 2 is not marked as modified, so Save program does not write its file; the test supplies
    // it for the program to be opened again below.
    writeFile("WAVE.VLX", waveFile);
    typeText("show\r");
    saveProgram();
    EXPECT_EQ(readFile("RUN.VLX"), runFile);
    EXPECT_EQ(slotTable[5].modified, 0);
    EXPECT_EQ(readFile("SHOW.VSQ"), "2 \r\n2\r\nwave\r\n5\r\nRun\r\n");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"RUN.VLX", "SHOW.VSQ", "WAVE.VLX"}));

    std::vector<std::string> names = slotNames();
    // Emptying the slots first means that what is compared below can only have come from the
    // files.
    clearAllSlots();
    openProgram("show");
    EXPECT_EQ(slotNames(), names);
    EXPECT_EQ(patternOf(5), runSteps);
}

TEST_F(ProgramFiles, SaveProgramRefusesAnEmptyOrInvalidName) {
    setPattern(1, "wave", waveSteps);
    slotTable[1].modified = 1;
    for (const char* typed : {"", "my show", "a/b", "/"}) {
        typeText(std::string(typed) + "\r");
        // The argument is the key that dismisses the message. It is expected to be still in the
        // buffer afterwards, so the message waits for a key without using it up.
        HeldMessages held('x');
        saveProgram();
        EXPECT_EQ(held.texts, std::vector<std::string>{"Invalid name"}) << typed;
        EXPECT_EQ(popKeyCode(), 'x') << "the key stays for the main loop";
        EXPECT_TRUE(directoryEntries().empty()) << typed;
        EXPECT_EQ(slotTable[1].modified, 1);
    }
}

TEST_F(ProgramFiles, APatternThatFailsToSaveIsReportedAndRetriedNextTime) {
    setPattern(1, "wave", waveSteps);
    setPattern(2, "run", runSteps);
    slotTable[1].modified = 1;
    slotTable[2].modified = 1;
    // A directory under the pattern's own file name makes saving slot 1 fail while slot 2 can
    // still be written.
    std::filesystem::create_directory("WAVE.VLX");
    std::vector<std::string> whileHeld;
    // The hook runs while the message waits for a key, so it sees the disk in the middle of the
    // save. RUN.VLX is not there yet because slot 2 is saved after slot 1. The Escape it types
    // ends the wait.
    setIdleHook([&] {
        whileHeld = directoryEntries();
        whileHeld.push_back(messageLine());
        typeKey(escape);
    });
    typeText("show\r");
    saveProgram();
    // The hook refers to a local variable of this test, so it must not stay set after the test
    // returns.
    setIdleHook(nullptr);
    // The program under way has no name on disk yet: nothing but the directory in the way.
    EXPECT_EQ(whileHeld, (std::vector<std::string>{"WAVE.VLX", "WAVE.VLX: Is a directory"}));
    EXPECT_EQ(slotTable[1].modified, 1);
    EXPECT_EQ(slotTable[2].modified, 0) << "the other changed pattern is saved";
    EXPECT_EQ(readFile("RUN.VLX"), runFile);
    // The program still lists wave although its pattern could not be written, because the slot
    // keeps its name.
    EXPECT_EQ(readFile("SHOW.VSQ"), "2 \r\n1\r\nwave\r\n2\r\nrun\r\n");

    // With the directory gone, the flag that stayed set on slot 1 is what makes the second save
    // write the pattern.
    std::filesystem::remove("WAVE.VLX");
    typeText("show\r");
    saveProgram();
    EXPECT_EQ(readFile("WAVE.VLX"), waveFile);
    EXPECT_EQ(slotTable[1].modified, 0);
}

TEST_F(ProgramFiles, AProgramThatFailsToSaveKeepsTheOldFile) {
    writeFile("SHOW.VSQ", "0 \r\n");
    // The slots are named but not marked as modified, so the program is the one file to be
    // written. Its first two entries alone, at 13 bytes each, pass the limit of 16.
    for (int s = 1; s <= userSlots; ++s) setPattern(static_cast<uint8_t>(s), "abcdefgh", {});
    std::vector<std::string> held;
    {
        FileSizeLimit limit(16);
        HeldMessages messages;
        typeText("show\r");
        saveProgram();
        // The messages are copied out because their collector ends with this block, as does the
        // size limit, before the files are checked.
        held = messages.texts;
    }
    EXPECT_EQ(held, std::vector<std::string>{"SHOW.VSQ: File too large"});
    EXPECT_EQ(readFile("SHOW.VSQ"), "0 \r\n");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"SHOW.VSQ"}) << "no temporary left";
}

TEST_F(ProgramFiles, AProgramThatCannotBeCreatedSavesNoPattern) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    setPattern(1, "wave", waveSteps);
    slotTable[1].modified = 1;
    // Mode 0555 lets files be read but no new name be created. It is put back straight after the
    // save, before the checks.
    chmod(".", 0555);
    HeldMessages held;
    typeText("show\r");
    saveProgram();
    chmod(".", 0755);
    EXPECT_EQ(held.texts, std::vector<std::string>{"SHOW.VSQ: Permission denied"});
    EXPECT_TRUE(directoryEntries().empty());
    EXPECT_EQ(slotTable[1].modified, 1);
}

// What refuses the program file is found before a pattern is written: the changed pattern stays
// changed and its file unwritten.
TEST_F(ProgramFiles, AProgramFileThatIsRefusedSavesNoPattern) {
    struct Case {
        const char* what;
        bool unprivileged;  // refused only where permissions stop the user
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*arrange)();
        const char* message;
    } cases[] = {
        {"a directory in its place", false, [] { std::filesystem::create_directory("SHOW.VSQ"); },
         "SHOW.VSQ: Is a directory"},
        {"a file the user may not write", true,
         [] {
             writeFile("SHOW.VSQ", "0 \r\n");
             // On POSIX, replacing a file by renaming needs write permission on the directory, not
             // on the file. The directory is writable here, so the refusal has to come from
             // looking at the file itself.
             chmod("SHOW.VSQ", 0444);
         },
         "SHOW.VSQ: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.unprivileged && geteuid() == 0) continue;  // root writes files whatever their mode
        // The case before may have left a directory or a read-only file under this name;
        // remove_all takes either and accepts that nothing is there.
        std::filesystem::remove_all("SHOW.VSQ");
        std::filesystem::remove("WAVE.VLX");
        setPattern(1, "wave", waveSteps);
        slotTable[1].modified = 1;
        c.arrange();
        HeldMessages held;
        typeText("show\r");
        saveProgram();
        EXPECT_EQ(held.texts, std::vector<std::string>{c.message});
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"SHOW.VSQ"});
        EXPECT_EQ(slotTable[1].modified, 1);
    }
}

TEST_F(ProgramFiles, TheDemoShowOpensWholeAndSavesBackUnchanged) {
    std::filesystem::path examples = VLXI_EXAMPLES_DIR;
    ASSERT_TRUE(std::filesystem::exists(examples / "DEFAULT.VSQ")) << examples;
    for (const auto& entry : std::filesystem::directory_iterator(examples))
        std::filesystem::copy_file(entry.path(), entry.path().filename());
    HeldMessages held;
    openProgram("default");
    EXPECT_TRUE(held.texts.empty()) << held.texts.front();

    int named = 0, beyondOnePage = 0;
    for (int s = 1; s <= userSlots; ++s) {
        if (slotTable[s].name.empty()) continue;
        ++named;
        if (slotTable[s].count > 30) ++beyondOnePage;
        std::string file = std::string(shownFileName(slotTable[s].name.view(), ".VLX").view());
        // The original has to be read before savePattern writes the same name, or the file would
        // be compared with itself.
        std::optional<std::string> original = readFile(file);
        slotTable[s].modified = 1;
        savePattern(static_cast<uint8_t>(s));
        EXPECT_EQ(readFile(file), original) << file << " is in the exact format";
    }
    // These minimums keep the loop from passing without having compared enough patterns, including
    // one of more than 30 steps.
    EXPECT_GE(named, 5);
    EXPECT_GE(beyondOnePage, 1);
    std::optional<std::string> program = readFile("DEFAULT.VSQ");
    typeText("default\r");
    saveProgram();
    EXPECT_EQ(readFile("DEFAULT.VSQ"), program) << "the program file is in the exact format";
}
