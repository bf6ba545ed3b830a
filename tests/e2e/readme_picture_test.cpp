// The picture of the screen at the top of the README: captured from the running program on the
// demo show, and checked against the README, so that the picture stays the program's own.
//
// With VLXI_SCREEN_CAPTURE=FILE the capture is written to FILE and not compared
// (scripts/screen-capture.sh runs it that way to make a new picture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"
#include "tests/support/harness.h"
#include "tests/support/show_run.h"

namespace {
using namespace std::chrono_literals;

bool isMirrorCell(int column, int row) {
    return row == 3 && ((column >= 61 && column <= 68) || (column >= 70 && column <= 77));
}

void appendUtf8(std::string& text, uint32_t c) {
    char bytes[4];
    text.append(bytes, static_cast<size_t>(encodeUtf8(static_cast<char32_t>(c), bytes)));
}

// The screen as UTF-8 lines without trailing blanks; the lamp mirror, which moves, as '?' when
// masked.
std::vector<std::string> screenLines(const VlxiTerminal& terminal, bool maskMirror) {
    std::vector<std::string> lines;
    for (int row = 1; row <= 25; ++row) {
        std::string line;
        for (int column = 1; column <= 80; ++column) {
            uint32_t c = terminal.cellChar(column, row);
            appendUtf8(line, maskMirror && isMirrorCell(column, row) ? '?' : c);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

// The same, from the README's picture (the first "```text" block).
std::vector<std::string> readmePicture(bool maskMirror) {
    std::ifstream readme(std::string(VLXI_SOURCE_DIR) + "/README.md");
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (!inside) {
            inside = line == "```text";
            continue;
        }
        if (line == "```") break;
        lines.push_back(line);
    }
    if (!maskMirror) return lines;
    // Mask by cell: decode the third row's characters and replace the mirror cells.
    if (lines.size() >= 3) {
        std::string masked;
        int column = 1;
        const std::string& row = lines[2];
        for (size_t at = 0; at < row.size(); ++column) {
            size_t length = 1;
            unsigned char lead = static_cast<unsigned char>(row[at]);
            if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            masked += isMirrorCell(column, 3) ? std::string("?") : row.substr(at, length);
            at += length;
        }
        lines[2] = masked;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(ReadmePicture, IsTheDemoShowAsTheProgramDrawsIt) {
    VlxiTerminal terminal;
    showrun::copyDemoShow(terminal.directory());
    ASSERT_TRUE(startVlxi(terminal)) << terminal.screenDump();
    // The program read: every name listed, slot 1 playing and in the pattern view.
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.text(4, 9, 4) == "meet" && terminal.text(40, 3, 5) == "chase" &&
               terminal.text(36, 8, 3) == "  1";
    })) << terminal.screenDump();
    // Settled: two looks a moment apart agree (the mirror aside).
    ASSERT_TRUE(terminal.waitFor([&] {
        auto now = screenLines(terminal, true);
        terminal.pump(200ms);
        return now == screenLines(terminal, true);
    }));
    std::vector<std::string> picture = screenLines(terminal, false);
    std::vector<std::string> settled = screenLines(terminal, true);
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);

    if (const char* file = std::getenv("VLXI_SCREEN_CAPTURE"); file && *file) {
        std::ofstream out(file, std::ios::binary);
        out << joined(picture);
        ASSERT_TRUE(out.good()) << "cannot write " << file;
        return;
    }
    EXPECT_EQ(joined(readmePicture(true)), joined(settled))
        << "the README's picture is not the screen any more: make a new one with "
           "scripts/screen-capture.sh --update-readme";
}
}  // namespace
