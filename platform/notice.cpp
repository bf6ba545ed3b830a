// The host's notices: one waiting at a time, the newest.
#include "notice.h"

#include <algorithm>
#include <cstring>

namespace {
// A single slot joins the two calls: posting overwrites the text and sets the flag, taking copies
// it out and clears the flag, so a notice is handed over at most once.
char waiting[81];
bool posted = false;
}  // namespace

void postHostNotice(std::string_view text) {
    size_t length = std::min(text.size(), sizeof waiting - 1);
    std::memcpy(waiting, text.data(), length);
    waiting[length] = '\0';
    posted = true;
}

bool takeHostNotice(char* text, size_t size) {
    if (!posted || size == 0) return false;
    posted = false;
    size_t length = std::min(std::strlen(waiting), size - 1);
    std::memcpy(text, waiting, length);
    text[length] = '\0';
    return true;
}
