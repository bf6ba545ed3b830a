// Command line: /MONO, /PAR1, /PAR2, /PORT=$xxx and /?.
#include "command_line.h"

#include <string>

#include "console/console.h"
#include "device_link.h"
#include "platform/cmdline.h"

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

std::string upperCased(std::string_view word) {
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The "$" and at most four characters after it (positions 7 to 11 of the word) as a
// hexadecimal number. False when they are not one: "/PORT=$" alone, or "/PORT=$37G".
bool readPortNumber(const std::string& word, uint16_t* port) {
    std::string digits = word.substr(7, 4);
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
}  // namespace

bool parseCommandLine() {
    bool goOn = true;
    for (int i = 1; i <= paramCount(); ++i) {
        std::string word = upperCased(paramStr(i));
        uint16_t port = 0;
        if (word == "/?") {
            showHelp();
            goOn = false;
        } else if (word == "/PAR1") {
            devicePort = parallelPort1;
        } else if (word == "/PAR2") {
            devicePort = parallelPort2;
        } else if (word == "/MONO") {
            devicePort = monoPort;
        } else if (word.compare(0, 7, "/PORT=$") == 0 && readPortNumber(word, &port)) {
            devicePort = port;
        } else {
            showHelp();
            goOn = false;
        }
    }
    return goOn;
}
