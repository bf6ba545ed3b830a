// The soak: the real binary on a copy of the demo show at the fastest timer rate and the
// shortest step delay, fed a few thousand seeded random keystrokes over every mode (main loop,
// prompts, messages, editor, manual and random mode, the file commands, F1-F10, paging).
//
// A model of what the keys must do (the slot names, the selection, which files exist, which
// programs were saved) runs alongside; after every episode of keys the screen must agree with
// it. At the end Alt+Q must still close the show cleanly, nothing may have reached standard
// error (where the sanitizers report), and every file on disk must be a well-formed pattern or
// program file, the programs byte for byte as the model expects.
//
// VLXI_SOAK_SEED repeats a run (the seed is printed); VLXI_SOAK_KEYS and VLXI_SOAK_SECONDS bound
// it (3000 keys, 45 s by default: whichever comes first).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/show_run.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Slots are numbered from 1. Slots 1 to 18 belong to the user, 19 and 20 start the two modes, so
// loops that load, clear or collect a program stop at 18.
constexpr int slotCount = 20, randomSlot = 19, manualSlot = 20;

// Names keep the case they were typed in, but file and program lookups use upper case: a slot
// shown as "Mix" is looked up as "MIX".
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0,
// because strtol reports no error here.
long fromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// What the program must hold after the keys sent so far.
struct Model {
    // Indexed by slot number, so element 0 is unused. An empty string means the slot is unnamed.
    std::array<std::string, slotCount + 1> names;
    // Set by editing and renaming, cleared by loading, saving and deleting. It decides which
    // patterns a program save writes out first.
    std::array<bool, slotCount + 1> modified{};
    int selected = 1;
    bool manual = false, random = false;
    std::set<std::string> patternFiles;  // base names of the .VLX files, upper case
    // Entries are kept in the order of the program file, because the final check compares bytes.
    std::map<std::string, std::vector<showrun::ProgramEntry>> programs;  // by upper-case name
    int delayUps = 0;  // PgUp presses not yet undone by PgDn
};

// What was reached, for the coverage check and the report.
struct Figures {
    int keys = 0, episodes = 0;
    std::map<std::string, int> reached;
};

// Plays the keys and keeps the model in step. Each helper sends its key and updates the model at
// once, without reading the screen, except where a message must be up first; agrees() then lets
// the program catch up. Since every choice comes from the seeded generator and the model, a seed
// gives the same keys again, and only the time limit can change how many are sent.
class Soak {
  public:
    Soak(VlxiTerminal& terminal, unsigned seed) : t(terminal), rng(seed) {}

    void loadDemoModel() {
        // The expected start state is read from the example files themselves. Their stems are
        // taken as they are, so they must be in upper case for the later lookups to find them.
        std::vector<showrun::ProgramEntry> entries;
        std::string demo = showrun::readAll(showrun::examples() / "DEFAULT.VSQ");
        ASSERT_EQ(showrun::vsqProblem(demo, &entries), "");
        m.programs["DEFAULT"] = entries;
        for (const auto& entry : fs::directory_iterator(showrun::examples()))
            if (entry.path().extension() == ".VLX")
                m.patternFiles.insert(entry.path().stem().string());
        for (const auto& entry : entries) m.names[entry.slot] = entry.name;
        m.names[randomSlot] = "Random";
        m.names[manualSlot] = "Manual";
    }

    // The fastest rate and the shortest delay.
    void goFast() {
        // These presses go through key() and not delayKey(), so they are not counted. Afterwards
        // delayUps == 0 stands for the shortest delay, which backToFast() relies on.
        key(keys::alt('s'));
        key("d");
        for (int i = 0; i < 12; ++i) key(keys::pageDown);
        m.delayUps = 0;
    }

