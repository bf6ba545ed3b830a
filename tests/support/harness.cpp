// The terminal harness: a pseudo-terminal, the real binary in it, and libvterm reading its screen.
#include "harness.h"
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program on a pseudo-terminal of its own in a scratch directory and keeps a libvterm
// screen of what it draws. startProgram forks the child with the environment chosen beforehand;
// from then on readAvailable moves the data, passing terminal bytes to feed, which logs them and
// updates the screen, and pipe bytes to a separate string. No thread reads in the background:
// pump, waitFor, waitForExit and a blocked send do the reading, so the screen queries show what
// those calls have read so far. The destructor kills a child that has not been reaped and removes
// the directory.
extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// A lone Esc followed too quickly by more input would reach the program as part of an escape
// sequence (Alt+key); a person's next key comes later than the terminal library's Esc delay.
constexpr auto escapeGap = std::chrono::milliseconds(150);

struct Cp437Glyph {
    uint32_t unicode;
    int code;
};
// The characters outside ASCII that the tests can name, with their code page 437 codes. One that
// is missing here reads as -1 from cp437Code and as a question mark from text.
constexpr Cp437Glyph drawnGlyphs[] = {
    {0x263A, 1},   {0x00B7, 250}, {0x250C, 218}, {0x2510, 191}, {0x2514, 192}, {0x2518, 217},
    {0x2500, 196}, {0x2502, 179}, {0x252C, 194}, {0x2534, 193}, {0x00A0, 255},
};

void appendUtf8(std::string& text, uint32_t c) {
    char bytes[4];
    text.append(bytes, static_cast<size_t>(encodeUtf8(static_cast<char32_t>(c), bytes)));
}

void setNonBlocking(int fd) {
    // Adds the flag to those already set. readAvailable reads until EAGAIN, so on a blocking
    // descriptor it would hang once the data ran out.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool startsWith(const char* entry, const char* prefix) {
    return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

// The child's environment: ours, less what would change how the terminal library sees its
// terminal, plus an xterm and a UTF-8 locale, then the test's own choices.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& chosen) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // LC_ and TERMINFO have no equals sign, so they also match LC_CTYPE and TERMINFO_DIRS.
        if (startsWith(*entry, "TERM=") || startsWith(*entry, "LC_") ||
            startsWith(*entry, "LANG=") || startsWith(*entry, "COLUMNS=") ||
            startsWith(*entry, "LINES=") || startsWith(*entry, "TERMINFO") ||
            startsWith(*entry, "ESCDELAY="))
            continue;
        environment.emplace_back(*entry);
    }
    environment.emplace_back("TERM=xterm-256color");
    environment.emplace_back("LANG=C.UTF-8");
    environment.emplace_back("LC_ALL=C.UTF-8");
    for (const auto& [name, value] : chosen) {
        // The comparison includes the equals sign, so choosing TERM leaves a TERMINFO entry alone.
        // Removing first means the test's value replaces the inherited one, and a later choice of
        // a name replaces an earlier one.
        std::erase_if(environment, [&](const std::string& entry) {
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        // Without a value the variable stays removed.
        if (value) environment.push_back(name + "=" + *value);
    }
    return environment;
}
}  // namespace

int cp437Code(uint32_t unicode) {
    if (unicode >= 0x20 && unicode < 0x7F) return static_cast<int>(unicode);
    for (const auto& glyph : drawnGlyphs)
        if (glyph.unicode == unicode) return glyph.code;
    return -1;
}

std::string lampGlyphs(uint8_t lampByte) {
    std::string glyphs;
    // Lowest bit first: 0x05 gives codes 1, 250, 1 and then five times 250. These are the codes
    // that text returns for the two glyphs, so the strings can be compared directly.
    for (int lamp = 0; lamp < 8; ++lamp) glyphs += (lampByte >> lamp & 1) ? '\x01' : '\xFA';
    return glyphs;
}

int dosColour(CellColour colour) {
    // ANSI colour index -> the PC's colour number.
    static constexpr int fromAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // Default colours, direct RGB colours and palette entries past 15 have no PC number.
    if (colour.isDefault || colour.index < 0 || colour.index > 15) return -1;
    int index = colour.index;
    // Bold selects the bright half: red is ANSI 1, bold makes it 9, and the table turns that into
    // 12. An index that is already bright stays as it is.
    if (colour.bold && index < 8) index += 8;
    return fromAnsi[index];
}

