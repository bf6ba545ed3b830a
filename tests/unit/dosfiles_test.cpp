// The file layer's safe replacement: refused as a plain create would be, through symbolic links
// into the linked file, flushed in the right order, and leaving nothing behind however it ends;
// and the removal of what earlier runs left.
#include "platform/dosfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"

using namespace files;
namespace fs = std::filesystem;

namespace {
class Replacement : public ::testing::Test {
  protected:
    void TearDown() override {
        allowUnnamedFiles(true);
        setFlushToDisk(nullptr);
    }
    std::string path(const std::string& name) const { return directory.path() + "/" + name; }
    bool replace(const std::string& name, const std::string& bytes) {
        return replaceFile(path(name).c_str(), bytes.data(), bytes.size());
    }
    ScratchDirectory directory;
};

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Replacement, AFileTheUserMayNotWriteIsRefusedAndKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes files whatever their mode";
    writeFile("WAVE.VLX", "1 5 6 ");
    chmod("WAVE.VLX", 0444);
    EXPECT_FALSE(replace("WAVE.VLX", "1 7 8 "));
    EXPECT_STREQ(fileErrorText(), "Permission denied");
    EXPECT_EQ(readFile("WAVE.VLX"), "1 5 6 ");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"WAVE.VLX"});
    struct stat status;
    ASSERT_EQ(stat("WAVE.VLX", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
}

// What is in the name's place and is no file to write is refused before anything is made.
TEST_F(Replacement, ADirectoryOrADeviceInTheNamesPlaceIsRefused) {
    fs::create_directory("WAVE.VLX");
    EXPECT_FALSE(replace("WAVE.VLX", "1 7 8 "));
    EXPECT_STREQ(fileErrorText(), "Is a directory");
    ASSERT_EQ(mkfifo("RUN.VLX", 0644), 0);
    EXPECT_EQ(createReplacement(path("RUN.VLX").c_str()), -1);
    EXPECT_STREQ(fileErrorText(), "Not a regular file");
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"RUN.VLX", "WAVE.VLX"}));
}