    void episode(int kind) {
        ++f.episodes;
        // The log starts afresh, so a failure report shows only the keys of the episode that broke
        // the agreement.
        log.clear();
        switch (kind) {
            case 0:
                navigate();
                break;
            case 1:
                enterSlot(randomSlot);
                break;
            case 2:
                enterSlot(manualSlot);
                break;
            case 3:
                enterSlot(pick(2) ? namedUserSlot() : unnamedUserSlot());
                break;
            case 4:
                edit();
                break;
            case 5:
                openPattern();
                break;
            case 6:
                save();
                break;
            case 7:
                rename();
                break;
            case 8:
                del();
                break;
            case 9:
                openProgram();
                break;
            case 10:
                saveProgram();
                break;
        }
    }
    // Must equal the number of cases in episode(). The weights below follow the same order, and
    // the test uses this count to run each kind once.
    static constexpr int kinds = 11;
    int randomKind() {
        // Navigation and the file commands most, the modes and the editor often.
        static constexpr int weights[kinds] = {6, 2, 2, 2, 3, 2, 2, 2, 1, 2, 2};
        std::discrete_distribution<int> kind(std::begin(weights), std::end(weights));
        return kind(rng);
    }

    // The screen agrees with the model: menu, message line, selection, every slot's name.
    ::testing::AssertionResult agrees() {
        // Keys are sent without waiting for their effect, so the screen may lag behind the model
        // for a while. Only a difference that lasts 20 seconds counts as a failure.
        bool same = t.waitFor([&] { return screenMatches(); }, std::chrono::seconds(20));
        if (same) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        failure << "after episode " << f.episodes << " (" << f.keys << " keys), last keys: " << log
                << "\nmodel: selected " << m.selected << (m.manual ? ", manual" : "")
                << (m.random ? ", random" : "") << ", names:";
        for (int s = 1; s <= slotCount; ++s) failure << " " << s << "=" << m.names[s];
        failure << "\n" << t.screenDump();
        return failure;
    }

    void leaveManualMode() {
        // Down leads from slot 20 to slot 1. enterSlot() already ends manual mode itself, so
        // between episodes this normally sends nothing.
        if (m.manual) arrow(Arrow::down);
    }

    const Model& model() const { return m; }
    Figures& figures() { return f; }

  private:
    bool screenMatches() const {
        // An empty row 24 together with the menu means that no prompt or message is still open.
        if (!showrun::mainMenuShown(t) || !t.trimmedRow(24).empty()) return false;
        // Slot s is drawn on row s + 2, and the number of the selected slot is bright white (15).
        if (t.cellDosColour(2, m.selected + 2) != 15) return false;
        for (int s = 1; s <= slotCount; ++s) {
            std::string shown = t.text(4, s + 2, 9);
            // All nine columns are compared, so remains of a longer earlier name are noticed:
            // "wave" must be followed by five blanks. Names must not be longer than 9 characters,
            // or the unsigned subtraction wraps round.
            if (shown != m.names[s] + std::string(9 - m.names[s].size(), ' ')) return false;
        }
        return true;
    }

