// The manual pages against the program: they render without warnings, vlxi(1) names every word
// of the help text and of the host's own word table, the two pages name each other, and what
// EXIT STATUS says of an unusable terminal is what the program does. The remote command table
// against what names its rows: every OSC address the README and vlxi(1) give, every command the
// page sends, and each row's OSC address in both documents; the page's own list of the commands
// that act anywhere agrees with the table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/hostwords.h"
#include "platform/remote/osc_address_space.h"
#include "platform/remote/remote_commands.h"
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

// Every "/vlxi/..." address a text names, in order (an install path such as share/vlxi/ is none).
std::vector<std::string> oscAddressesIn(const std::string& text) {
    std::vector<std::string> addresses;
    std::regex address("(^|[^A-Za-z0-9_./-])(/vlxi/[A-Za-z0-9/+]*[A-Za-z0-9+])");
    for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it)
        addresses.push_back((*it)[2]);
    return addresses;
}

// The feedback's paths, each kind's (Link's is sent once Link was on).
std::vector<std::string> feedbackPaths() {
    OscFeedback state;
    state.show.status.linkUsed = true;
    state.show.status.listenUsed = true;  // listening's likewise
    std::vector<std::string> paths;
    for (OscFeedbackKind kind : oscFeedbackKinds)
        paths.emplace_back(oscFeedbackMessage(kind, state).path);
    return paths;
}

std::string lowerCase(std::string_view word) {
    std::string low(word);
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low;
}

// Whether a document's address is a row's: as the row writes it ("/vlxi/slot/N", a placeholder
// in either case, as the manual page writes "/vlxi/key/name"), or, for a row with a placeholder,
// an example in its place ("/vlxi/slot/3", "/vlxi/key/PgUp", even "/vlxi/slot/03" as what not
// to send).
bool isRowAddress(std::string_view row, const std::string& address) {
    if (address == row) return true;
    size_t slash = row.rfind('/');
    std::string_view mark = row.substr(slash + 1);
    if (mark != "N" && mark != "NAME") return false;
    return address.size() > slash + 1 && address.starts_with(row.substr(0, slash + 1));
}

// An address a document names is a remote command's row, a session address or a feedback path.
bool isKnownOscAddress(const std::string& address) {
    for (int i = 0; i < remoteCommandCount; ++i)
        if (!remoteCommands[i].oscAddress.empty() &&
            isRowAddress(remoteCommands[i].oscAddress, address))
            return true;
    for (std::string_view session : oscSessionAddresses)
        if (session == address) return true;
    for (const std::string& path : feedbackPaths())
        if (path == address) return true;
    return false;
}

// A row's address in a document as the row writes it ("/vlxi/slot/N"), a placeholder in either
// case.
bool documents(const std::string& text, std::string_view address) {
    bool placeholder = address.ends_with("/N") || address.ends_with("/NAME");
    for (const std::string& named : oscAddressesIn(text))
        if (named == address || (placeholder && lowerCase(named) == lowerCase(address)))
            return true;
    return false;
}

TEST(RemoteCommandTable, HoldsEveryOscAddressTheReadmeAndTheManualName) {
    const std::string readme = fileText(std::string(VLXI_SOURCE_DIR) + "/README.md");
    const std::string manual = rendered(vlxiPage);
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    for (const auto& [name, text] :
         {std::pair{"README.md", readme}, std::pair{"vlxi(1)", manual}}) {
        std::vector<std::string> addresses = oscAddressesIn(text);
        EXPECT_GE(addresses.size(), 20u) << name;
        for (const std::string& address : addresses)
            EXPECT_TRUE(isKnownOscAddress(address))
                << name << " names " << address << ", which is no row of the command table";
        for (int i = 0; i < remoteCommandCount; ++i) {
            std::string_view address = remoteCommands[i].oscAddress;
            if (address.empty()) continue;
            EXPECT_TRUE(documents(text, address)) << address << " is not in " << name;
        }
        for (const std::string& path : feedbackPaths())
            EXPECT_TRUE(documents(text, path)) << path << " is not in " << name;
    }
}

// What the page sends: the data-command of its buttons, and the commands its script sends or
// gives the buttons it makes; a text followed by "+" gets its number or key name there ("1").
TEST(RemoteCommandTable, HoldsEveryCommandThePageSends) {
    const std::string web = std::string(VLXI_SOURCE_DIR) + "/platform/host/remote/web/";
    const std::string page = fileText(web + "index.html"), script = fileText(web + "app.js");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(script.empty());
    std::vector<std::string> commands;
    std::regex control(R"re(data-command="([^"]*)")re");
    for (std::sregex_iterator it(page.begin(), page.end(), control), end; it != end; ++it)
        commands.push_back((*it)[1]);
    std::regex sent(R"re((?:send\(|button\([^,;]*,[^,;]*,\s*)"([^"]*)"(\s*\+)?)re");
    for (std::sregex_iterator it(script.begin(), script.end(), sent), end; it != end; ++it)
        commands.push_back((*it)[1].str() + ((*it)[2].matched ? "1" : ""));
    EXPECT_GE(commands.size(), 10u);
    for (const std::string& command : commands) {
        int number = noNumber;
        std::string_view keyName;
        const RemoteCommand* row = remoteCommandOfPage(command, number, keyName);
        ASSERT_NE(row, nullptr) << "the page sends \"" << command
                                << "\", which is no row of the command table";
        RemoteCodes codes;
        RemoteOutcome outcome = row->argument == RemoteArgument::keyName
                                    ? keyNameCodes(keyName, codes)
                                    : commandCodes(row->name, number, codes);
        EXPECT_EQ(outcome, RemoteOutcome::posted) << command;
    }
}

// The page tells which of its presses the show may refuse (those that act only in the main loop)
// by the start of the command: the same rows as the table's own column.
TEST(RemoteCommandTable, ThePageKnowsWhichCommandsActAnywhere) {
    const std::string script =
        fileText(std::string(VLXI_SOURCE_DIR) + "/platform/host/remote/web/app.js");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(script, match, std::regex(R"re(/\^\(([^)]*)\)/\.test\(command\))re")))
        << "the page's test of the commands that act anywhere";
    std::vector<std::string> starts;
    std::stringstream alternatives(match[1].str());
    for (std::string start; std::getline(alternatives, start, '|');) starts.push_back(start);
    int rows = 0;
    for (int i = 0; i < remoteCommandCount; ++i) {
        std::string control(remoteCommands[i].pageControl);
        if (control.empty()) continue;
        ++rows;
        bool pageSaysAnywhere = false;
        for (const std::string& start : starts)
            pageSaysAnywhere = pageSaysAnywhere || control.starts_with(start);
        EXPECT_EQ(pageSaysAnywhere, remoteCommands[i].anywhere) << control;
    }
    EXPECT_GE(rows, 10);
}

// The README's word table has a row for every host word, as the manual has.
TEST(Readme, NamesEveryHostWordInItsWordTable) {
    std::ifstream file(std::string(VLXI_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << file.rdbuf();
    std::string readme = text.str();
    size_t table = readme.find("| word | meaning |");
    ASSERT_NE(table, std::string::npos);
    std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
    for (std::string_view word : hostWordNames())
        EXPECT_NE(rows.find("`" + std::string(word)), std::string::npos)
            << word << " has no row in the README's word table";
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
