// Comparing a secret a remote peer offers with the one the user set, shared by the remotes.
#pragma once

#include <cstddef>
#include <string_view>

// The same length and bytes. Every byte of `given` is looked at, against the secret repeated, so
// the time taken tells only the length of what was sent, which the sender knows anyway. An empty
// secret matches nothing.
inline bool sameSecret(std::string_view given, std::string_view secret) {
    if (secret.empty()) return false;
    volatile unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
    return difference == 0;
}
