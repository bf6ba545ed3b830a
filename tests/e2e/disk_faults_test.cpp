// Faults on disk in the middle of a show, through the real binary: a save that the directory
// refuses, a save cut off by the file size limit, and pattern files that pass the existence
// test but then cannot be read. Each is said on the message line; the old file stays whole; a
// pattern that did not reach its file is saved again by the next Save program; and the lamps
// never stop.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/harness.h"
#include "tests/support/show_run.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// Permissions stop only an unprivileged user: as root the program runs as nobody, when that
// works here.
std::vector<std::string> unprivilegedPrefix(std::string& whyNot) {
    if (geteuid() != 0) return {};
    static const int usable =
        std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1");
    if (usable != 0) {
        whyNot = "running as root, and setpriv cannot switch to nobody here";
        return {};
    }
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// The full path of a tool (the harness runs programs without a search of PATH).
std::string toolPath(const std::string& name) {
    for (const char* directory : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (access((directory + name).c_str(), X_OK) == 0) return directory + name;
    return name;
}

// The show in the subdirectory "show" of the terminal's directory, which itself takes the
// process id and standard error from whichever user the program runs as.
class DiskFault : public ::testing::Test {
  protected:
    fs::path show() const { return fs::path(terminal.directory()) / "show"; }

    void SetUp() override {
        fs::create_directory(show());
        showrun::copyDemoShow(show());
        // The directory of the scratch files is root's 0700 from mkdtemp.
        fs::permissions(terminal.directory(), fs::perms::all);
    }

    void start(std::vector<std::string> prefix) {
        if (!prefix.empty()) prefix.front() = toolPath(prefix.front());
        showrun::startLogged(terminal, {"/SIM"}, prefix, "show");
        ASSERT_TRUE(terminal.waitFor([&] { return showrun::mainMenuShown(terminal); }))
            << terminal.screenDump() << showrun::childStderr(terminal);
    }
    bool messageIs(const std::string& text) {
        return terminal.waitFor([&] { return terminal.trimmedRow(24) == text; });
    }
    bool select(int slot) {
        for (int s = 1; s < slot; ++s) terminal.pressArrow(Arrow::down);
        return terminal.waitFor([&] { return terminal.cellDosColour(2, slot + 2) == 15; });
    }
    std::string slotName(int slot) const { return terminal.text(4, slot + 2, 8); }
    // Editing marks the slot changed: lamp 0 of step 1 goes over.
    void editStepOne() {
        terminal.send("e");
        ASSERT_TRUE(terminal.waitForText(1, 25, showrun::editorMenuStart));
        terminal.send("q");
        terminal.send(keys::esc);
        ASSERT_TRUE(terminal.waitFor([&] { return showrun::mainMenuShown(terminal); }));
    }
    std::string onDisk(const std::string& name) const { return showrun::readAll(show() / name); }
    // Only the show's own files: no temporary file is left behind by a failed save.
    void expectNoStrayFiles() {
        for (const auto& entry : fs::directory_iterator(show())) {
            std::string name = entry.path().filename().string();
            EXPECT_NE(name.front(), '.') << "left behind: " << name;
        }
    }
    void quit() {
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        EXPECT_EQ(showrun::childStderr(terminal), "");
    }
    VlxiTerminal terminal;
};

struct SaveFault {
    const char* name;
    int slot;              // of the demo show, edited and then saved
    const char* fileName;  // its pattern file
    const char* reason;    // as the C library words it
    bool unprivileged;     // the fault needs a user whom permissions stop
    // Sets the fault up before the start, and lifts it while the program runs.
    void (*arrange)(const fs::path& show);
    std::vector<std::string> (*prefix)();
    void (*lift)(const fs::path& show, pid_t program);
};

void PrintTo(const SaveFault& fault, std::ostream* out) {
    *out << fault.name;
}

const SaveFault saveFaults[] = {
    {"ReadOnlyDirectory", 1, "CHASE.VLX", "Permission denied", true,
     [](const fs::path& show) {
         fs::permissions(show, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
     },
     [] { return std::vector<std::string>{}; },
     [](const fs::path& show, pid_t) { fs::permissions(show, fs::perms::all); }},
    // Owned by root and read-only, in a directory the user may write: refused, not replaced.
    {"ReadOnlyFile", 1, "CHASE.VLX", "Permission denied", true,
     [](const fs::path& show) {
         fs::permissions(show / "CHASE.VLX",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     [] { return std::vector<std::string>{}; },
     [](const fs::path& show, pid_t) {
         fs::permissions(show / "CHASE.VLX", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::group_write |
                                                 fs::perms::others_read | fs::perms::others_write);
     }},
    // SPARKLE.VLX holds 357 bytes: the limit cuts the new one off after 200.
    {"FileSizeLimit", 6, "SPARKLE.VLX", "File too large", false, [](const fs::path&) {},
     [] {
         return std::vector<std::string>{"prlimit", "--fsize=200:unlimited"};
     },
     [](const fs::path&, pid_t program) {
         rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         ASSERT_EQ(prlimit(program, RLIMIT_FSIZE, &unlimited, nullptr), 0) << strerror(errno);
     }},
};

class SaveFaults : public DiskFault, public ::testing::WithParamInterface<SaveFault> {};

TEST_P(SaveFaults, SayWhyKeepTheOldFileAndTheNextSaveProgramWritesIt) {
    const SaveFault& fault = GetParam();
    std::vector<std::string> prefix = fault.prefix();
    if (fault.unprivileged) {
        std::string whyNot;
        std::vector<std::string> user = unprivilegedPrefix(whyNot);
        if (!whyNot.empty()) GTEST_SKIP() << whyNot;
        prefix.insert(prefix.end(), user.begin(), user.end());
    }
    if (fault.unprivileged) {
        // The show is root's: the user may write its directory and files, all but the fault.
        fs::permissions(show(), fs::perms::all);
        for (const auto& entry : fs::directory_iterator(show()))
            fs::permissions(
                entry.path(),
                fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::add);
    }
    fault.arrange(show());
    const std::string before = onDisk(fault.fileName);
    ASSERT_NO_FATAL_FAILURE(start(prefix));
    auto pid = showrun::childPid(terminal);
    ASSERT_TRUE(pid);

    ASSERT_TRUE(select(fault.slot)) << terminal.screenDump();
    ASSERT_NO_FATAL_FAILURE(editStepOne());
    terminal.send("s");
    std::string message = std::string(fault.fileName) + ": " + fault.reason;
    ASSERT_TRUE(messageIs(message)) << terminal.screenDump();
    EXPECT_TRUE(showrun::mirrorKeepsMoving(terminal)) << "the lamps stopped during the message";
    EXPECT_EQ(onDisk(fault.fileName), before) << "the old file was touched";
    expectNoStrayFiles();

    terminal.send(keys::enter);
    ASSERT_TRUE(messageIs("")) << terminal.screenDump();
    fault.lift(show(), *pid);
    // The failed save left the slot marked changed: Save program writes the pattern again.
    terminal.send("a");
    ASSERT_TRUE(messageIs("VSQ name:")) << terminal.screenDump();
    terminal.type("default\r");
    ASSERT_TRUE(terminal.waitFor([&] { return onDisk(fault.fileName) != before; }))
        << "the pattern was not saved again\n"
        << terminal.screenDump();
    ASSERT_TRUE(messageIs("")) << terminal.screenDump();
    EXPECT_EQ(showrun::vlxProblem(onDisk(fault.fileName)), "") << onDisk(fault.fileName);
    EXPECT_EQ(showrun::vsqProblem(onDisk("DEFAULT.VSQ")), "");
    EXPECT_EQ(onDisk("DEFAULT.VSQ"), showrun::readAll(showrun::examples() / "DEFAULT.VSQ"));
    // The same pattern, one lamp changed: the step count stays.
    std::string saved = onDisk(fault.fileName);
    EXPECT_EQ(saved.substr(0, saved.find(' ')), before.substr(0, before.find(' ')));
    expectNoStrayFiles();
    EXPECT_TRUE(showrun::mirrorKeepsMoving(terminal));
    quit();
}

INSTANTIATE_TEST_SUITE_P(OnSave, SaveFaults, ::testing::ValuesIn(saveFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A pattern file that is a link into a library of patterns elsewhere: Save writes the linked
// file, and the link stays a link.
TEST_F(DiskFault, SaveThroughALinkWritesTheLinkedPattern) {
    const fs::path library = fs::path(terminal.directory()) / "library";
    fs::create_directory(library);
    fs::rename(show() / "CHASE.VLX", library / "chase.pattern");
    fs::create_symlink("../library/chase.pattern", show() / "CHASE.VLX");
    const std::string before = showrun::readAll(library / "chase.pattern");
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(select(1)) << terminal.screenDump();
    ASSERT_NO_FATAL_FAILURE(editStepOne());
    terminal.send("s");
    ASSERT_TRUE(terminal.waitFor([&] {
        return showrun::readAll(library / "chase.pattern") != before;
    })) << terminal.screenDump();
    EXPECT_TRUE(fs::is_symlink(show() / "CHASE.VLX"));
    EXPECT_EQ(fs::read_symlink(show() / "CHASE.VLX"), "../library/chase.pattern");
    EXPECT_EQ(showrun::vlxProblem(onDisk("CHASE.VLX")), "") << onDisk("CHASE.VLX");
    std::vector<std::string> inLibrary;
    for (const auto& entry : fs::directory_iterator(library))
        inLibrary.push_back(entry.path().filename().string());
    EXPECT_EQ(inLibrary, std::vector<std::string>{"chase.pattern"});
    expectNoStrayFiles();
    quit();
}

// Killed again and again in the middle of saves, the program leaves whole files and nothing
// beside them; what older versions left when killed (.NAME.VLX.PID.N) goes at the next start.
TEST_F(DiskFault, KilledSavesLeaveNothingAndOldLeftoversGoAtStart) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    auto pid = showrun::childPid(terminal);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(select(6)) << terminal.screenDump();
    ASSERT_NO_FATAL_FAILURE(editStepOne());
    const std::string before = onDisk("SPARKLE.VLX");
    terminal.send(std::string(400, 's'));  // Save, 400 times over
    ASSERT_TRUE(terminal.waitFor([&] { return onDisk("SPARKLE.VLX") != before; }));
    terminal.sendSignal(SIGKILL);
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(showrun::vlxProblem(onDisk("SPARKLE.VLX")), "") << onDisk("SPARKLE.VLX");
    expectNoStrayFiles();

    // What an older version left when killed: the dead run's, and one of a run still going.
    const std::string dead = ".WAVE.VLX." + std::to_string(*pid) + ".1";
    const std::string running = ".WAVE.VLX." + std::to_string(getpid()) + ".1";
    for (const std::string& name : {dead, running})
        fs::copy_file(show() / "WAVE.VLX", show() / name);
    VlxiTerminal again;
    showrun::startLogged(again, {"/SIM"}, {}, show().string());
    ASSERT_TRUE(again.waitFor([&] { return showrun::mainMenuShown(again); })) << again.screenDump();
    EXPECT_FALSE(fs::exists(show() / dead));
    EXPECT_TRUE(fs::exists(show() / running)) << "the leftover of a live process stays";
    auto quitted = quitVlxi(again);
    ASSERT_TRUE(quitted);
    EXPECT_EQ(quitted->code, 0);
    fs::remove(show() / running);
    expectNoStrayFiles();
}

// A pattern file that is there for the existence test and then cannot be read: the same path
// that a file vanishing between the test and the open takes (the open or the read fails).
struct ReadFault {
    const char* name;
    const char* reason;
    bool unprivileged;
    void (*arrange)(const fs::path& show);  // makes WAVE.VLX (slot 5 of the demo) unreadable
};

void PrintTo(const ReadFault& fault, std::ostream* out) {
    *out << fault.name;
}

const ReadFault readFaults[] = {
    // Permissions: the open fails.
    {"NoReadRight", "Permission denied", true,
     [](const fs::path& show) { fs::permissions(show / "WAVE.VLX", fs::perms::none); }},
    // A regular file to stat whose every read fails, whoever reads it: the read fails.
    {"ReadFails", "Input/output error", false,
     [](const fs::path& show) {
         fs::remove(show / "WAVE.VLX");
         fs::create_symlink("/proc/self/mem", show / "WAVE.VLX");
     }},
};

class ReadFaults : public DiskFault, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(ReadFaults, SayWhyAndLeaveTheSlotAsItWas) {
    const ReadFault& fault = GetParam();
    std::vector<std::string> prefix;
    if (fault.unprivileged) {
        std::string whyNot;
        prefix = unprivilegedPrefix(whyNot);
        if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    }
    fault.arrange(show());
    if (!prefix.empty()) prefix.front() = toolPath(prefix.front());
    showrun::startLogged(terminal, {"/SIM"}, prefix, "show");

    // At start, through the program: the entry's slot stays empty, the next entries are read.
    const std::string message = std::string("WAVE.VLX: ") + fault.reason;
    ASSERT_TRUE(messageIs(message)) << terminal.screenDump() << showrun::childStderr(terminal);
    EXPECT_TRUE(showrun::mirrorKeepsMoving(terminal));
    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitFor([&] { return showrun::mainMenuShown(terminal); }));
    ASSERT_TRUE(terminal.waitFor([&] { return slotName(7) == "meet    "; }))
        << terminal.screenDump();
    EXPECT_EQ(slotName(4), "strobe  ");
    EXPECT_EQ(slotName(5), "        ");
    EXPECT_EQ(slotName(6), "sparkle ");

    // Open pattern into slot 6: the slot keeps its name and its steps.
    ASSERT_TRUE(select(6));
    std::istringstream sparkle(onDisk("SPARKLE.VLX"));
    int count = 0, left = 0, right = 0;
    sparkle >> count >> left >> right;
    const std::string view = "  1 " + lampGlyphs(static_cast<uint8_t>(left)) + " " +
                             lampGlyphs(static_cast<uint8_t>(right));
    ASSERT_TRUE(terminal.waitForText(36, 8, view)) << terminal.screenDump();
    terminal.send("o");
    ASSERT_TRUE(messageIs("Pattern name:")) << terminal.screenDump();
    terminal.type("wave\r");
    ASSERT_TRUE(messageIs(message)) << terminal.screenDump();
    EXPECT_TRUE(showrun::mirrorKeepsMoving(terminal));
    terminal.send(keys::enter);
    ASSERT_TRUE(messageIs("")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] { return showrun::mainMenuShown(terminal); }));
    EXPECT_EQ(slotName(6), "sparkle ");
    EXPECT_EQ(terminal.text(36, 8, 21), view);
    quit();
}

INSTANTIATE_TEST_SUITE_P(OnRead, ReadFaults, ::testing::ValuesIn(readFaults),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
