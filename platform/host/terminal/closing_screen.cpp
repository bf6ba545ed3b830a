// The screen as plain text: the closing screen (or the help text) that stays on the terminal, and
// the rows that scrolled off before any terminal showed the screen.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cp437.h"
#include "platform/textmem.h"
#include "terminal.h"

namespace tty {
namespace {
void appendCell(std::string& text, uint8_t character) {
    char bytes[4];
    int length = encodeUtf8(cp437ToUnicode(character), bytes);
    text.append(bytes, static_cast<size_t>(length));
}

bool isBlank(uint8_t character) {
    return character == ' ' || character == 0;
}

constexpr size_t scrolledOutLimit = 1 << 20;

void appendRow(std::string& text, int row) {
    int last = screenColumns;
    while (last >= 1 && isBlank(readTextCell(last, row).character)) --last;
    for (int column = 1; column <= last; ++column)
        appendCell(text, readTextCell(column, row).character);
    text += '\n';
}

void keepScrolledOutRow() {
    if (terminal.wasStarted || scrolledOut.size() > scrolledOutLimit) return;
    appendRow(scrolledOut, 1);
}

struct ScrollOutTap {
    ScrollOutTap() { setScrollOutTap(keepScrolledOutRow); }
} scrollOutTap;
}  // namespace

void writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// Rows that scrolled off the top before any terminal showed the screen: standard output is a
// teletype then, and keeps them.
std::string scrolledOut;

// Rows 1 to the cursor's row as lines: the rows above in full without trailing blanks, the
// cursor's row up to the cursor, so the terminal's own cursor ends where the program's stood.
std::string textUpToCursor() {
    int cursorRow = hardwareCursorRow();
    int cursorColumn = hardwareCursorColumn();
    if (cursorRow < 1) cursorRow = 1;
    if (cursorRow > screenRows) cursorRow = screenRows;
    if (cursorColumn < 1) cursorColumn = 1;
    if (cursorColumn > screenColumns + 1) cursorColumn = screenColumns + 1;
    std::string text;
    for (int row = 1; row < cursorRow; ++row) appendRow(text, row);
    for (int column = 1; column < cursorColumn; ++column)
        appendCell(text, readTextCell(column, cursorRow).character);
    return text;
}
}  // namespace tty