    // True once in n times on average: pick(6) is a one in six chance, pick(2) an even one.
    bool pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng) == 0; }
    // Both ends are included.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    // A value listed twice in the array is twice as likely.
    template <typename T, size_t n>
    const T& oneOf(const T (&choices)[n]) {
        return choices[std::uniform_int_distribution<size_t>(0, n - 1)(rng)];
    }

    void note(std::string_view bytes) {
        // One call counts as one key, even when an Alt or function key is sent as several bytes.
        ++f.keys;
        std::string shown;
        for (char c : bytes) shown += c == '\x1b' ? std::string("^[") : std::string(1, c);
        log += shown + " ";
        if (log.size() > 400) log.erase(0, log.size() - 400);
    }
    void key(std::string_view bytes) {
        note(bytes);
        t.send(bytes);
    }
    void arrow(Arrow a) {
        // The order must match the values of Arrow, which serve as the index.
        static const char* const names[] = {"Up", "Down", "Left", "Right"};
        note(names[static_cast<int>(a)]);
        t.pressArrow(a);
        // Left and Right leave the model alone. Up and Down wrap round at slots 1 and 20, and in
        // manual mode they also end the mode, landing on the neighbours of slot 20: 19 or 1.
        if (a == Arrow::up || a == Arrow::down) {
            if (m.manual) {
                m.selected = a == Arrow::up ? randomSlot : 1;
                m.manual = false;
            } else if (a == Arrow::up) {
                m.selected = m.selected == 1 ? slotCount : m.selected - 1;
            } else {
                m.selected = m.selected == slotCount ? 1 : m.selected + 1;
            }
        }
    }
    // An arrow in the editor moves its step cursor, not the slot cursor.
    void stepArrow(Arrow a) {
        static const char* const names[] = {"Up", "Down", "Left", "Right"};
        note(names[static_cast<int>(a)]);
        t.pressArrow(a);
    }
    void reach(const std::string& what) { ++f.reached[what]; }

    void moveTo(int slot) {
        leaveManualMode();
        // Takes the shorter way round. From 18 to 2, down is (2 - 18 + 20) % 20 = 4, so Down is
        // pressed 4 times; from 2 to 18 it is 16, so Up is pressed 20 - 16 = 4 times.
        int down = (slot - m.selected + slotCount) % slotCount;
        if (down <= slotCount - down)
            for (int i = 0; i < down; ++i) arrow(Arrow::down);
        else
            for (int i = 0; i < slotCount - down; ++i) arrow(Arrow::up);
    }
    int namedUserSlot() {
        std::vector<int> slots;
        for (int s = 1; s <= 18; ++s)
            if (!m.names[s].empty()) slots.push_back(s);
        // With no named slot left, any user slot will do; enterSlot() looks at the name again and
        // then expects the refusal.
        return slots.empty() ? between(1, 18) : slots[between(0, int(slots.size()) - 1)];
    }
    int unnamedUserSlot() {
        std::vector<int> slots;
        for (int s = 1; s <= 18; ++s)
            if (m.names[s].empty()) slots.push_back(s);
        // When every user slot has a name, a named one is returned and Enter simply selects it.
        return slots.empty() ? between(1, 18) : slots[between(0, int(slots.size()) - 1)];
    }

    static constexpr std::string_view functionKeys[] = {keys::f1, keys::f2, keys::f3, keys::f4,
                                                        keys::f5, keys::f6, keys::f7, keys::f8,
                                                        keys::f9, keys::f10};
    void functionKey() {
        int n = between(0, 9);
        key(functionKeys[n]);
        reach("F" + std::to_string(n + 1));
    }
    // PgUp comes once in three, so the delay tends back to the shortest. PgDn at that limit
    // changes nothing, hence the clamp at 0; a negative count would make backToFast() send too few
    // presses after later PgUps.
    void delayKey() {
        if (pick(3)) {
            key(keys::pageUp);
            ++m.delayUps;
        } else {
            key(keys::pageDown);
            m.delayUps = std::max(0, m.delayUps - 1);
        }
    }
    // Keys that do nothing in the main loop (digits set the random share in random mode).
    void idleKey() {
        // Lower-case "d" is idle here, while the capital "D" sent by del() deletes the slot. The
        // editor also uses this list; there some of these are lamp keys, which is harmless because
        // the model does not follow pattern contents.
        static const char* const idle[] = {"z", "x", "q",        "d",     "#",     "1",
                                           "5", "9", "\x1b[23~", "\x1bx", "\x1bw", " "};
        key(oneOf(idle));
    }
    // Back to the fastest rate and the shortest delay after a run of speed keys.
    void backToFast() {
        key(keys::alt('s'));
        key("d");
        // Counts delayUps down to 0 while undoing it, so model and program end at the same delay.
        for (; m.delayUps > 0; --m.delayUps) key(keys::pageDown);
    }

    // Slot cursor, paging, delay and speed keys, F1-F10 and keys that do nothing.
    void navigate() {
        reach("main loop");
        // The commands below belong to the main loop.
        leaveManualMode();
        for (int i = between(4, 14); i > 0; --i) {
            switch (between(0, 9)) {
                case 0:
                    arrow(Arrow::up);
                    break;
                case 1:
                    arrow(Arrow::down);
                    break;
                case 2:
                    arrow(Arrow::left);
                    break;
                case 3:
                    arrow(Arrow::right);
                    reach("paging");
                    break;
                case 4:
                    delayKey();
                    break;
                case 5: {
                    // The key after Alt+S goes with it, so the pair is sent together. Several
                    // choices leave another rate behind, which backToFast() puts right at the end.
                    static const char* const after[] = {"d", "d", "1", "4", "9", "0", "x"};
                    key(keys::alt('s'));
                    key(oneOf(after));
                    reach("speed key");
                    break;
                }
                case 6:
                case 7:
                    functionKey();
                    break;
                case 8:
                    if (m.random) {
                        key(std::string(1, static_cast<char>('1' + between(0, 8))));
                        reach("random share");
                    } else {
                        idleKey();
                    }
                    break;
                default:
                    idleKey();
                    break;
            }
        }
        backToFast();
    }

    // Enter on a slot: a refusal for an unnamed one, random mode on 19, manual mode on 20.
    void enterSlot(int slot) {
        moveTo(slot);
        key(keys::enter);
        // A refusal changes nothing in the model, so random mode stays on if it was on.
        if (m.names[slot].empty()) {
            reach("refusal");
            // The key that ends the wait runs as the next command: one that does nothing.
            ASSERT_TRUE(t.waitForText(1, 24, "Pattern name must be defined")) << t.screenDump();
            key("z");
            return;
        }
        // Enter on a named slot also ends random mode, unless that slot is 19 itself.
        m.random = slot == randomSlot;
        m.manual = slot == manualSlot;
        if (m.random) {
            reach("random mode");
            for (int i = between(2, 8); i > 0; --i) {
                if (pick(2)) {
                    key(std::string(1, static_cast<char>('1' + between(0, 8))));
                    reach("random share");
                } else {
                    functionKey();
                }
            }
        } else if (m.manual) {
            reach("manual mode");
            // In manual mode letters such as "s", "e" or "D" switch lamps and do not run commands,
            // so the model needs no change for them.
            static const std::string lampKeys = "qwertzuiasdfghjkyxcvbnm,QWERTZUIASDFGHJKYXCVBNM";
            for (int i = between(4, 20); i > 0; --i) {
                switch (between(0, 7)) {
                    case 0:
                        key(keys::enter);
                        break;  // none of these act in manual mode
                    case 1:
                        functionKey();
                        break;
                    case 2:
                        arrow(pick(2) ? Arrow::left : Arrow::right);
                        break;
                    case 3:
                        key(pick(2) ? keys::pageUp : keys::pageDown);
                        break;
                    default:
                        key(std::string(1, lampKeys[between(0, int(lampKeys.size()) - 1)]));
                }
            }
            // Up and Down are kept out of the loop above because they end manual mode. One of them
            // is sent here, so the episode always finishes in the main loop.
            arrow(pick(2) ? Arrow::up : Arrow::down);
            reach("manual mode left");
        }
    }

    void edit() {
        reach("editor");
        key("e");
        // Entering the editor counts as a change, whatever keys follow. The selected slot is used
        // as it is, 19 and 20 included.
        m.modified[m.selected] = true;
        static const std::string lampKeys = "qwertzuiasdfghjkyxcvbnm,ERDSA";
        for (int i = between(3, 25); i > 0; --i) {
            switch (between(0, 11)) {
                case 0:
                    key(keys::enter);
                    break;
                case 1:
                    key(keys::insert);
                    break;
                case 2:
                    key(keys::del);
                    break;
                case 3:
                    stepArrow(Arrow::up);
                    break;
                case 4:
                    stepArrow(Arrow::down);
                    break;
                case 5:
                    stepArrow(pick(2) ? Arrow::left : Arrow::right);
                    break;
                case 6:
                    // The delay stays changed after the editor is left, so it is undone here.
                    delayKey();
                    break;
                case 7:
                    pick(2) ? functionKey() : idleKey();
                    break;
                default:
                    key(std::string(1, lampKeys[between(0, int(lampKeys.size()) - 1)]));
            }
        }
        key(keys::esc);
        backToFast();
    }

    // A name typed at a prompt, with Backspace and now and then Esc (which empties the line);
    // what the prompt returns.
    std::string typeName() {
        reach("prompt");
        // The list holds edge cases on purpose: an empty name, one with a space, one of ten
        // characters, and "b" twice so that names collide more often.
        static const char* const names[] = {"a",   "b",   "c1", "wave",       "chase", "soak",
                                            "Mix", "x y", "",   "abcdefghij", "meet",  "b"};
        std::string wanted = oneOf(names);
        std::string line;
        if (pick(6)) {
            key("junk");
            // note() counted "junk" as one key; this adds the other three.
            f.keys += 3;
            key(keys::esc);  // clears the line
        }
        for (char c : wanted) {
            // A wrong letter taken back at once must leave the line as it was.
            if (pick(8)) {
                key("k");
                key(keys::backspace);
                reach("backspace");
            }
            key(std::string(1, c));
            line += c;
        }
        if (pick(5)) {
            key(keys::backspace);
            reach("backspace");
            if (!line.empty()) line.pop_back();
        }
        key(keys::enter);
        // The prompt takes more than 8 characters but returns the first 8, and Backspace works on
        // the full line. "abcdefghij" with one Backspace is "abcdefghi", which still returns
        // "abcdefgh"; "Mix" with one Backspace returns "Mi".
        return line.substr(0, 8);
    }
    void held(const std::string& message) {
        reach("message");
        // Waiting for the text first shows that the message really appeared before Enter ends it.
        // A failure returns only from this helper; the test stops at the check around episode().
        ASSERT_TRUE(t.waitForText(1, 24, message)) << t.screenDump();
        key(keys::enter);  // one of the keys that end the wait; it is used up
    }
    void refused() {
        reach("Invalid name");
        ASSERT_TRUE(t.waitForText(1, 24, "Invalid name")) << t.screenDump();
        // Unlike in held(), the key is passed on as a command, so it has to be an idle one.
        key("z");  // left for the main loop, where it does nothing
    }
    // Called by the open, save and rename commands. Editing and deleting leave random mode on.
    void leaveRandom() { m.random = false; }
    static bool hasSpace(const std::string& name) { return name.find(' ') != std::string::npos; }

    void openPattern() {
        reach("open pattern");
        key("o");
        int s = m.selected;
        // No prompt opens on slots 19 and 20. Typing a name there would run its letters as
        // commands.
        if (s == randomSlot || s == manualSlot) return;
        leaveRandom();
        std::string name = typeName();
        // An empty name cancels without a message, unlike in openProgram().
        if (name.empty()) return;
        if (!m.patternFiles.count(upper(name))) {
            held("Program not found");
            return;
        }
        // The name is shown as typed, although the file was found by its upper-case form.
        m.names[s] = name;
        m.modified[s] = false;
    }
    void savePattern(int s) {
        // Slots with the same name share one file, so saving a second one adds nothing to the set.
        m.patternFiles.insert(upper(m.names[s]));
        m.modified[s] = false;
    }
    void save() {
        reach("save");
        key("s");
        leaveRandom();
        int s = m.selected;
        // Only an unnamed slot asks for a name. Slots 19 and 20 are not excluded: saving on 19
        // under its first name writes the pattern RANDOM.
        if (m.names[s].empty()) {
            std::string name = typeName();
            if (hasSpace(name)) return refused();
            if (name.empty()) return;
            m.names[s] = name;
        }
        savePattern(s);
    }
    void rename() {
        reach("rename");
        key("r");
        leaveRandom();
        std::string name = typeName();
        if (hasSpace(name)) return refused();
        // An empty name is accepted and makes the slot unnamed. There is no check for slots 19 and
        // 20, so these can be renamed or emptied too, and enterSlot() then expects a refusal
        // there. No file changes until a save.
        m.names[m.selected] = name;
        m.modified[m.selected] = true;
    }
    void del() {
        reach("delete");
        key("D");
        // Slots 19 and 20 cannot be deleted. For the others only the slot is emptied; the pattern
        // file stays on disk.
        if (m.selected > 18) return;
        m.names[m.selected].clear();
        m.modified[m.selected] = false;
    }
    void openProgram() {
        reach("open program");
        key("p");
        leaveRandom();
        std::string name = typeName();
        auto program = m.programs.find(upper(name));
        // An empty name gets the message as well. The slots keep their names in both cases.
        if (name.empty() || program == m.programs.end()) {
            held("Program not found");
            return;
        }
        reach("program read");
        // All user slots are emptied first, so those the program does not list end up unnamed.
        for (int s = 1; s <= 18; ++s) {
            m.names[s].clear();
            m.modified[s] = false;
        }
        // Each missing pattern brings its own message, in file order, and each needs its own
        // Enter. Its slot stays unnamed.
        for (const auto& entry : program->second) {
            if (m.patternFiles.count(upper(entry.name)))
                m.names[entry.slot] = entry.name;
            else
                held("Pattern '" + entry.name + "' not found");
        }
        m.manual = m.random = false;
    }
    void saveProgram() {
        reach("save program");
        key("a");
        leaveRandom();
        std::string name = typeName();
        // Here an empty name is refused with a message, while save() lets it pass silently.
        if (name.empty() || hasSpace(name)) return refused();
        std::vector<showrun::ProgramEntry> entries;
        for (int s = 1; s <= 18; ++s) {
            if (m.names[s].empty()) continue;
            // Changed patterns are written along with the program, so the names it lists have
            // files behind them.
            if (m.modified[s]) savePattern(s);
            entries.push_back({s, m.names[s]});
        }
        // Replaces a program saved earlier under the same name in any mix of case.
        m.programs[upper(name)] = entries;
        reach("program written");
    }

    VlxiTerminal& t;
    std::mt19937 rng;
    Model m;
    Figures f;
    std::string log;
};