bool sameSettings(const termios& a, const termios& b) {
    // Compared field by field, so that padding in the structure cannot make equal settings differ.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describeSettings(const termios& settings) {
    char text[160];
    snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o VMIN %d VTIME %d",
             settings.c_iflag, settings.c_oflag, settings.c_cflag, settings.c_lflag,
             settings.c_cc[VMIN], settings.c_cc[VTIME]);
    return text;
}

VlxiTerminal::VlxiTerminal(int columns, int rows) : columns_(columns), rows_(rows) {
    // mkdtemp writes the name it picked over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vlxi-e2e-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    directory_ = pattern;

    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    // libvterm keeps this object's address for its callbacks, so the object must stay where it is
    // while the terminal lives.
    vterm_output_set_callback(vterm_, &VlxiTerminal::terminalAnswer, this);
    screen_ = vterm_obtain_screen(vterm_);
    state_ = vterm_obtain_state(vterm_);
    // Static because libvterm keeps the pointer to this table and does not copy it.
    static const VTermScreenCallbacks callbacks = {
        nullptr, nullptr, nullptr, &VlxiTerminal::termProperty, nullptr, nullptr, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Lets the program's switch to the alternate screen take effect; termProperty then records it
    // in altScreen_.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

VlxiTerminal::~VlxiTerminal() {
    // A sanitizer report of the program goes to its terminal, where the screen may hide it.
    for (const char* mark :
         {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
        // The failure message starts up to 200 bytes before the first mark and holds at most 1200
        // bytes.
        size_t at = output_.find(mark);
        if (at != std::string::npos)
            ADD_FAILURE() << "the program reported: "
                          << output_.substr(at > 200 ? at - 200 : 0, 1200);
    }
    // Once exitStatus_ is set the child has been reaped and its pid may belong to another process,
    // so it must not be signalled. Killing before waiting keeps the wait from blocking on a
    // program that still runs.
    if (pid_ > 0 && !exitStatus_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (stdoutPipe_ >= 0) close(stdoutPipe_);
    vterm_free(vterm_);
    // With an error code, a directory that cannot be removed does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void VlxiTerminal::setEnvironment(const std::string& name, std::optional<std::string> value) {
    // Recorded here and applied at the next start; a running child does not see it.
    environment_.emplace_back(name, std::move(value));
}

void VlxiTerminal::setUtf8(bool utf8) {
    // Changes how feed decodes the output and nothing else: the child's locale stays UTF-8 unless
    // setEnvironment changes it.
    latin1_ = !utf8;
}

void VlxiTerminal::writeFile(const std::string& name, std::string_view contents) const {
    std::ofstream file(directory_ + "/" + name, std::ios::binary);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!file) throw std::runtime_error("cannot write " + name);
}

std::optional<std::string> VlxiTerminal::readFile(const std::string& name) const {
    std::ifstream file(directory_ + "/" + name, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::vector<std::string> VlxiTerminal::fileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void VlxiTerminal::start(const std::vector<std::string>& words, bool stdoutToPipe) {
    startProgram(VLXI_BINARY, words, stdoutToPipe);
}

void VlxiTerminal::startProgram(const std::string& program, const std::vector<std::string>& words,
                                bool stdoutToPipe) {
    // The size is set as the terminal is made, so the child finds it right from its first look.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error(std::string("openpty: ") + strerror(errno));
    // Taken before the child exists, so these are the settings from before the program changed
    // any.
    tcgetattr(slave, &termiosAtStart_);
    // flow, fillOutput and slaveTermios reopen the child's side by this name, since the parent
    // closes its own descriptor below.
    slaveName_ = ttyname(slave);

    int pipeEnds[2] = {-1, -1};
    if (stdoutToPipe && pipe(pipeEnds) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));

    // Everything the child needs is built before the fork.
    std::vector<std::string> argumentStore{program};
    argumentStore.insert(argumentStore.end(), words.begin(), words.end());
    std::vector<char*> arguments;
    // These pointers borrow from argumentStore, which must not change or go away before execve;
    // the null pointer ends the list. The environment below works the same way.
    for (auto& word : argumentStore) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    std::vector<std::string> environmentStore = childEnvironment(environment_);
    std::vector<char*> environment;
    for (auto& entry : environmentStore) environment.push_back(entry.data());
    environment.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid_ == 0) {
        close(master_);
        // Starts a new session with the terminal as its controlling terminal and as the child's
        // standard input, output and error.
        if (login_tty(slave) != 0) _exit(126);
        // This has to follow login_tty, which would otherwise point standard output back at the
        // terminal. Standard error stays on the terminal.
        if (pipeEnds[1] >= 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        }
        if (chdir(directory_.c_str()) != 0) _exit(126);
        // No search of PATH happens here, and a relative program path would be looked up in the
        // scratch directory, which is already current.
        execve(arguments[0], arguments.data(), environment.data());
        // Reached when execve fails: exit status 127 means the program did not start, 126 that its
        // terminal or directory could not be set up.
        _exit(127);
    }
    // While the parent held this open, the master would not report the end of the child's output.
    close(slave);
    setNonBlocking(master_);
    if (pipeEnds[1] >= 0) {
        // For the same reason the parent gives up the pipe's writing end.
        close(pipeEnds[1]);
        stdoutPipe_ = pipeEnds[0];
        setNonBlocking(stdoutPipe_);
    }
}

void VlxiTerminal::send(std::string_view bytes) {
    // A default time point means that no lone Esc is pending. If 50 ms have passed since one, this
    // waits the other 100, and it pumps instead of sleeping so that the child's output keeps
    // flowing.
    if (loneEscapeAt_ != Clock::time_point{}) {
        auto since = Clock::now() - loneEscapeAt_;
        if (since < escapeGap)
            pump(std::chrono::duration_cast<std::chrono::milliseconds>(escapeGap - since));
        loneEscapeAt_ = {};
    }
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{master_, POLLOUT, 0};
            poll(&out, 1, 100);
            readAvailable(0);  // a child blocked on its output must not block our input
        } else if (n < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("write to pty: ") + strerror(errno));
        }
    }
    // Applies when Esc is the whole call; a sequence sent in one piece, such as an arrow key,
    // needs no gap.
    if (bytes == keys::esc) loneEscapeAt_ = Clock::now();
}

