// Plays the demo show of an installed vlxi the way a new user starts it: the show copied from
// ROOT/usr/share/vlxi/examples into a directory of one's own, ROOT/usr/bin/vlxi started there in
// an 80 x 25 pseudo-terminal (the terminal tests' harness), its screen read back, then Alt+Q.
//
//   vlxi_installed_show ROOT VERSION
//
// tests/install/package_test.sh runs it on the package installed into a scratch root. It prints
// the screen, and ends with 1 and the reason when the installed program does not play the show.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/harness.h"

namespace {
namespace fs = std::filesystem;

// The slots a program file fills, read by the file's own rules (a count, then a slot number and
// a pattern name for each entry, lines ended by CR LF or LF), apart from the program's reader.
std::vector<std::pair<int, std::string>> listedSlots(const fs::path& program) {
    std::ifstream file(program, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::vector<std::pair<int, std::string>> slots;
    int count = lines.empty() ? 0 : std::stoi(lines[0]);
    for (int entry = 0; entry < count && 2 + 2 * entry < static_cast<int>(lines.size()); ++entry)
        slots.emplace_back(std::stoi(lines[1 + 2 * entry]), lines[2 + 2 * entry]);
    return slots;
}

int fail(const VlxiTerminal& terminal, const std::string& why) {
    std::printf("%s\n%s", why.c_str(), terminal.screenDump().c_str());
    return 1;
}

std::string mirror(const VlxiTerminal& terminal) {
    return terminal.text(61, 3, 17);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vlxi_installed_show ROOT VERSION\n");
        return 2;
    }
    const fs::path root = argv[1];
    const std::string version = argv[2];
    const fs::path show = root / "usr/share/vlxi/examples";

    VlxiTerminal terminal;
    std::error_code error;
    for (fs::directory_iterator entry(show, error); !error && entry != fs::directory_iterator();
         entry.increment(error))
        fs::copy_file(entry->path(), fs::path(terminal.directory()) / entry->path().filename(),
                      error);
    if (error) return fail(terminal, "cannot copy the installed show from " + show.string());
    auto slots = listedSlots(fs::path(terminal.directory()) / "DEFAULT.VSQ");
    if (slots.empty()) return fail(terminal, "the installed DEFAULT.VSQ lists no slot");

    terminal.startProgram((root / "usr/bin/vlxi").string(), {"/SIM"});
    if (!terminal.waitForText(70, 25, "Alt-Q Quit"))
        return fail(terminal, "the installed vlxi shows no main menu");
    if (terminal.trimmedRow(1).find("VLX Interface r" + version) == std::string::npos)
        return fail(terminal, "the title is not that of version " + version);
    // Every slot of the show listed under its name.
    for (const auto& [slot, name] : slots) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d:", slot);
        if (!terminal.waitFor([&] {
                return terminal.text(1, slot + 2, 3 + static_cast<int>(name.size())) ==
                       label + name;
            }))
            return fail(terminal, "slot " + std::to_string(slot) + " is not \"" + name + "\"");
    }
    std::string before = mirror(terminal);
    if (!terminal.waitFor([&] { return mirror(terminal) != before; }))
        return fail(terminal, "the lamps in the Status panel do not move");
    std::string screen = terminal.screenDump();

    terminal.send(keys::alt('q'));
    auto status = terminal.waitForExit();
    if (!status || !status->exited || status->code != 0)
        return fail(terminal, "Alt+Q does not end the installed vlxi with exit code 0");
    std::printf("%s", screen.c_str());
    return 0;
}
