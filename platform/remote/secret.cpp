// The length rule of the remotes' secrets.
#include "platform/remote/secret.h"

// Strips one LF and then one CR, so a CRLF ending goes too, and measures what is left in bytes:
// spaces and further line ends count. The secret is shortened in place even on failure; error is
// written only then.
bool acceptSecret(std::string& secret, std::string_view whose, std::string& error) {
    if (!secret.empty() && secret.back() == '\n') secret.pop_back();
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    const char* broken = secret.size() < secretMinimum   ? " must be at least "
                         : secret.size() > secretMaximum ? " may be at most "
                                                         : nullptr;
    if (broken == nullptr) return true;
    error = std::string(whose) + broken +
            std::to_string(secret.size() < secretMinimum ? secretMinimum : secretMaximum) +
            " characters long";
    return false;
}
