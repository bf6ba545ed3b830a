// Shared set-up of the file command tests: a fresh machine in a scratch directory, files as
// strings, and a recorder of the messages the commands hold on the message line.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/live_modes.h"
#include "console/main_loop.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "test_support.h"

namespace files {

constexpr uint8_t escape = 27;

inline void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::optional<std::string> readFile(const std::string& name) {
    if (!std::filesystem::is_regular_file(name)) return std::nullopt;
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in the current directory, hidden ones included, sorted.
inline std::vector<std::string> directoryEntries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string messageLine() {
    std::string text = screenText(1, 24, 80);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

inline void setPattern(uint8_t slot, const char* name, const std::vector<PatternStep>& steps) {
    PatternSlot& s = slotTable[slot];
    s.name = name;
    s.count = static_cast<uint8_t>(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) s.steps[i + 1] = steps[i];
}

inline std::vector<PatternStep> patternOf(uint8_t slot) {
    const PatternSlot& s = slotTable[slot];
    return std::vector<PatternStep>(s.steps + 1, s.steps + 1 + s.count);
}

// Every time the system waits for a key with none typed, notes the message line and types the
// answer (Esc by default: a key of waitForKey).
struct HeldMessages {
    std::vector<std::string> texts;
    explicit HeldMessages(uint8_t answer = escape) {
        setIdleHook([this, answer] {
            texts.push_back(messageLine());
            typeKey(answer);
        });
    }
    ~HeldMessages() { setIdleHook(nullptr); }
};

// Writes beyond `bytes` fail with EFBIG, for root as for anyone; SIGXFSZ ignored meanwhile.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }

  private:
    rlimit previous_;
    void (*previousSignal_)(int);
};

}  // namespace files