void VlxiTerminal::pressArrow(Arrow arrow) {
    // Indexed by Arrow's value, so the order here has to follow that enumeration.
    static constexpr VTermKey vtermKeys[] = {VTERM_KEY_UP, VTERM_KEY_DOWN, VTERM_KEY_LEFT,
                                             VTERM_KEY_RIGHT};
    // libvterm knows whether the program switched the cursor keys to application mode
    // ("\x1bOA") or left them in normal mode ("\x1b[A"); it writes the right one.
    answer_.clear();
    // libvterm hands the key's bytes to terminalAnswer during the call below. The flag diverts
    // them into answer_, so that they go out through send, which keeps the Esc gap and finishes
    // partial writes.
    capturingAnswer_ = true;
    vterm_keyboard_key(vterm_, vtermKeys[static_cast<int>(arrow)], VTERM_MOD_NONE);
    capturingAnswer_ = false;
    send(answer_);
}

// libvterm calls this while it handles input or a key; self is the object registered in the
// constructor.
void VlxiTerminal::terminalAnswer(const char* bytes, size_t length, void* self) {
    auto* terminal = static_cast<VlxiTerminal*>(self);
    if (terminal->capturingAnswer_) {
        terminal->answer_.append(bytes, length);
        return;
    }
    // An answer to the program's query (device attributes, cursor position report).
    if (terminal->master_ >= 0) {
        ssize_t ignored = write(terminal->master_, bytes, length);
        (void)ignored;
    }
}

int VlxiTerminal::termProperty(VTermProp property, VTermValue* value, void* self) {
    if (property == VTERM_PROP_ALTSCREEN)
        static_cast<VlxiTerminal*>(self)->altScreen_ = value->boolean != 0;
    return 1;
}

void VlxiTerminal::feed(const char* bytes, size_t length) {
    // The log keeps the raw bytes, before any conversion; the destructor searches it for sanitizer
    // reports.
    output_.append(bytes, length);
    if (!latin1_) {
        vterm_input_write(vterm_, bytes, length);
        return;
    }
    // ISO-8859-1 is the first 256 code points: to libvterm, which reads UTF-8, as UTF-8.
    std::string text;
    // 0xE9 becomes 0xC3 0xA9. The cast to unsigned char keeps bytes from 0x80 up from turning into
    // huge code points where char is signed.
    for (size_t i = 0; i < length; ++i) appendUtf8(text, static_cast<unsigned char>(bytes[i]));
    vterm_input_write(vterm_, text.data(), text.size());
}

