// The command tail as a list of words, as DOS hands it to a program.
#pragma once

#include <string_view>

int paramCount();
std::string_view paramStr(int index);                       // 1-based, as DOS counts them
void setCommandWords(int count, const char* const* words);  // by the host entry or a test
