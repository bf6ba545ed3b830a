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
    // TS: the title's start without a column (ncurses' name for it); fsl ends it.
    {statusLineTitle, {"TS", "fsl"}},
    // A status line proper: hs says there is one, tsl moves to it, fsl comes back.
    {statusLineTitle, {"hs", "tsl", "fsl"}},
};

// Families whose descriptions (as shipped, or as a user's TERM names them) often lack XT but
// whose terminals take xterm's title sequences.
constexpr const char* xtermTitleFamilies[] = {
    "xterm", "rxvt", "screen", "tmux",    "alacritty", "foot",
    "kitty", "vte",  "gnome",  "konsole", "st-",       "wezterm",
};

bool hasAll(const FeatureRow& row, HasCapability has) {
    for (const char* name : row.capabilities)
        if (name != nullptr && !has(name)) return false;
    return true;
}
}  // namespace

uint8_t terminalFeatures(const char* term, HasCapability has) {
    uint8_t features = 0;
    for (const FeatureRow& row : featureRows)
        if (hasAll(row, has)) features |= row.feature;
    if (features != 0 || term == nullptr) return features;
    for (const char* family : xtermTitleFamilies)
        if (std::strncmp(term, family, std::strlen(family)) == 0) return xtermTitle;
    return features;
}