// Waits up to timeoutMs for either source, then empties whatever is ready; 0 just looks. True
// means that bytes arrived: a timeout, or an end of data with nothing before it, gives false.
bool VlxiTerminal::readAvailable(int timeoutMs) {
    pollfd fds[2];
    int count = 0;
    // A source that has ended is left out, because poll would report its hang-up at once every
    // time and the waits would spin.
    if (master_ >= 0 && !eof_) fds[count++] = {master_, POLLIN, 0};
    if (stdoutPipe_ >= 0) fds[count++] = {stdoutPipe_, POLLIN, 0};
    if (count == 0) return false;
    if (poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0) return false;
    bool got = false;
    char buffer[8192];
    for (int i = 0; i < count; ++i) {
        // A hang-up can come without POLLIN, and the read below is what turns it into an end of
        // data.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        for (;;) {
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                got = true;
                if (fds[i].fd == master_)
                    feed(buffer, static_cast<size_t>(n));
                else
                    stdout_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            // End of data: the pty reports EIO once the child's side is closed.
            if (fds[i].fd == master_) {
                // The master stays open after its end, with eof_ as the mark; the pipe is closed,
                // and -1 marks its end.
                eof_ = true;
            } else {
                close(stdoutPipe_);
                stdoutPipe_ = -1;
            }
            break;
        }
    }
    return got;
}

// Reads for the whole duration, even through quiet stretches, and returns early once both the
// terminal and the pipe have ended.
void VlxiTerminal::pump(std::chrono::milliseconds duration) {
    auto deadline = Clock::now() + duration;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        if (!readAvailable(static_cast<int>(left.count())) && eof_ && stdoutPipe_ < 0) return;
    }
}

bool VlxiTerminal::waitFor(const std::function<bool()>& predicate,
                           std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the deadline is, so even a timeout of zero checks once.
        if (predicate()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (eof_ && stdoutPipe_ < 0) return predicate();  // nothing more can arrive
        // The 200 ms limit has the predicate tested again even when no output arrives, for one
        // that looks at something other than the screen.
        readAvailable(static_cast<int>(std::min<long>(left.count(), 200)));
    }
}

bool VlxiTerminal::waitForText(int column, int row, std::string_view expected,
                               std::chrono::milliseconds timeout) {
    // One cell is compared for each byte of expected, so glyphs outside ASCII are given as their
    // code page 437 codes.
    return waitFor([&] { return text(column, row, static_cast<int>(expected.size())) == expected; },
                   timeout);
}

std::optional<ExitStatus> VlxiTerminal::waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (pid_ > 0) {
        // The status is collected once and kept, because a reaped child cannot be waited for
        // again.
        if (!exitStatus_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                if (WIFEXITED(status))
                    exitStatus_ = ExitStatus{true, WEXITSTATUS(status), 0};
                else
                    exitStatus_ = ExitStatus{false, 0, WTERMSIG(status)};
            }
        }
        if (exitStatus_ && eof_ && stdoutPipe_ < 0) break;  // exited and everything read
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // A child's exit need not wake poll, so short waits bring the loop back to waitpid.
        readAvailable(static_cast<int>(std::min<long>(left.count(), 20)));
    }
    return exitStatus_;
}

uint32_t VlxiTerminal::cellChar(int column, int row) const {
    VTermScreenCell cell;
    // Columns and rows count from 1 here and from 0 in libvterm: column 70, row 25 is its column
    // 69, row 24. A position off the screen gives 0.
    if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell)) return 0;
    // A cell that was never written reads as a space, and combining characters after the first
    // code point are left out.
    return cell.chars[0] == 0 ? ' ' : cell.chars[0];
}

CellColour VlxiTerminal::cellColour(int column, int row) const {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell))
        return CellColour{true, -1, false};
    bool bold = cell.attrs.bold != 0;
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return CellColour{true, -1, bold};
    if (VTERM_COLOR_IS_INDEXED(&cell.fg)) return CellColour{false, cell.fg.indexed.idx, bold};
    return CellColour{false, -1, bold};  // a direct RGB colour has no palette index
}

CellLook VlxiTerminal::cellLook(int column, int row) const {
    CellLook look{cellColour(column, row), true, -1, false, false, false, false};
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell)) return look;
    look.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    // The index stays -1 for a default and for a direct RGB background; defaultBackground tells
    // the two apart.
    if (!look.defaultBackground && VTERM_COLOR_IS_INDEXED(&cell.bg))
        look.backgroundIndex = cell.bg.indexed.idx;
    look.bold = cell.attrs.bold != 0;
    look.underline = cell.attrs.underline != 0;
    look.reverse = cell.attrs.reverse != 0;
    look.blink = cell.attrs.blink != 0;
    return look;
}