// The count with a blank after it, then slot and name on lines of their own, all ending in CR LF.
// Slots 1 "wave" and 3 "Mix" give "2 \r\n1\r\nwave\r\n3\r\nMix\r\n".
std::string programBytes(const std::vector<showrun::ProgramEntry>& entries) {
    std::string bytes = std::to_string(entries.size()) + " \r\n";
    for (const auto& entry : entries)
        bytes += std::to_string(entry.slot) + "\r\n" + entry.name + "\r\n";
    return bytes;
}

TEST(Soak, ThousandsOfRandomKeysOverEveryModeLeaveAWholeShow) {
    // The mask keeps a random seed within 31 bits, so it fits the int that is recorded below.
    unsigned seed = static_cast<unsigned>(
        fromEnvironment("VLXI_SOAK_SEED", static_cast<long>(std::random_device{}() & 0x7FFFFFFF)));
    const long keyTarget = fromEnvironment("VLXI_SOAK_KEYS", 3000);
    const auto budget = std::chrono::seconds(fromEnvironment("VLXI_SOAK_SECONDS", 45));
    std::cout << "soak seed " << seed << " (repeat with VLXI_SOAK_SEED=" << seed << ")"
              << std::endl;
    RecordProperty("seed", static_cast<int>(seed));

    VlxiTerminal terminal;
    // The show must be in place before the program starts, since it is read at start.
    showrun::copyDemoShow(terminal.directory());
    showrun::startLogged(terminal, {"/SIM"});
    ASSERT_TRUE(terminal.waitFor([&] { return showrun::mainMenuShown(terminal); }))
        << terminal.screenDump();

    Soak soak(terminal, seed);
    ASSERT_NO_FATAL_FAILURE(soak.loadDemoModel());
    soak.goFast();
    ASSERT_TRUE(soak.agrees()) << "seed " << seed;

    // Every kind once, in a seeded order, then at random.
    std::vector<int> order(Soak::kinds);
    for (int k = 0; k < Soak::kinds; ++k) order[k] = k;
    // A generator of its own, so that the shuffle takes no numbers from the one inside Soak.
    std::mt19937 shuffler(seed);
    std::shuffle(order.begin(), order.end(), shuffler);
    const auto started = Clock::now();
    // The limits are checked between episodes, so a run can go somewhat past them. Limits so low
    // that they cut the first eleven episodes short can make the coverage checks below fail.
    for (int n = 0; soak.figures().keys < keyTarget && Clock::now() - started < budget; ++n) {
        int kind = n < Soak::kinds ? order[n] : soak.randomKind();
        // The helpers return void on a failed ASSERT, so without this wrapper the run would carry
        // on with a model that no longer fits.
        ASSERT_NO_FATAL_FAILURE(soak.episode(kind)) << "seed " << seed;
        ASSERT_TRUE(soak.agrees()) << "seed " << seed;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    Figures& figures = soak.figures();
    std::cout << "soak: " << figures.keys << " keys in " << figures.episodes << " episodes, "
              << seconds << " s; reached:";
    for (const auto& [what, times] : figures.reached) std::cout << " " << what << " " << times;
    std::cout << std::endl;
    RecordProperty("keys", figures.keys);
    // "Invalid name" and "program read" are left out of this list, since they depend on the names
    // drawn. Looking up a missing entry gives 0 and so fails the check.
    for (const char* what :
         {"main loop", "paging", "speed key", "random mode", "random share", "manual mode",
          "manual mode left", "refusal", "editor", "prompt", "backspace", "message", "open pattern",
          "save", "rename", "delete", "open program", "save program", "program written"})
        EXPECT_GT(figures.reached[what], 0) << what << " never reached (seed " << seed << ")";
    for (int n = 1; n <= 10; ++n)
        EXPECT_GT(figures.reached["F" + std::to_string(n)], 0) << "F" << n << " never pressed";

    // Alt+Q from the main loop still ends the show with the closing screen.
    soak.leaveManualMode();
    // Waits until the earlier keys have been handled, so Alt+Q arrives in the main loop.
    ASSERT_TRUE(soak.agrees()) << "seed " << seed;
    terminal.send(keys::alt('q'));
    EXPECT_TRUE(terminal.waitForText(1, 1, "Messaggio satanico:")) << terminal.screenDump();
    auto status = terminal.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "no exit after Alt+Q (seed " << seed << ")";
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(showrun::childStderr(terminal), "") << "seed " << seed;

    // Every file: a pattern or a program as written, and nothing the model does not know of.
    const Model& model = soak.model();
    std::set<std::string> patternsOnDisk;
    for (const std::string& name : terminal.fileNames()) {
        // These two files come from the test's own way of starting the program, not from the show.
        if (name == showrun::pidFile || name == showrun::stderrFile) continue;
        std::string bytes = terminal.readFile(name).value_or("");
        fs::path path(name);
        std::string base = path.stem().string();
        if (path.extension() == ".VLX") {
            EXPECT_EQ(showrun::vlxProblem(bytes), "") << name << ": " << bytes;
            patternsOnDisk.insert(base);
        } else if (path.extension() == ".VSQ") {
            EXPECT_EQ(showrun::vsqProblem(bytes), "") << name;
            auto program = model.programs.find(base);
            if (program == model.programs.end())
                ADD_FAILURE() << "a program nobody saved: " << name;
            else
                EXPECT_EQ(bytes, programBytes(program->second)) << name;
        } else {
            ADD_FAILURE() << "a stray file: " << name;
        }
    }
    // Equality works both ways: it finds lost patterns as well as ones the model never saved.
    EXPECT_EQ(patternsOnDisk, model.patternFiles);
    // The loop over the files sees only programs that exist, so missing ones are looked for here.
    for (const auto& [name, entries] : model.programs)
        EXPECT_TRUE(terminal.readFile(name + ".VSQ")) << name << ".VSQ lost";
}
}  // namespace
