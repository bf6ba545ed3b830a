// Fuzzes the web remote's guards with any sequence of events: sign-ins right and wrong from a
// handful of addresses, connections opened and closed, sessions added, used and expired, with
// time moving on by any step. The tables stay bounded, no address holds more than its share,
// another address's sign-in never waits for a guesser's, and an ended session is never live.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/remote/web_guard.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SignInPacing pacing;
    AddressConnections connections;
    WebSessions sessions;
    std::vector<int> open(8, 0);
    std::vector<std::string> ended;
    WebTime now{std::chrono::hours(1)};
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint8_t op = data[i] & 7, arg = data[i + 1];
        std::string address = "10.0.0." + std::to_string(arg & 7);
        WebTime turn;
        switch (op) {
            case 0:  // time moves on, up to about four minutes
                now += std::chrono::milliseconds(arg * arg * 4);
                break;
            case 1:  // a wrong secret
                if (signInTurn(pacing, address, now, turn)) {
                    check(turn >= now && turn - now <= signInQueueLimit);
                    check(wrongSecret(pacing, address, turn, now) == turn + failedSignInPause);
                }
                break;
            case 2: {  // an address that never guessed signs in at once
                std::string stranger = "10.1.0." + std::to_string(arg);
                check(signInTurn(pacing, stranger, now, turn) && turn == now);
                break;
            }
            case 3:  // a connection
                if (takeConnection(connections, address)) ++open[arg & 7];
                check(open[arg & 7] <= connectionsPerAddressMax);
                break;
            case 4:
                if (open[arg & 7] > 0) {
                    dropConnection(connections, address);
                    --open[arg & 7];
                }
                break;
            case 5:
                addSession(sessions, "t" + std::to_string(arg), now, ended);
                break;
            case 6:
                useSession(sessions, "t" + std::to_string(arg), now);
                break;
            case 7:
                expireSessions(sessions, now, ended);
                break;
        }
        check(pacing.addresses.size() <= pacedAddressesMax);
        check(sessions.sessions.size() <= sessionsMax);
        check(connections.addresses.size() <= 8);
        for (const WebSessions::Session& session : sessions.sessions) check(session.used <= now);
    }
    // What expired is not live any more; what was pushed out may come back only when added anew.
    expireSessions(sessions, now + sessionIdleLifetime, ended);
    check(sessions.sessions.empty());
    for (const std::string& token : ended) check(!useSession(sessions, token, now));
    return 0;
}
