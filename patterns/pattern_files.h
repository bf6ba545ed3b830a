// Pattern files (.VLX) and the commands Open pattern, Save, Rename and Delete.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

extern PString<8> nameInput;  // the name typed at the last prompt

PString<8> promptForName(const char* prompt);
void openPatternCommand();
void savePattern(uint8_t slot);
void renamePattern();
void deletePattern();
