// The trace writer: the thread that drains the trace ring into a file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/device/trace.h"
#include "platform/host/output/trace_writer.h"

namespace {
// Reads unformatted bytes, so whitespace values survive; a file that cannot be opened gives an
// empty vector.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory of its own, removed with what is in it.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string; if it fails, the
        // path stays empty.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vlxi-trace-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class Trace : public ::testing::Test {
  protected:
    // Runs before the directory member is destroyed, so a trace left open by a failed ASSERT is
    // closed before its file is removed.
    void TearDown() override { closeTrace(); }
    ScratchDirectory directory;
};

TEST_F(Trace, RecordsEveryByteInOrderAndReplacesAnOldFile) {
    std::string path = directory.path() + "/run.trace";
    // The temporary stream closes at the end of this statement, so the old text is in the file
    // before openTrace runs.
    std::ofstream(path) << "an older, longer file that must not survive";
    std::string reason;
    ASSERT_TRUE(openTrace(path, &reason)) << reason;
    std::vector<uint8_t> bytes;
    // % and / bind tighter than ^: i = 7 gives 3 ^ 1 = 2. The i / 5 term keeps the sequence from
    // simply repeating every four bytes.
    for (uint32_t i = 0; i < 300000; ++i) bytes.push_back(static_cast<uint8_t>(i % 4 ^ i / 5));
    for (uint8_t byte : bytes) traceByte(byte);
    TraceResult result = closeTrace();
    EXPECT_EQ(result.written, bytes.size());
    EXPECT_EQ(result.dropped, 0u);  // the ring holds more than was written
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_FALSE(traceOpen());
}

TEST_F(Trace, EveryByteIsWrittenOrCountedAsDropped) {
    std::string path = directory.path() + "/flood.trace";
    ASSERT_TRUE(openTrace(path, nullptr));
    constexpr uint64_t total = 3 * traceRingBytes;  // more than the ring, as fast as possible
    for (uint64_t i = 0; i < total; ++i) traceByte(static_cast<uint8_t>(i));
    // How many bytes drop depends on thread timing, so only the sum is fixed.
    TraceResult result = closeTrace();
    EXPECT_EQ(result.written + result.dropped, total);
    EXPECT_EQ(fileBytes(path).size(), result.written);
}

TEST_F(Trace, AFileThatCannotBeCreatedIsRefusedWithTheReason) {
    std::string reason;
    EXPECT_FALSE(openTrace(directory.path() + "/no/such/dir/x.trace", &reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
    EXPECT_FALSE(traceOpen());
}

TEST_F(Trace, AFailingWriteIsReportedAtClose) {
    // On Linux this device opens normally and fails each write with ENOSPC, so the error can only
    // appear after openTrace has succeeded.
    ASSERT_TRUE(openTrace("/dev/full", nullptr));
    for (int i = 0; i < 10; ++i) traceByte(3);
    TraceResult result = closeTrace();
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(result.written, 0u);
    // Bytes whose write failed are counted as lost, not as written.
    EXPECT_EQ(result.lost, 10u);
}
}  // namespace
