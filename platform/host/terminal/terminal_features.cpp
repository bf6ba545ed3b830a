// The terminal feature table: terminfo first, the names of terminal families only where the
// description says nothing.
#include "terminal_features.h"

#include <cstring>

namespace {
struct FeatureRow {
    TerminalFeature feature;
    const char* capabilities[3];  // all of them present; nullptr ends a shorter list
};
constexpr FeatureRow featureRows[] = {
    // ncurses' XT: the terminal takes xterm's own control sequences (title, title stack, modes).
    {xtermTitle, {"XT"}},
    {metaSendsEscape, {"XT"}},
    // TS: the title's start without a column (ncurses' name for it); fsl ends it.
    {statusLineTitle, {"TS", "fsl"}},
    // A status line proper: hs says there is one, tsl moves to it, fsl comes back.
    {statusLineTitle, {"hs", "tsl", "fsl"}},
};

// Families whose descriptions (as shipped, or as a user's TERM names them) often lack XT but
// whose terminals take xterm's title sequences; xterm's own take its modes too.
struct FamilyRow {
    const char* namePrefix;
    uint8_t features;
};
constexpr uint8_t titleOnly = xtermTitle;
constexpr FamilyRow families[] = {
    {"xterm", xtermTitle | metaSendsEscape},
    {"rxvt", titleOnly},
    {"screen", titleOnly},
    {"tmux", titleOnly},
    {"alacritty", titleOnly},
    {"foot", titleOnly},
    {"kitty", titleOnly},
    {"vte", titleOnly},
    {"gnome", titleOnly},
    {"konsole", titleOnly},
    {"st-", titleOnly},
    {"wezterm", titleOnly},
};

// Terminals that take a title but cannot give the user's back: st ignores the title stack (its
// description has XT all the same), and urxvt's status line is its title, which dsl empties. The
// title is left as the user had it there, and what it would say goes to the message line.
struct NameRow {
    const char* name;
    bool prefix;  // names every TERM that starts with it, else only itself
};
constexpr NameRow titleNotGivenBack[] = {{"st", false}, {"st-", true}, {"rxvt", true}};

bool titleCannotBeGivenBack(const char* term) {
    for (const NameRow& row : titleNotGivenBack)
        if (row.prefix ? std::strncmp(term, row.name, std::strlen(row.name)) == 0
                       : std::strcmp(term, row.name) == 0)
            return true;
    return false;
}

bool hasAll(const FeatureRow& row, HasCapability has) {
    for (const char* name : row.capabilities)
        if (name != nullptr && !has(name)) return false;
    return true;
}
}  // namespace

Multiplexer multiplexerOf(const char* tmuxVariable, const char* styVariable) {
    bool tmux = tmuxVariable != nullptr && *tmuxVariable != '\0';
    bool screen = styVariable != nullptr && *styVariable != '\0';
    // One inside the other: which is inside cannot be told, and a request wrapped for the wrong
    // one shows as text. Nothing is asked through them then.
    if (tmux && screen) return Multiplexer::none;
    if (tmux) return Multiplexer::tmux;
    if (screen) return Multiplexer::screen;
    return Multiplexer::none;
}

std::string passedThrough(Multiplexer multiplexer, std::string_view sequence) {
    if (multiplexer == Multiplexer::none) return std::string(sequence);
    std::string wrapped = multiplexer == Multiplexer::tmux ? "\x1bPtmux;" : "\x1bP";
    for (char c : sequence) {
        if (c == '\x1b' && multiplexer == Multiplexer::tmux) wrapped += '\x1b';
        wrapped += c;
    }
    return wrapped + "\x1b\\";
}

AltKeyRequests altKeyRequests(uint8_t features, Multiplexer multiplexer) {
    constexpr std::string_view take = "\x1b[?1036s\x1b[?1036h", giveBack = "\x1b[?1036r";
    if (multiplexer != Multiplexer::none)
        return {passedThrough(multiplexer, take), passedThrough(multiplexer, giveBack),
                passedThrough(multiplexer, "\x1b[?1036h")};
    if (features & metaSendsEscape) return {std::string(take), std::string(giveBack), ""};
    return {};
}

bool mayBeEightBitAlt(char32_t character) {
    if (character < 0x80 || character > 0xFF) return false;
    char32_t key = character - 0x80;
    return (key >= U'a' && key <= U'z') || (key >= U'A' && key <= U'Z') ||
           (key >= U'0' && key <= U'9');
}

std::string withoutPadding(std::string_view capability) {
    std::string plain;
    for (size_t i = 0; i < capability.size(); ++i) {
        if (capability[i] == '$' && i + 1 < capability.size() && capability[i + 1] == '<') {
            size_t end = capability.find('>', i + 2);
            std::string_view inside =
                end == std::string_view::npos ? "" : capability.substr(i + 2, end - i - 2);
            bool delay = !inside.empty() &&
                         inside.find_first_not_of("0123456789.*/") == std::string_view::npos &&
                         (inside[0] >= '0' && inside[0] <= '9');
            if (delay) {
                i = end;
                continue;
            }
        }
        plain += capability[i];
    }
    return plain;
}

uint8_t terminalFeatures(const char* term, HasCapability has) {
    uint8_t features = 0;
    for (const FeatureRow& row : featureRows)
        if (hasAll(row, has)) features |= row.feature;
    if (term == nullptr) return features;
    if (features == 0)
        for (const FamilyRow& family : families)
            if (std::strncmp(term, family.namePrefix, std::strlen(family.namePrefix)) == 0) {
                features = family.features;
                break;
            }
    if (titleCannotBeGivenBack(term)) features &= ~(xtermTitle | statusLineTitle);
    return features;
}
