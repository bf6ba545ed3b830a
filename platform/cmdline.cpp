// Command words, kept as given (the program upper-cases what it compares).
#include "cmdline.h"

#include <string>
#include <vector>

namespace {
std::vector<std::string> words;
}

int paramCount() {
    return static_cast<int>(words.size());
}

std::string_view paramStr(int index) {
    if (index < 1 || index > paramCount()) return {};
    return words[index - 1];
}

// The words are runs of characters above code 32, however the shell split them: DOS has no
// quoting, so a quoted argument with a blank in it is two words here as well.
void setCommandWords(int count, const char* const* list) {
    words.clear();
    for (int i = 0; i < count; ++i) {
        std::string word;
        for (const char* c = list[i];; ++c) {
            if (*c != '\0' && static_cast<unsigned char>(*c) > 32) {
                word += *c;
                continue;
            }
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*c == '\0') break;
        }
    }
}
