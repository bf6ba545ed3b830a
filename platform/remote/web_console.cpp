// The console's view of the web sign-ins: a copy under a lock, and the server's hooks.
#include "platform/remote/web_console.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex lock;
SignedInPage published[signedInListMax];
int publishedCount = 0;
// Only the pointer is kept, so the hooks must stay valid until the next setWebConsoleHooks call.
const WebConsoleHooks* current = nullptr;
}  // namespace

void publishSignedIn(const SignedInPage* pages, int count) {
    std::lock_guard<std::mutex> held(lock);
    // 80 sessions offered keep the first 64; a negative count keeps none.
    publishedCount = std::clamp(count, 0, signedInListMax);
    std::copy(pages, pages + publishedCount, published);
}

int readSignedIn(SignedInPage* pages, int max) {
    std::lock_guard<std::mutex> held(lock);
    int n = std::min(max, publishedCount);
    std::copy(published, published + n, pages);
    return n;
}

void setWebConsoleHooks(const WebConsoleHooks* hooks) {
    std::lock_guard<std::mutex> held(lock);
    current = hooks;
    // Without a server, readSignedIn must not go on listing sessions that nobody can end.
    if (!hooks) publishedCount = 0;
}

bool webConsoleAvailable() {
    std::lock_guard<std::mutex> held(lock);
    return current != nullptr;
}

// The hook is picked under the lock but called after its release: `lock` is not recursive, so a
// hook that published the new list through publishSignedIn would otherwise block itself.
void endSignedIn(uint32_t number) {
    void (*end)(uint32_t) = nullptr;
    {
        std::lock_guard<std::mutex> held(lock);
        if (current) end = current->endSession;
    }
    if (end) end(number);
}

bool newPairingLink(std::string& link) {
    link.clear();
    bool (*pair)(std::string&) = nullptr;
    {
        std::lock_guard<std::mutex> held(lock);
        if (current) pair = current->pairingLink;
    }
    return pair && pair(link);
}