std::string VlxiTerminal::text(int column, int row, int length) const {
    std::string result;
    for (int i = 0; i < length; ++i) {
        int code = cp437Code(cellChar(column + i, row));
        // A question mark can stand for a real one, for a character without a code, or for a cell
        // off the screen.
        result += code < 0 ? '?' : static_cast<char>(code);
    }
    return result;
}

std::string VlxiTerminal::rowText(int row) const {
    return text(1, row, columns_);
}

std::string VlxiTerminal::trimmedRow(int row) const {
    std::string trimmed = rowText(row);
    // On a blank row the search gives npos, and adding 1 wraps it to 0, so the whole row is
    // erased.
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    return trimmed;
}

int VlxiTerminal::cursorColumn() const {
    VTermPos position;
    vterm_state_get_cursorpos(state_, &position);
    return position.col + 1;
}

int VlxiTerminal::cursorRow() const {
    VTermPos position;
    vterm_state_get_cursorpos(state_, &position);
    return position.row + 1;
}

std::string VlxiTerminal::screenDump() const {
    std::string dump = "screen " + std::to_string(columns_) + " x " + std::to_string(rows_) +
                       ", cursor at column " + std::to_string(cursorColumn()) + ", row " +
                       std::to_string(cursorRow()) + ":\n";
    for (int row = 1; row <= rows_; ++row) {
        char number[16];
        snprintf(number, sizeof number, "%2d|", row);
        dump += number;
        // Written as UTF-8 from the cells themselves, so characters that text would turn into
        // question marks can still be read here.
        for (int column = 1; column <= columns_; ++column) appendUtf8(dump, cellChar(column, row));
        dump += "|\n";
    }
    return dump;
}

void VlxiTerminal::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    // The model gets its new size before the child hears of it, so the redraw lands on a screen of
    // the right size.
    vterm_set_size(vterm_, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
    // Sent after the size is set, so the program reads the new one. It goes out even when the size
    // is unchanged, where the kernel itself would send nothing.
    if (running()) kill(pid_, SIGWINCH);
}

void VlxiTerminal::sendSignal(int signal) const {
    if (running()) kill(pid_, signal);
}

void VlxiTerminal::hangUp() {
    // Closing the master hangs up the child's terminal. With eof_ set, the waits stop expecting
    // output from it, though the pipe can still be read.
    if (master_ >= 0) close(master_);
    master_ = -1;
    eof_ = true;
}

void VlxiTerminal::flow(int action) const {
    // O_NOCTTY keeps the child's terminal from becoming the test process's own controlling
    // terminal.
    int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("open " + slaveName_ + ": " + strerror(errno));
    // The action acts on the terminal, not on this descriptor, so output stopped with TCOOFF stays
    // stopped after the close until TCOON.
    tcflow(fd, action);
    close(fd);
}

size_t VlxiTerminal::fillOutput(size_t most) const {
    int fd = open(slaveName_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("open " + slaveName_ + ": " + strerror(errno));
    std::string filler(4096, 'x');
    size_t written = 0;
    // Stops when the terminal takes no more, or at the limit: for 5000 it asks for 4096 and, if
    // all of that was taken, then 904. Nothing is read meanwhile, so the filler reaches the log
    // and the screen at the next read.
    while (written < most) {
        ssize_t n = write(fd, filler.data(), std::min(filler.size(), most - written));
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    return written;
}

termios VlxiTerminal::slaveTermios() const {
    termios settings{};
    int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("open " + slaveName_ + ": " + strerror(errno));
    // Reads the settings in force now, in a form that sameSettings can compare with an earlier
    // copy.
    tcgetattr(fd, &settings);
    close(fd);
    return settings;
}

bool startVlxi(VlxiTerminal& terminal, const std::vector<std::string>& words) {
    terminal.start(words);
    // The text fills columns 70 to 79 of row 25, so on a smaller terminal this waits out its
    // timeout and gives false.
    return terminal.waitForText(70, 25, "Alt-Q Quit");
}

std::optional<ExitStatus> quitVlxi(VlxiTerminal& terminal) {
    terminal.send(keys::alt('q'));
    // Gives nullopt if the program is still running when the default timeout ends.
    return terminal.waitForExit();
}
