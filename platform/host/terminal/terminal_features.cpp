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
    for (const FamilyRow& family : families)
        if (std::strncmp(term, family.namePrefix, std::strlen(family.namePrefix)) == 0)
            return family.features;
    return features;
}
