// Host-word extraction: a table of the words the host answers itself.
#include "hostwords.h"

#include <arpa/inet.h>

#include <string_view>
#include <utility>

#include "platform/cmdline.h"
#include "platform/letters.h"

// Zero is the answer for everything refused: empty text, more than five characters, a character
// that is not a digit, or a value above most. A written 0 therefore looks the same as a refusal,
// and the callers here treat both as an error. With most at 512, "017" gives 17 and "513" gives 0.
uint32_t numberUpTo(std::string_view text, uint32_t most) {
    // Five digits reach at most 99999, so the sum below cannot overflow 32 bits.
    if (text.empty() || text.size() > 5) return 0;
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number <= most ? number : 0;
}

namespace {
// DMX output goes to one universe: a second /OLA word is refused.
bool secondDmxWord(HostWords& words, std::string_view word) {
    // A nonzero universe is the only mark that an earlier word was taken. Refusing the second word
    // clears it, so neither word's universe stays.
    if (words.dmxUniverse == 0) return false;
    words.error = std::string(word) + ": DMX output is already asked for; write one /OLA word";
    words.dmxUniverse = 0;
    return true;
}

// /OLA=U, then at most one ",RATE", one ",HOLD" and one "@START", in any order.
void takeDmxPatch(HostWords& words, std::string_view value) {
    std::string word = "/OLA=" + std::string(value);
    if (secondDmxWord(words, word)) return;
    // Without options end is npos and the whole value is the universe. For "3,40@17" end is 1: the
    // universe is 3, the first pass of the loop reads "40" after the comma, and the second reads
    // "17" after the '@' and finds no further mark.
    size_t end = value.find_first_of(",@");
    words.dmxUniverse = static_cast<uint16_t>(numberUpTo(value.substr(0, end), 65535));
    words.dmxFramesPerSecond = dmxDefaultFramesPerSecond;
    words.dmxStartChannel = 1;
    if (words.dmxUniverse == 0) {
        words.error = word + ": the DMX universe must be a number from 1 to 65535, as in /OLA=1";
        return;
    }
    words.dmxHoldLastLook = false;
    bool rateSeen = false, holdSeen = false, startSeen = false;
    while (end != std::string_view::npos) {
        char mark = value[end];
        size_t next = value.find_first_of(",@", end + 1);
        std::string_view text = value.substr(
            end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
        // HOLD and the rate both follow a comma, so HOLD has to be recognised first. After '@' it
        // is no keyword, and numberUpTo refuses it as a start channel.
        bool hold = mark == ',' && sameUpCase(text, "HOLD");
        // The reference picks the flag for this kind of option, so one test catches any repeat:
        // "1,40,30" stops at its second rate.
        bool& seen = hold ? holdSeen : mark == ',' ? rateSeen : startSeen;
        if (seen) {
            words.error = word +
                          ": write /OLA=U, /OLA=U,RATE, /OLA=U@START or /OLA=U,RATE@START, as in "
                          "/OLA=1,40@17, and ,HOLD to end on the last look, as in /OLA=1,HOLD";
            break;
        }
        seen = true;
        if (hold) {
            words.dmxHoldLastLook = true;
        } else if (mark == ',') {
            words.dmxFramesPerSecond =
                static_cast<uint8_t>(numberUpTo(text, dmxMaxFramesPerSecond));
            if (words.dmxFramesPerSecond == 0) {
                words.error = word +
                              ": the DMX frame rate must be a number of frames a second from 1 "
                              "to 44, as in /OLA=1,40";
                break;
            }
        } else {
            words.dmxStartChannel = static_cast<uint16_t>(numberUpTo(text, 512));
            if (words.dmxStartChannel == 0) {
                words.error = word +
                              ": the DMX start address must be a channel from 1 to 512, as in "
                              "/OLA=1@17";
                break;
            }
        }
        end = next;
    }
    // A failing option leaves the loop with the universe still set, so it is cleared here. The
    // error text is shared by all host words, so one left by an earlier word clears it too.
    if (!words.error.empty()) words.dmxUniverse = 0;
}

// /OSC=PORT or /OSC=ADDR:PORT, ADDR a numeric IPv4 address (four decimal numbers of 0 to 255).
void takeOscAddress(HostWords& words, std::string_view value) {
    std::string word = "/OSC=" + std::string(value);
    if (words.oscPort != 0) {  // one OSC port: a second word is refused, not taken over the first
        words.error = word + ": OSC remote control is already asked for; write one /OSC word";
        words.oscPort = 0;
        return;
    }
    size_t colon = value.rfind(':');
    std::string_view address = colon == std::string_view::npos ? "" : value.substr(0, colon);
    std::string_view port = colon == std::string_view::npos ? value : value.substr(colon + 1);
    in_addr parsed;
    // inet_pton needs a terminated string, hence the copy of the view. A colon with nothing before
    // it, as in ":9000", fails here; only a value with no colon may leave the address out.
    bool addressOk = colon == std::string_view::npos ||
                     inet_pton(AF_INET, std::string(address).c_str(), &parsed) == 1;
    uint32_t number = numberUpTo(port, 65535);
    if (!addressOk || number == 0) {
        words.error = word +
                      ": write /OSC=PORT or /OSC=ADDR:PORT, a port from 1 to 65535 and an IPv4 "
                      "address, as in /OSC=9000 or /OSC=192.168.1.20:9000";
        words.oscPort = 0;
        return;
    }
    words.oscAddress = colon == std::string_view::npos ? "127.0.0.1" : std::string(address);
    words.oscPort = static_cast<uint16_t>(number);
}

// The '=' at the end of word is more than spelling: takeWord reads it to choose between matching a
// prefix and matching the whole word.
struct HostWordRow {
    std::string_view word;  // upper case; ends in '=' when a value follows
    void (*take)(HostWords& words, std::string_view value);
};

// The order of rows does not matter, because no word can match two of them: "/OLA" must match in
// full length, and "/WEB=" differs from "/WEBSECRET=" at its '='.
constexpr HostWordRow hostWordTable[] = {
    {"/SIM", [](HostWords& words, std::string_view) { words.simulateOnly = true; }},
    {"/LIST", [](HostWords& words, std::string_view) { words.listPorts = true; }},
    {"/LINK", [](HostWords& words, std::string_view) { words.link = true; }},
    {"/TRACE=",
     [](HostWords& words, std::string_view value) {
         if (value.empty())
             words.error = "/TRACE= needs a file name, as in /TRACE=lamps.trc";
         else
             words.traceFile = std::string(value);
     }},
    {"/OLA",
     [](HostWords& words, std::string_view) {
         if (secondDmxWord(words, "/OLA")) return;
         words.dmxUniverse = 1;
         words.dmxFramesPerSecond = dmxDefaultFramesPerSecond;
         words.dmxStartChannel = 1;
     }},
    {"/OLA=", takeDmxPatch},
    {"/OSC=", takeOscAddress},
    {"/WEB=",
     [](HostWords& words, std::string_view value) {
         if (words.web.port != 0) {  // one page, as one OSC port
             words.error = "/WEB=" + std::string(value) +
                           ": the web page is already asked for; write one /WEB word";
             words.web.port = 0;
             return;
         }
         std::string error;
         // The parser writes to a local string, so an error left by an earlier word is replaced
         // only when this parse fails.
         if (!parseWebListen(value, words.web, error)) words.error = error;
     }},
    {"/WEBSECRET=",
     [](HostWords& words, std::string_view value) {
         if (value.empty())
             words.error =
                 "/WEBSECRET= needs the name of a file holding the secret, as in "
                 "/WEBSECRET=web.key";
         else
             words.webSecretFile = std::string(value);
     }},
};

// True when word is this host word; the value after '=' goes to the row's taker.
bool takeWord(const HostWordRow& row, std::string_view word, HostWords& words) {
    bool hasValue = row.word.back() == '=';
    // The length test also keeps the substr for the value in range. A word that ends right at the
    // '=' passes with an empty value, so the takers must handle that themselves.
    if (hasValue ? word.size() < row.word.size() : word.size() != row.word.size()) return false;
    if (!sameUpCase(word.substr(0, row.word.size()), row.word)) return false;
    row.take(words, word.substr(row.word.size()));
    return true;
}

// Every character code up to 32 separates words, control characters included. The casts to
// unsigned char keep bytes above 127 from turning negative and counting as blanks.
void splitInto(std::string_view argument, std::vector<std::string>& words) {
    size_t i = 0;
    while (i < argument.size()) {
        while (i < argument.size() && static_cast<unsigned char>(argument[i]) <= 32) ++i;
        size_t start = i;
        while (i < argument.size() && static_cast<unsigned char>(argument[i]) > 32) ++i;
        if (i > start) words.emplace_back(argument.substr(start, i - start));
    }
}

// True means recognised, not accepted: a word with a bad value sets words.error and still does not
// reach the program.
bool takeHostWord(std::string_view word, HostWords& words) {
    for (const HostWordRow& row : hostWordTable)
        if (takeWord(row, word, words)) return true;
    return false;
}
}  // namespace

// The views point at string literals in the table, so they stay valid after the return.
std::vector<std::string_view> hostWordNames() {
    std::vector<std::string_view> names;
    for (const HostWordRow& row : hostWordTable) names.push_back(row.word);
    return names;
}

HostWords takeHostWords(const std::vector<std::string>& arguments) {
    HostWords words;
    for (const std::string& argument : arguments) {
        // A whole argument first, so that a quoted trace file name may hold blanks.
        if (takeHostWord(argument, words)) continue;
        // "/SIM /LIST" in one argument matches no row as a whole and is split into two host words.
        // "/TRACE=my file" was already taken whole, blank included.
        std::vector<std::string> split;
        splitInto(argument, split);
        for (const std::string& word : split)
            if (!takeHostWord(word, words)) words.program.push_back(word);
    }
    return words;
}

// The program's words must be set before programWantsHelp is called, since it takes no arguments
// and can only look at what was set.
HostWords takeCommandLine(const std::vector<std::string>& arguments, bool (*programWantsHelp)()) {
    HostWords words = takeHostWords(arguments);
    std::vector<const char*> programWords;
    for (const std::string& word : words.program) programWords.push_back(word.c_str());
    setCommandWords(static_cast<int>(programWords.size()), programWords.data());
    if (programWantsHelp()) {
        // Starting from a fresh HostWords drops every host option and any error, so a mistyped
        // host word does not come back with a request for help. Moving the vector hands over its
        // storage, so the pointers collected above still point at the same strings.
        HostWords helpOnly;
        helpOnly.program = std::move(words.program);
        helpOnly.helpOnly = true;
        return helpOnly;
    }
    return words;
}