// The unnamed way, and the named one of file systems without unnamed files: the same results.
class EitherWay : public Replacement, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override { allowUnnamedFiles(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Replacement, EitherWay, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(EitherWay, ThroughASymbolicLinkTheLinkedFileIsReplacedAndTheLinkStays) {
    struct Case {
        const char* what;
        std::string link;     // what WAVE.VLX points at
        std::string written;  // the file that gets the new contents, in the scratch directory
    } cases[] = {
        {"a relative link", "library/wave.pattern", "library/wave.pattern"},
        {"an absolute link", directory.path() + "/library/wave.pattern", "library/wave.pattern"},
        {"a link to a link", "library/second", "library/wave.pattern"},
        {"a link to a file yet to be made", "library/new.pattern", "library/new.pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("library");
        fs::remove("WAVE.VLX");
        fs::create_directory("library");
        writeFile("library/wave.pattern", "1 5 6 ");
        chmod("library/wave.pattern", 0640);
        fs::create_symlink("wave.pattern", "library/second");
        fs::create_symlink(c.link, "WAVE.VLX");
        std::vector<std::string> library = entriesOf("library");
        if (c.written == "library/new.pattern") library.push_back("new.pattern");
        std::sort(library.begin(), library.end());

        ASSERT_TRUE(replace("WAVE.VLX", "1 7 8 ")) << fileErrorText();
        EXPECT_TRUE(fs::is_symlink("WAVE.VLX"));
        EXPECT_EQ(fs::read_symlink("WAVE.VLX"), c.link);
        EXPECT_TRUE(fs::is_symlink("library/second"));
        EXPECT_EQ(readFile(c.written), "1 7 8 ");
        EXPECT_EQ(readFile("WAVE.VLX"), "1 7 8 ");
        EXPECT_EQ(entriesOf("library"), library) << "nothing beside the linked file";
        EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"WAVE.VLX", "library"}));
        if (c.written == "library/wave.pattern") {
            struct stat status;
            ASSERT_EQ(stat(c.written.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0640u) << "the linked file keeps its mode";
        }
    }
}

TEST_F(Replacement, ALinkToWhatMayNotBeWrittenIsRefused) {
    fs::create_directory("library");
    fs::create_symlink("library", "DIR.VLX");
    fs::create_symlink("LOOP.VLX", "LOOP.VLX");
    EXPECT_FALSE(replace("DIR.VLX", "0 "));
    EXPECT_STREQ(fileErrorText(), "Is a directory");
    EXPECT_FALSE(replace("LOOP.VLX", "0 "));
    EXPECT_STREQ(fileErrorText(), std::strerror(ELOOP));
    if (geteuid() != 0) {
        writeFile("library/shared.pattern", "1 5 6 ");
        chmod("library/shared.pattern", 0444);
        fs::create_symlink("library/shared.pattern", "WAVE.VLX");
        EXPECT_FALSE(replace("WAVE.VLX", "1 7 8 "));
        EXPECT_STREQ(fileErrorText(), "Permission denied");
        EXPECT_EQ(readFile("library/shared.pattern"), "1 5 6 ");
    }
    EXPECT_TRUE(entriesOf("library").size() <= 1u) << "nothing made in the linked directory";
}

// Until it is committed, a replacement has no name on disk: abandoned, or its process killed,
// it leaves the directory as it was.
TEST_F(Replacement, NothingIsLeftBehindHoweverItEnds) {
    writeFile("WAVE.VLX", "1 5 6 ");
    const std::vector<std::string> before = directoryEntries();

    int handle = createReplacement(path("WAVE.VLX").c_str());
    ASSERT_GE(handle, 0) << fileErrorText();
    ASSERT_TRUE(writeReplacement(handle, "1 7 8 ", 6));
    EXPECT_EQ(directoryEntries(), before) << "a replacement under way has no name";
    abandonReplacement(handle);
    EXPECT_EQ(directoryEntries(), before);
    EXPECT_EQ(readFile("WAVE.VLX"), "1 5 6 ");

    for (bool written : {false, true}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int h = createReplacement(path("WAVE.VLX").c_str());
            if (written) writeReplacement(h, "1 7 8 ", 6);
            raise(SIGKILL);
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(directoryEntries(), before) << (written ? "killed after writing" : "killed");
        EXPECT_EQ(readFile("WAVE.VLX"), "1 5 6 ");
    }
}

// The new file reaches the disk before its name replaces the old one, and the directory after.
struct Flush {
    bool directory;
    std::optional<std::string> onDisk;  // WAVE.VLX as a reader found it at the flush
};
std::vector<Flush> flushes;
int countedFlush(int fd) {
    struct stat status;
    fstat(fd, &status);
    flushes.push_back({S_ISDIR(status.st_mode), readFile("WAVE.VLX")});
    return fsync(fd);
}

TEST_P(EitherWay, FlushesTheNewFileThenItsDirectory) {
    for (bool oldFile : {true, false}) {
        SCOPED_TRACE(oldFile ? "over an old file" : "a new file");
        fs::remove("WAVE.VLX");
        if (oldFile) writeFile("WAVE.VLX", "1 5 6 ");
        flushes.clear();
        setFlushToDisk(countedFlush);
        bool replaced = replace("WAVE.VLX", "1 7 8 ");
        setFlushToDisk(nullptr);
        ASSERT_TRUE(replaced) << fileErrorText();
        ASSERT_EQ(flushes.size(), 2u);
        EXPECT_FALSE(flushes[0].directory) << "first the new file";
        EXPECT_EQ(flushes[0].onDisk, oldFile ? std::optional<std::string>("1 5 6 ") : std::nullopt)
            << "flushed before it replaced anything";
        EXPECT_TRUE(flushes[1].directory) << "then the directory that holds its name";
        EXPECT_EQ(flushes[1].onDisk, "1 7 8 ") << "flushed after the rename";
    }
}

int failingFlush(int) {
    errno = EIO;
    return -1;
}

TEST_P(EitherWay, AFailedFlushOfTheNewFileKeepsTheOldOne) {
    writeFile("WAVE.VLX", "1 5 6 ");
    setFlushToDisk(failingFlush);
    bool replaced = replace("WAVE.VLX", "1 7 8 ");
    setFlushToDisk(nullptr);
    EXPECT_FALSE(replaced);
    EXPECT_STREQ(fileErrorText(), "Input/output error");
    EXPECT_EQ(readFile("WAVE.VLX"), "1 5 6 ");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"WAVE.VLX"});
}

