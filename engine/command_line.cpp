// Command line: /MONO, /PAR1, /PAR2, /PORT=$xxx and /?.
#include "command_line.h"

#include <string_view>

#include "console/console.h"
#include "lamp_chain.h"
#include "platform/cmdline.h"
#include "platform/letters.h"
#include "platform/pstring.h"

namespace {
void showHelp() {
    writeLine("Syntax: VLXI [/MONO] [/PAR1] [/PAR2] [/PORT=$xxx] [/?]");
    writeLine("Parameters:");
    writeLine("/MONO (Default)  use Parallel Port of MDA ($3b0)");
    writeLine("/PAR1            use Parallel Port 1 ($378)");
    writeLine("/PAR2            use Parallel Port 2 ($278)");
    writeLine("/PORT=$xxx       use Port $xxx");
    writeLine("/?               display this help screen");
}

// Only a to z change; a word longer than 255 characters keeps its first 255, which decides
// its row of the table all the same.
PString<255> upperCased(std::string_view word) {
    PString<255> upper(word);
    for (int i = 0; i < upper.length; ++i) upper.chars[i] = upCase(upper.chars[i]);
    return upper;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The "$" and at most four characters after it (positions 7 to 11 of the word) as a
// hexadecimal number. False when they are not one: "/PORT=$" alone, or "/PORT=$37G".
bool readPortNumber(std::string_view word, uint16_t* port) {
    std::string_view digits = word.substr(7, 4);
    if (digits.empty()) return false;
    uint16_t value = 0;
    for (char c : digits) {
        int digit = hexDigit(c);
        if (digit < 0) return false;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    *port = value;
    return true;
}

// What a word of the command line asks for, tested against the table from the top.
enum class WordMeaning { help, port };

WordMeaning meaningOf(std::string_view word, uint16_t* port) {
    if (word == "/?") return WordMeaning::help;
    if (word == "/PAR1") {
        *port = parallelPort1;
    } else if (word == "/PAR2") {
        *port = parallelPort2;
    } else if (word == "/MONO") {
        *port = monoPort;
    } else if (word.substr(0, 7) != "/PORT=$" || !readPortNumber(word, port)) {
        return WordMeaning::help;  // a word the table does not know
    }
    return WordMeaning::port;
}
}  // namespace

bool parseCommandLine() {
    bool goOn = true;
    for (int i = 1; i <= paramCount(); ++i) {
        PString<255> upper = upperCased(paramStr(i));
        uint16_t port = 0;
        if (meaningOf(upper.view(), &port) == WordMeaning::help) {
            showHelp();
            goOn = false;
        } else {
            devicePort = port;
        }
    }
    return goOn;
}

bool commandLineWantsHelp() {
    for (int i = 1; i <= paramCount(); ++i) {
        uint16_t port = 0;
        if (meaningOf(upperCased(paramStr(i)).view(), &port) == WordMeaning::help) return true;
    }
    return false;
}
