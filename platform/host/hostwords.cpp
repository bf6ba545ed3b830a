// Host-word extraction: a table of the words the host answers itself.
#include "hostwords.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include <cctype>

#include <string_view>
#include <utility>

#include "platform/cmdline.h"
#include "platform/letters.h"

namespace {
// DMX output goes to one universe: a second /OLA word is refused.
bool secondDmxWord(HostWords& words, std::string_view word) {
    // A nonzero universe is the mark that an earlier /OLA word was taken. Setting it back to 0 on
    // a repeat switches DMX off altogether, so neither word wins.
    if (words.dmxUniverse == 0) return false;
    words.error = std::string(word) + ": DMX output is already asked for; write one /OLA word";
    words.dmxUniverse = 0;
    return true;
}

// /OLA=U, then at most one ",RATE", one ",HOLD" and one "@START", in any order.
void takeDmxPatch(HostWords& words, std::string_view value) {
    // The taker is handed only what follows '=', so the word is put together again here for the
    // messages.
    std::string word = "/OLA=" + std::string(value);
    if (secondDmxWord(words, word)) return;
    // Without a ',' or '@' this is npos, and the substr below then takes the whole value as the
    // universe.
    size_t end = value.find_first_of(",@");
    words.dmxUniverse = static_cast<uint16_t>(numberUpTo(value.substr(0, end), 65535));
    // The defaults go in before the parts are read, so a part left out keeps its default: "/OLA=3"
    // sends from channel 1 at the default rate.
    words.dmxFramesPerSecond = dmxDefaultFramesPerSecond;
    words.dmxStartChannel = 1;
    // 0 stands for a universe that could not be used, and also for no DMX output, so nothing needs
    // resetting before this return.
    if (words.dmxUniverse == 0) {
        words.error = word + ": the DMX universe must be a number from 1 to 65535, as in /OLA=1";
        return;
    }
    words.dmxHoldLastLook = false;
    bool rateSeen = false, holdSeen = false, startSeen = false;
    // Here end is the place of a mark, and the part runs up to the next one. With "1,40@17" the
    // first pass has end 1 and next 4 and reads "40" as the rate; the second has end 4 and next
    // npos and reads "17" as the start channel.
    while (end != std::string_view::npos) {
        char mark = value[end];
        size_t next = value.find_first_of(",@", end + 1);
        std::string_view text = value.substr(
            end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
        // HOLD counts only after a comma. After '@' the same text is read as a start channel.
        bool hold = mark == ',' && sameUpCase(text, "HOLD");
        // Picks the flag for this kind of part, so one test below catches a repeat of each: in
        // "1,40,30" the second comma part is a rate again and is refused.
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
            // The bound also keeps the number within the uint8_t; a maximum above 255 would need a
            // wider field.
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
    // The breaks above leave the parsed universe in place, and this clears it. The error field is
    // shared by all host words, so a message left by an earlier word also turns DMX off here.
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
    // The last colon divides address from port; with no colon the whole value is the port. ":9000"
    // has a colon but an empty address, which inet_pton refuses.
    size_t colon = value.rfind(':');
    std::string_view address = colon == std::string_view::npos ? "" : value.substr(0, colon);
    std::string_view port = colon == std::string_view::npos ? value : value.substr(colon + 1);
    // Only the success of the parse matters. The bytes are dropped and the address is kept as
    // text.
    in_addr parsed;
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
    // A port alone listens on the loopback only; to be reached from other machines an address must
    // be written out.
    words.oscAddress = colon == std::string_view::npos ? "127.0.0.1" : std::string(address);
    words.oscPort = static_cast<uint16_t>(number);
}

// /LATENCY=MS: a whole number of milliseconds from -200 to 500.
void takeLatency(HostWords& words, std::string_view value) {
    // The sign is taken off first because each side has its own bound: "-40" is read as "40"
    // against 200, while "40" is held against 500.
    bool negative = !value.empty() && value[0] == '-';
    std::string_view digits = negative ? value.substr(1) : value;
    uint32_t number = numberUpTo(digits, negative ? 200 : 500);
    // 0 is a valid latency, so a result of 0 is a refusal only if the text is not exactly "0".
    // That lets "-0" through as 0 but refuses "00". After a refusal latencyMs keeps its earlier
    // value.
    if (number == 0 && digits != "0") {
        words.error = "/LATENCY=" + std::string(value) +
                      ": the latency must be a number of milliseconds from -200 to 500, as in "
                      "/LATENCY=40";
        return;
    }
    words.latencyMs = negative ? -static_cast<int>(number) : static_cast<int>(number);
}

// One host word: how it is recognised, what it sets and how the help shows it. The takers are
// plain function pointers, so a lambda in the table cannot capture anything; all it learns comes
// through its two parameters.
struct HostWordRow {
    std::string_view word;  // upper case; ends in '=' when a value follows
    // value is empty for a word without '='. It is a view into the caller's argument, so a taker
    // that keeps it must copy it into a string.
    void (*take)(HostWords& words, std::string_view value);
    std::string_view usage;  // the word as --help shows it, with its value's form
    std::string_view does;   // what it does, for --help
};

// A word and its '=' form are separate rows and cannot hide each other, as takeWord wants the
// exact length for the one and the '=' for the other. The order of the rows therefore matters only
// for the help text and hostWordNames.
constexpr HostWordRow hostWordTable[] = {
    {"/SIM", [](HostWords& words, std::string_view) { words.simulateOnly = true; }, "/SIM",
     "play on the simulated lamp chain, never touching hardware"},
    {"/LIST", [](HostWords& words, std::string_view) { words.listPorts = true; }, "/LIST",
     "list the parallel ports found, with their addresses, and end"},
    {"/LINK", [](HostWords& words, std::string_view) { words.link = true; }, "/LINK",
     "follow the Ableton Link session from the start: the steps land on its beats"},
    {"/LINK=",
     [](HostWords& words, std::string_view value) {
         // LEAD, SYNC and HOLD, one or more, separated by commas.
         bool lead = false;
         // 0 leaves start and stop alone, 1 is SYNC (dark when stopped), 2 is HOLD (the last step
         // stays lit).
         int stop = 0;
         // at may equal the size, so that an empty last piece is looked at too: "LEAD," has its
         // comma at 4, goes on with at 5 and refuses the empty piece. A bare "/LINK=" is refused
         // the same way.
         for (size_t at = 0; at <= value.size();) {
             size_t comma = value.find(',', at);
             std::string_view word = value.substr(
                 at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
             if (sameUpCase(word, "LEAD")) {
                 lead = true;
             } else if (sameUpCase(word, "SYNC")) {
                 // The larger value stays, so "HOLD,SYNC" means the same as "SYNC,HOLD": 2.
                 stop = std::max(stop, 1);
             } else if (sameUpCase(word, "HOLD")) {
                 stop = 2;
             } else {
                 words.error =
                     "/LINK= takes LEAD, SYNC or HOLD, as in /LINK=LEAD,SYNC (LEAD: vlxi's tempo "
                     "for the session; SYNC: its start and stop, the lamps dark when stopped; "
                     "HOLD: the same, the lamps holding)";
                 return;
             }
             if (comma == std::string_view::npos) break;
             at = comma + 1;
         }
         // Set only once every piece has been accepted; a bad piece returns above with the link
         // settings untouched. Plain /LINK sets just the first of these, so it does not undo an
         // earlier LEAD or HOLD.
         words.link = true;
         words.linkLeads = lead;
         words.linkStopAction = stop;
     },
     "/LINK=LEAD,SYNC,HOLD",
     "the same; LEAD: lead it (vlxi's tempo is the session's); SYNC: follow and offer its start "
     "and stop (Alt+P), dark when stopped; HOLD: the same, holding the last step"},
    {"/LISTEN",
     [](HostWords& words, std::string_view) {
         words.listen = true;
         // Clearing the name lets a later plain /LISTEN go back to the default input after a
         // /LISTEN=NAME.
         words.listenInput.clear();
     },
     "/LISTEN", "listen to the default audio input and step on its beat"},
    {"/LISTEN=",
     [](HostWords& words, std::string_view value) {
         // An empty name would mean the default input, so it is refused rather than silently taken
         // as plain /LISTEN.
         if (value.empty()) {
             words.error =
                 "/LISTEN= needs the name of an input, as in /LISTEN=alsa_input.usb-mixer; "
                 "pactl list sources short lists them, /LISTEN alone takes the default";
             return;
         }
         words.listen = true;
         words.listenInput = std::string(value);
     },
     "/LISTEN=INPUT", "the same, from INPUT (pactl list sources short; jack:PORT)"},
    {"/LATENCY=", takeLatency, "/LATENCY=MS",
     "play the heard beats MS milliseconds early (-200 to 500)"},
    {"/LAMPLAG=",
     [](HostWords& words, std::string_view value) {
         int ms = 0;
         auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
         // from_chars stops at the first character it cannot use, so the end must be checked too:
         // "30ms" yields 30 with "ms" left over and is refused. An empty value and one too large
         // for an int come back as errors, and "-1" parses but fails the range.
         if (error != std::errc() || end != value.data() + value.size() || ms < 0 || ms > 500)
             words.error = "/LAMPLAG= takes the lamps' lag in ms, 0 to 500, as in /LAMPLAG=30";
         else
             words.lampLagMs = ms;
     },
     "/LAMPLAG=MS", "the lamps light MS ms late: under Link the steps play that much early"},
    {"/LAUNCH=",
     [](HostWords& words, std::string_view value) {
         if (sameUpCase(value, "BEAT"))
             words.slotLaunch = 0;
         else if (sameUpCase(value, "BAR"))
             words.slotLaunch = 1;
         else if (sameUpCase(value, "PHASE"))
             words.slotLaunch = 2;
         else
             words.error = "/LAUNCH= takes BEAT, BAR or PHASE, as in /LAUNCH=BAR";
     },
     "/LAUNCH=BEAT|BAR|PHASE",
     "under Link a slot starts on the next beat, the next bar (the default), or at once in the "
     "bar's phase"},
    {"/TRACE=",
     [](HostWords& words, std::string_view value) {
         if (value.empty())
             words.error = "/TRACE= needs a file name, as in /TRACE=lamps.trc";
         else
             words.traceFile = std::string(value);
     },
     "/TRACE=FILE", "record every byte written to the lamp port into FILE"},
    {"/OLA",
     [](HostWords& words, std::string_view) {
         // The hold flag is left as it is; only /OLA= sets it.
         if (secondDmxWord(words, "/OLA")) return;
         words.dmxUniverse = 1;
         words.dmxFramesPerSecond = dmxDefaultFramesPerSecond;
         words.dmxStartChannel = 1;
     },
     "/OLA", "also send the lamps to DMX gear through olad, on universe 1"},
    {"/OLA=", takeDmxPatch, "/OLA=U[,RATE][,HOLD][@START]",
     "the same on universe U, at most RATE frames a second, from channel START, ending on the "
     "last look with HOLD"},
    {"/OSC=", takeOscAddress, "/OSC=[ADDR:]PORT", "take OSC remote control on UDP PORT"},
    {"/WEB=",
     [](HostWords& words, std::string_view value) {
         if (words.web.port != 0) {  // one page, as one OSC port
             words.error = "/WEB=" + std::string(value) +
                           ": the web page is already asked for; write one /WEB word";
             words.web.port = 0;
             return;
         }
         // A separate string, copied over only on failure, so a good /WEB word cannot disturb a
         // message left by an earlier word.
         std::string error;
         if (!parseWebListen(value, words.web, error)) words.error = error;
     },
     "/WEB=[ADDR:]PORT", "serve the show page for phones and tablets on PORT"},
    {"/WEBSECRET=",
     [](HostWords& words, std::string_view value) {
         // Only the file's name is stored here. The file is not opened, so a wrong name goes
         // unnoticed at this point.
         if (value.empty())
             words.error =
                 "/WEBSECRET= needs the name of a file holding the secret, as in "
                 "/WEBSECRET=web.key";
         else
             words.webSecretFile = std::string(value);
     },
     "/WEBSECRET=FILE", "the web page's secret is the first line of FILE"},
    {"/OSCKEYS=",
     [](HostWords& words, std::string_view value) {
         if (value.empty())
             words.error =
                 "/OSCKEYS= needs the name of a file of device keys, as in /OSCKEYS=osc.keys";
         else
             words.oscKeysFile = std::string(value);
     },
     "/OSCKEYS=FILE", "off loopback, OSC messages must be signed with a device key from FILE"},
    {"/REMOTEFILES", [](HostWords& words, std::string_view) { words.remoteFiles = true; },
     "/REMOTEFILES", "the remotes may open, save, rename and delete files too"},
    {"/WEBPROXY=",
     [](HostWords& words, std::string_view value) {
         // An IPv6 address may come in brackets: "[::1]" is stored as "::1". The size test keeps
         // "[]" from becoming an empty address.
         std::string address(value);
         if (address.size() > 2 && address.front() == '[' && address.back() == ']')
             address = address.substr(1, address.size() - 2);
         // Sixteen bytes hold the larger of the two results, an IPv6 address; inet_pton writes
         // four for IPv4. The bytes themselves are not used.
         unsigned char parsed[16];
         if (inet_pton(AF_INET, address.c_str(), parsed) != 1 &&
             inet_pton(AF_INET6, address.c_str(), parsed) != 1)
             words.error = "/WEBPROXY=" + std::string(value) +
                           ": name the TLS proxy by its numeric address, as in "
                           "/WEBPROXY=127.0.0.1";
         else
             words.webProxy = address;
     },
     "/WEBPROXY=ADDR", "the TLS proxy at ADDR opens each connection with the PROXY protocol"},
    {"/WEBNAME=",
     [](HostWords& words, std::string_view value) {
         // An empty name must be ruled out here, since the loop below would not run for it and
         // would leave plain true.
         bool plain = !value.empty() && value.size() <= 253;
         for (char c : value)
             plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
         if (!plain)
             words.error = "/WEBNAME=" + std::string(value) +
                           ": a host name of letters, digits, dots and dashes, as in "
                           "/WEBNAME=show.local";
         else
             words.webNames.emplace_back(value);
     },
     "/WEBNAME=NAME", "a host name the web page is signed in under, as show.local"},
};

// The program's own words, as its help text (/?) has them.
constexpr std::pair<std::string_view, std::string_view> programWordTable[] = {
    {"/MONO", "drive the parallel port at 3B0h (the default)"},
    {"/PAR1", "drive the parallel port at 378h"},
    {"/PAR2", "drive the parallel port at 278h"},
    {"/PORT=$xxx", "drive the port at the hexadecimal address xxx"},
    {"/?", "print the program's own help text and end"},
};

// True when word is this host word; the value after '=' goes to the row's taker.
bool takeWord(const HostWordRow& row, std::string_view word, HostWords& words) {
    // A row without '=' needs the same length, so "/LINK=LEAD" does not match "/LINK". A row with
    // '=' needs at least its own length, so "/TRACE=" matches with an empty value, and the taker
    // has to deal with that.
    bool hasValue = row.word.back() == '=';
    if (hasValue ? word.size() < row.word.size() : word.size() != row.word.size()) return false;
    if (!sameUpCase(word.substr(0, row.word.size()), row.word)) return false;
    row.take(words, word.substr(row.word.size()));
    // True means recognised, not accepted: a word whose value was refused is still used up and
    // does not reach the program.
    return true;
}

// Cuts at blanks and control characters. The casts to unsigned char keep bytes above 127, as in
// UTF-8 names, from counting as negative and so as blanks.
void splitInto(std::string_view argument, std::vector<std::string>& words) {
    size_t i = 0;
    while (i < argument.size()) {
        while (i < argument.size() && static_cast<unsigned char>(argument[i]) <= 32) ++i;
        size_t start = i;
        while (i < argument.size() && static_cast<unsigned char>(argument[i]) > 32) ++i;
        // Blanks at the end leave i equal to start, and no empty word is added.
        if (i > start) words.emplace_back(argument.substr(start, i - start));
    }
}

bool takeHostWord(std::string_view word, HostWords& words) {
    for (const HostWordRow& row : hostWordTable)
        if (takeWord(row, word, words)) return true;
    return false;
}
}  // namespace

// The views point at the string literals of the table, so they stay valid as long as the program
// runs. Words that take a value keep their '='.
std::vector<std::string_view> hostWordNames() {
    std::vector<std::string_view> names;
    for (const HostWordRow& row : hostWordTable) names.push_back(row.word);
    return names;
}

// Sorts the arguments into host settings and words.program, which keeps its order. Reading goes on
// after a refused word, and a later refusal replaces the earlier message.
HostWords takeHostWords(const std::vector<std::string>& arguments) {
    HostWords words;
    for (const std::string& argument : arguments) {
        // A whole argument first, so that a quoted trace file name may hold blanks.
        if (takeHostWord(argument, words)) continue;
        // Reached when the argument as a whole is no host word: "/SIM /PAR1" given as one argument
        // is split, /SIM is taken here and /PAR1 goes to the program.
        std::vector<std::string> split;
        splitInto(argument, split);
        for (const std::string& word : split)
            if (!takeHostWord(word, words)) words.program.push_back(word);
    }
    return words;
}

std::string usageText() {
    std::string text =
        "Usage: vlxi [WORD]...\n"
        "Play, edit and store patterns for a chain of sixteen lamps on a PC parallel\n"
        "port, from an 80 x 25 text console. Words are matched without regard to case.\n";
    // The word, then what it does from column 33, wrapped within 79 columns.
    auto row = [&](std::string_view usage, std::string_view does) {
        constexpr size_t column = 32, width = 79;
        std::string line = "  " + std::string(usage);
        // Pads to the column, or adds a single blank when the usage already reaches it, so the two
        // texts never run together.
        line.append(line.size() < column ? column - line.size() : 1, ' ');
        size_t at = 0;
        while (at < does.size()) {
            size_t end = does.find(' ', at);
            if (end == std::string_view::npos) end = does.size();
            std::string_view word = does.substr(at, end - at);
            // Longer than the column means a word of the description is already on this line, so a
            // blank must come before the next one.
            bool spaced = line.size() > column;
            // The 1 is that blank. On a line of 70, a word of 8 just fits (79) and one of 9 wraps.
            // A word too long for any line is put on one of its own, unbroken.
            if (spaced && line.size() + 1 + word.size() > width) {
                text += line + "\n";
                line = std::string(column, ' ');
            } else if (spaced) {
                line += ' ';
            }
            line += word;
            at = end + 1;
        }
        text += line + "\n";
    };
    text += "\nThe program's words:\n";
    for (const auto& [usage, does] : programWordTable) row(usage, does);
    text += "\nThe host's words:\n";
    // The table that matches the words also prints them, so a new row appears in the help by
    // itself.
    for (const HostWordRow& word : hostWordTable) row(word.usage, word.does);
    // These two are in neither table, as takeCommandLine answers them before the host words are
    // read.
    row("--help", "print this usage and end");
    row("--version", "print the version and end");
    text +=
        "\nThe keys, the remotes and the files are described in the manual, vlxi(1):\n"
        "man vlxi\n";
    return text;
}

// VLXI_VERSION must be a macro that expands to a string literal, as it is joined to its neighbours
// at compile time.
std::string versionText() {
    return "vlxi " VLXI_VERSION
           "\n"
           "Copyright (C) 2026-2027 the vlxi developers\n"
           "License GPLv2+: GNU GPL version 2 or later "
           "<https://www.gnu.org/licenses/old-licenses/gpl-2.0.html>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Settles what the run is for: usage, version, the program's help, or the show with all its words.
// The caller tells them apart by the flags in the result.
HostWords takeCommandLine(const std::vector<std::string>& arguments, bool (*programWantsHelp)()) {
    // Looked for ahead of everything else, so either one wins wherever it stands and whatever is
    // wrong with the other words. The match is exact, in lower case, on a whole argument; if both
    // are given, the first counts.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "--version") {
            HostWords only;
            (argument == "--help" ? only.usageOnly : only.versionOnly) = true;
            return only;
        }
    }
    HostWords words = takeHostWords(arguments);
    std::vector<const char*> programWords;
    // These pointers lead into the strings of words.program, which must not be changed or added to
    // while they are in use.
    for (const std::string& word : words.program) programWords.push_back(word.c_str());
    // programWantsHelp is given no arguments, so the command words are set before it is asked.
    setCommandWords(static_cast<int>(programWords.size()), programWords.data());
    if (programWantsHelp()) {
        // A fresh result drops the host settings, and any error among them, so the help does not
        // depend on the other host words.
        HostWords helpOnly;
        // Moving the vector hands over its storage, so the strings stay where the pointers above
        // lead.
        helpOnly.program = std::move(words.program);
        helpOnly.helpOnly = true;
        return helpOnly;
    }
    return words;
}