// Without unnamed files the new contents have a hidden name while they are written; it goes on
// every way out but death, and what a death leaves goes at the next start.
TEST_F(Replacement, TheNamedWayLeavesOnlyWhatADeathLeavesAndThatGoesAtTheNextStart) {
    allowUnnamedFiles(false);
    writeFile("WAVE.VLX", "1 5 6 ");
    const std::string hidden = ".WAVE.VLX." + std::to_string(getpid()) + ".";
    int handle = createReplacement(path("WAVE.VLX").c_str());
    ASSERT_GE(handle, 0) << fileErrorText();
    std::vector<std::string> underWay = directoryEntries();
    ASSERT_EQ(underWay.size(), 2u);
    EXPECT_EQ(underWay[0].substr(0, hidden.size()), hidden);
    abandonReplacement(handle);
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"WAVE.VLX"});

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int h = createReplacement(path("WAVE.VLX").c_str());
        writeReplacement(h, "1 7 8 ", 6);
        raise(SIGKILL);
        _exit(1);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::vector<std::string> left = directoryEntries();
    ASSERT_EQ(left.size(), 2u) << "the dead run's temporary file";
    EXPECT_EQ(left[0].substr(0, 11 + std::to_string(child).size()),
              ".WAVE.VLX." + std::to_string(child) + ".");
    EXPECT_EQ(removeLeftoverReplacements("."), 1);
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"WAVE.VLX"});
    EXPECT_EQ(readFile("WAVE.VLX"), "1 5 6 ");
}

// The leftovers that earlier versions made (.NAME.EXT.PID.N) go at start, and only those that
// are surely a dead run's own.
class Leftovers : public Replacement {
  protected:
    static pid_t deadProcess() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }
    static void leave(const std::string& name) { writeFile(name, "1 5 "); }
};

TEST_F(Leftovers, OfADeadRunAreRemovedAndNothingElse) {
    const std::string dead = std::to_string(deadProcess());
    const std::string alive = std::to_string(getpid());
    const std::string parent = std::to_string(getppid());
    leave(".BIG.VLX." + dead + ".1");
    leave(".SHOW.VSQ." + dead + ".27");
    leave(".A.VLX." + dead + ".3");
    const std::vector<std::string> plainFiles = {
        ".BIG.VLX." + alive + ".1",   // this run's own
        ".BIG.VLX." + parent + ".1",  // a run still going
        ".BIG.TXT." + dead + ".1",    // not a pattern or a program
        ".big.vlx." + dead + ".1",    // never a name of ours: ours are upper case
        ".BIG.VLX." + dead + ".x",    // no counter
        ".BIG.VLX.1x." + dead,        // no process id
        ".VLX." + dead + ".1",        // no name
        "BIG.VLX." + dead + ".1",     // not hidden
        "WAVE.VLX",
    };
    for (const std::string& name : plainFiles) leave(name);
    std::vector<std::string> kept = plainFiles;
    const std::string link = ".LINK.VLX." + dead + ".1";
    fs::create_symlink("WAVE.VLX", link);
    leave("HARD.VLX");
    const std::string hard = ".HARD.VLX." + dead + ".1";  // a file with another name as well
    fs::create_hard_link("HARD.VLX", hard);
    const std::string subdirectory = ".DIR.VLX." + dead + ".1";
    fs::create_directory(subdirectory);
    kept.insert(kept.end(), {link, "HARD.VLX", hard, subdirectory});
    if (geteuid() == 0) {
        leave(".OTHER.VLX." + dead + ".1");  // somebody else's
        ASSERT_EQ(chown((".OTHER.VLX." + dead + ".1").c_str(), 65534, 65534), 0);
        kept.push_back(".OTHER.VLX." + dead + ".1");
    }
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(removeLeftoverReplacements("."), 3);
    EXPECT_EQ(directoryEntries(), kept);
    EXPECT_EQ(removeLeftoverReplacements(directory.path().c_str()), 0);
}
}  // namespace
