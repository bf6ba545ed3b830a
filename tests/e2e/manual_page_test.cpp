// The manual pages against the program: they render without warnings, vlxi(1) names every word
// of the help text and of the host's own word table, the two pages name each other, and what
// EXIT STATUS says of an unusable terminal is what the program does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/hostwords.h"
#include "tests/support/harness.h"

namespace {
const std::string vlxiPage = std::string(VLXI_SOURCE_DIR) + "/doc/vlxi.1";
const std::string tracePage = std::string(VLXI_SOURCE_DIR) + "/doc/vlxi-trace.1";

// What a shell command writes on standard output.
std::string outputOf(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// The page as man shows it, in ASCII, on lines too long to be broken or hyphenated.
std::string rendered(const std::string& page) {
    return outputOf("LC_ALL=C MANWIDTH=1000 man -l '" + page + "' 2>/dev/null");
}

// One section, from its heading to the next heading (a line that is not indented).
std::string section(const std::string& text, const std::string& heading) {
    size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    size_t end = start + heading.size() + 1;
    while ((end = text.find('\n', end + 1)) != std::string::npos)
        if (end + 1 < text.size() && text[end + 1] != ' ' && text[end + 1] != '\n') break;
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ManualPages, RenderWithoutWarningsInEveryLocale) {
    for (const std::string& page : {vlxiPage, tracePage}) {
        std::string source = fileText(page);
        ASSERT_FALSE(source.empty()) << page;
        for (size_t i = 0; i < source.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(source[i]);
            ASSERT_TRUE(c >= ' ' || c == '\n')
                << page << ": a control character " << int{c} << " at byte " << i;
        }
        for (const char* locale : {"C.UTF-8", "C"}) {
            std::string warnings =
                outputOf(std::string("LC_ALL=") + locale + " MANWIDTH=80 man --warnings -l '" +
                         page + "' 2>&1 >/dev/null");
            EXPECT_EQ(warnings, "") << page << " in " << locale;
        }
        // mandoc, the other formatter Debian ships, reads the page alike (its date too).
        EXPECT_EQ(outputOf("mandoc -W warning -T utf8 '" + page + "' 2>&1 >/dev/null; echo $?"),
                  "0\n")
            << page;
        EXPECT_NE(rendered(page).find("NAME"), std::string::npos) << "man shows nothing";
    }
}

TEST(ManualPages, NameEveryHostWord) {
    std::string page = rendered(vlxiPage);
    std::vector<std::string_view> words = hostWordNames();
    ASSERT_FALSE(words.empty());
    words.push_back("--help");
    words.push_back("--version");
    for (std::string_view word : words)
        EXPECT_NE(page.find(std::string(word)), std::string::npos) << word << " is not in vlxi(1)";
}

TEST(ManualPages, NameEveryWordOfTheHelpText) {
    std::string help = outputOf(std::string("'") + VLXI_BINARY + "' '/?'");
    ASSERT_NE(help.find("Syntax:"), std::string::npos) << help;
    std::string page = rendered(vlxiPage);
    int words = 0;
    for (size_t at = help.find('/'); at != std::string::npos; at = help.find('/', at + 1)) {
        size_t end = help.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?=$", at + 1);
        std::string word = help.substr(at, end - at);
        if (word.size() < 2) continue;
        ++words;
        EXPECT_NE(page.find(word), std::string::npos) << word << " is not in vlxi(1)";
    }
    EXPECT_GE(words, 5) << help;
}

TEST(ManualPages, NameEachOther) {
    EXPECT_NE(section(rendered(vlxiPage), "SEE ALSO").find("vlxi-trace(1)"), std::string::npos);
    EXPECT_NE(section(rendered(tracePage), "SEE ALSO").find("vlxi(1)"), std::string::npos);
}

// Every page that SEE ALSO names is one that this machine has, apart from the two pages here.
TEST(ManualPages, SeeAlsoNamesOnlyPagesThatExist) {
    for (const std::string& page : {vlxiPage, tracePage}) {
        std::string seeAlso = section(rendered(page), "SEE ALSO");
        ASSERT_NE(seeAlso, "") << page;
        std::regex reference("([A-Za-z0-9_.-]+)\\(([1-9])\\)");
        int named = 0;
        for (std::sregex_iterator it(seeAlso.begin(), seeAlso.end(), reference), end; it != end;
             ++it) {
            std::string name = (*it)[1], number = (*it)[2];
            ++named;
            if (name == "vlxi" || name == "vlxi-trace") continue;
            EXPECT_NE(outputOf("man -w " + number + " '" + name + "' 2>/dev/null"), "")
                << page << " names " << name << "(" << number << "), which has no manual page";
        }
        EXPECT_GE(named, 1) << seeAlso;
    }
}

TEST(ManualPages, SayWhatAnUnusableTerminalEndsWith) {
    std::string exitStatus = section(rendered(vlxiPage), "EXIT STATUS");
    size_t one = exitStatus.find("\n       1 ");
    ASSERT_NE(one, std::string::npos) << exitStatus;
    EXPECT_NE(exitStatus.find("terminal is unusable", one), std::string::npos) << exitStatus;

    // A terminal that cannot place the cursor.
    VlxiTerminal terminal;
    terminal.setEnvironment("TERM", "dumb");
    terminal.start({"/SIM"});
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(terminal.output().find("vlxi: cannot use the terminal: TERM=dumb"), std::string::npos)
        << terminal.output();
}
}  // namespace
