// Pattern files. (Being built: minimal bodies.)
#include "pattern_files.h"

PString<8> nameInput;

PString<8> promptForName(const char*) {
    return {};
}
void openPatternCommand() {}
void savePattern(uint8_t) {}
void renamePattern() {}
void deletePattern() {}
