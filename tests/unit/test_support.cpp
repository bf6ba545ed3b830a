// Scratch directory for tests that touch files.
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

ScratchDirectory::ScratchDirectory() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/vlxi-test-XXXXXX";
    char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("cannot make a scratch directory");
    path_ = made;
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // Step out before deleting; the error_code overloads keep a failure from throwing out of the
    // destructor.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}
