// The terminal harness: runs the real vlxi binary in a pseudo-terminal of a chosen size and reads
// what it shows, cell by cell, through libvterm, the way a person at an xterm would see it.
//
// Every wait polls the pty until the screen shows what the test waits for (or a generous
// timeout passes); nothing waits by sleeping for the program.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vterm.h>

// Keys as an xterm sends them. The cursor keys depend on the terminal's cursor-key mode and are
// sent with VlxiTerminal::pressArrow.
namespace keys {
inline constexpr std::string_view f1 = "\x1bOP", f2 = "\x1bOQ", f3 = "\x1bOR", f4 = "\x1bOS";
inline constexpr std::string_view f5 = "\x1b[15~", f6 = "\x1b[17~", f7 = "\x1b[18~",
                                  f8 = "\x1b[19~", f9 = "\x1b[20~", f10 = "\x1b[21~",
                                  f11 = "\x1b[23~", f12 = "\x1b[24~";
inline constexpr std::string_view pageUp = "\x1b[5~", pageDown = "\x1b[6~";
inline constexpr std::string_view insert = "\x1b[2~", del = "\x1b[3~";
inline constexpr std::string_view enter = "\r", esc = "\x1b", backspace = "\x7f";
inline std::string alt(char letter) {
    return std::string("\x1b") + letter;
}
}  // namespace keys

enum class Arrow { up, down, left, right };

// A cell's foreground as the terminal holds it: a palette index, or the default colour.
struct CellColour {
    bool isDefault;
    int index;  // palette index when not default
    bool bold;
};

// Everything the terminal holds for a cell besides its character: both colours and the
// attributes a monochrome terminal has (libvterm keeps no dim).
struct CellLook {
    CellColour foreground;
    bool defaultBackground;
    int backgroundIndex;  // palette index when not default, -1 for a direct RGB colour
    bool bold, underline, reverse, blink;
};

// The DOS colour number (0 .. 15) that the terminal shows, or -1 for the terminal's default
// foreground. ANSI orders red and blue the other way round from the PC; bold on one of the first
// eight colours is taken as its bright twin, as an 8-colour terminal would show it.
int dosColour(CellColour colour);

struct ExitStatus {
    bool exited;  // ended through exit; otherwise killed by `signal`
    int code;
    int signal;
};

// The code page 437 code of a Unicode character the program draws (the lamp glyphs, the box
// drawing characters, ASCII), or -1 when it is none of them.
int cp437Code(uint32_t unicode);

// Whether two sets of terminal settings are the same (modes, control characters, speeds), and a
// short description for failure messages.
bool sameSettings(const termios& a, const termios& b);
std::string describeSettings(const termios& settings);

// A lamp byte as the screen shows it: bit 0 first, lit 01h, unlit FAh.
std::string lampGlyphs(uint8_t lampByte);

class VlxiTerminal {
  public:
    // Makes the scratch directory; the program starts with start().
    explicit VlxiTerminal(int columns = 80, int rows = 25);
    // Before start(): a variable of the program's environment set (TERM, LANG, LC_ALL, ...), or
    // taken out with nullopt. The harness gives TERM=xterm-256color and a C.UTF-8 locale.
    void setEnvironment(const std::string& name, std::optional<std::string> value);
    // Whether the terminal reads what the program writes as UTF-8 (the default) or as 8-bit
    // ISO-8859-1 text.
    void setUtf8(bool utf8);
    ~VlxiTerminal();
    VlxiTerminal(const VlxiTerminal&) = delete;
    VlxiTerminal& operator=(const VlxiTerminal&) = delete;

    const std::string& directory() const { return directory_; }
    void writeFile(const std::string& name, std::string_view contents) const;
    std::optional<std::string> readFile(const std::string& name) const;
    std::vector<std::string> fileNames() const;  // sorted

    // Runs VLXI_BINARY with these words in the scratch directory. With stdoutToPipe, standard
    // output goes to a pipe read by capturedStdout() while input and errors stay on the pty.
    void start(const std::vector<std::string>& words, bool stdoutToPipe = false);
    // The same for another program (the harness's own check runs a shell in it).
    void startProgram(const std::string& program, const std::vector<std::string>& words,
                      bool stdoutToPipe = false);

    void send(std::string_view bytes);
    void pressArrow(Arrow arrow);
    void type(std::string_view text) { send(text); }

    // Reads the pty until predicate() holds; false when the timeout passed first.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForText(int column, int row, std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads whatever arrives within the given time (for checks that something does NOT happen).
    void pump(std::chrono::milliseconds duration);

    // The screen, 1-based: rowText gives the row as code page 437 codes (see cp437Code; cells
    // that have no code show as '?', empty cells as blanks).
    std::string rowText(int row) const;
    std::string text(int column, int row, int length) const;
    std::string trimmedRow(int row) const;  // rowText without its trailing blanks
    uint32_t cellChar(int column, int row) const;
    CellColour cellColour(int column, int row) const;
    CellLook cellLook(int column, int row) const;
    int cellDosColour(int column, int row) const { return dosColour(cellColour(column, row)); }
    int cursorColumn() const;
    int cursorRow() const;
    bool altScreen() const { return altScreen_; }
    std::string screenDump() const;  // the whole screen, for failure messages

    void resize(int columns, int rows);
    void sendSignal(int signal) const;
    // The terminal goes away, as when an ssh session is lost: the pty's master is closed, so the
    // program gets the hangup. Nothing is read from it after.
    void hangUp();
    // The pty's own settings and flow, through its slave (tcflow's TCOOFF and TCOON), and bytes
    // written into its output as if the program had written them, as far as they fit (returns
    // how many did): a terminal that stops reading is one whose output is full.
    void flow(int action) const;
    size_t fillOutput(size_t most) const;
    std::optional<ExitStatus> waitForExit(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const { return pid_ > 0 && !exitStatus_; }
    pid_t pid() const { return pid_; }

    const std::string& output() const { return output_; }  // every byte the program wrote
    const std::string& capturedStdout() const { return stdout_; }
    const termios& termiosAtStart() const { return termiosAtStart_; }
    termios slaveTermios() const;  // the pty's settings as they are now

  private:
    void feed(const char* bytes, size_t length);
    bool readAvailable(int timeoutMs);
    static void terminalAnswer(const char* bytes, size_t length, void* self);
    static int termProperty(VTermProp property, VTermValue* value, void* self);

    std::string directory_;
    int columns_, rows_;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int master_ = -1;
    int stdoutPipe_ = -1;
    pid_t pid_ = -1;
    std::optional<ExitStatus> exitStatus_;
    bool eof_ = false;
    bool altScreen_ = false;
    bool latin1_ = false;
    bool capturingAnswer_ = false;
    std::string answer_;
    std::string output_;
    std::string stdout_;
    std::string slaveName_;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
    termios termiosAtStart_{};
    std::chrono::steady_clock::time_point loneEscapeAt_{};
};

// Starts vlxi in the terminal's scratch directory and waits until its main menu is shown.
bool startVlxi(VlxiTerminal& terminal, const std::vector<std::string>& words = {"/SIM"});
// Alt+Q, then the exit.
std::optional<ExitStatus> quitVlxi(VlxiTerminal& terminal);
