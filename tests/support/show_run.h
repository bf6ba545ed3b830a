// Runs for the show-readiness tests: vlxi started through a small shell step that notes its
// process id and sends its standard error (where a sanitizer reports) to a file, optionally as
// another user or under a resource limit; the demo show copied in; the file formats checked by
// their own rules, apart from the program's readers.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace showrun {
namespace fs = std::filesystem;

inline const char* const pidFile = "vlxi.pid";
inline const char* const stderrFile = "stderr.log";
inline const std::string mainMenuRow =
    "Edit   Rename   Delete   Open   Save   Open VSQ  Save VSQ            Alt-Q Quit";
inline const std::string editorMenuStart = "Edit Pattern";

inline fs::path examples() {
    return fs::path(VLXI_SOURCE_DIR) / "examples";
}

// The demo show's files into directory (the tracked files are never run on directly).
inline void copyDemoShow(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(examples()))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), directory / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
}

// Starts vlxi with words in the terminal's directory, or in its subdirectory workDirectory.
// The process id goes to vlxi.pid and standard error to stderr.log, both in the terminal's
// directory; prefix runs first and execs the shell (setpriv, prlimit ...).
inline void startLogged(VlxiTerminal& terminal, const std::vector<std::string>& words,
                        const std::vector<std::string>& prefix = {},
                        const std::string& workDirectory = "") {
    std::string script = std::string("echo $$ > ") + pidFile + "; ";
    std::string back;
    if (!workDirectory.empty()) {
        script += "cd '" + workDirectory + "' || exit 126; ";
        back = "../";
    }
    script += "exec \"$0\" \"$@\" 2>" + back + stderrFile;
    std::vector<std::string> shell = {"-c", script, VLXI_BINARY};
    shell.insert(shell.end(), words.begin(), words.end());
    if (prefix.empty()) {
        terminal.startProgram("/bin/sh", shell);
        return;
    }
    std::vector<std::string> all(prefix.begin() + 1, prefix.end());
    all.push_back("/bin/sh");
    all.insert(all.end(), shell.begin(), shell.end());
    terminal.startProgram(prefix.front(), all);
}

inline bool mainMenuShown(const VlxiTerminal& terminal) {
    return terminal.trimmedRow(25) == mainMenuRow;
}

inline std::optional<pid_t> childPid(VlxiTerminal& terminal) {
    std::optional<std::string> text;
    terminal.waitFor([&] {
        text = terminal.readFile(pidFile);
        return text && !text->empty() && text->back() == '\n';
    });
    if (!text || text->empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(*text));
}

inline std::string childStderr(const VlxiTerminal& terminal) {
    return terminal.readFile(stderrFile).value_or("(no stderr.log)");
}

// The lamp mirror, row 3: the left group then the right group, as glyph codes.
inline std::string mirror(const VlxiTerminal& terminal) {
    return terminal.text(61, 3, 8) + terminal.text(70, 3, 8);
}

// The mirror shows n different lamp pictures in a row: the tick thread plays on.
inline bool mirrorKeepsMoving(VlxiTerminal& terminal, int changes = 3) {
    std::string last = mirror(terminal);
    for (int seen = 0; seen < changes; ++seen) {
        if (!terminal.waitFor([&] { return mirror(terminal) != last; }, std::chrono::seconds(5)))
            return false;
        last = mirror(terminal);
    }
    return true;
}

// A number of a written file: shortest decimal, 0 to 255.
inline bool byteNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= 255;
}

// Empty when bytes are a pattern file as the program writes it: numbers each followed by one
// space, the count first, then count * 2 lamp bytes, nothing else; otherwise what is wrong.
inline std::string vlxProblem(std::string_view bytes) {
    std::vector<int> numbers;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t space = bytes.find(' ', at);
        if (space == std::string_view::npos) return "no space after the last number";
        int value = 0;
        if (!byteNumber(bytes.substr(at, space - at), value))
            return "not a byte number: '" + std::string(bytes.substr(at, space - at)) + "'";
        numbers.push_back(value);
        at = space + 1;
    }
    if (numbers.empty()) return "empty file";
    size_t expected = static_cast<size_t>(numbers[0]) * 2 + 1;
    if (numbers.size() != expected)
        return std::to_string(numbers.size()) + " numbers for a count of " +
               std::to_string(numbers[0]);
    return "";
}

struct ProgramEntry {
    int slot;
    std::string name;
};

// Empty when bytes are a program file as the program writes it (CR LF lines: "n ", then for
// each entry the slot 1 to 18 in rising order and a name of 1 to 8 characters); the entries go
// to entries.
inline std::string vsqProblem(std::string_view bytes,
                              std::vector<ProgramEntry>* entries = nullptr) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string_view::npos) return "a line without CR LF at the end";
        std::string_view line = bytes.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string_view::npos) return "a lone CR or LF";
        lines.push_back(line);
        at = end + 2;
    }
    if (lines.empty() || lines[0].size() < 2 || lines[0].back() != ' ') return "no count line";
    int count = 0;
    if (!byteNumber(lines[0].substr(0, lines[0].size() - 1), count)) return "bad count";
    if (lines.size() != static_cast<size_t>(count) * 2 + 1)
        return std::to_string(lines.size()) + " lines for " + std::to_string(count) + " entries";
    int previous = 0;
    for (int k = 0; k < count; ++k) {
        int slot = 0;
        std::string_view name = lines[2 + 2 * k];
        if (!byteNumber(lines[1 + 2 * k], slot) || slot <= previous || slot > 18)
            return "bad slot line '" + std::string(lines[1 + 2 * k]) + "'";
        if (name.empty() || name.size() > 8 || name.find(' ') != std::string_view::npos)
            return "bad name line '" + std::string(name) + "'";
        previous = slot;
        if (entries) entries->push_back({slot, std::string(name)});
    }
    return "";
}

inline std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}
}  // namespace showrun
