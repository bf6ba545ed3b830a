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
    WebConnections connections;
    WebSessions sessions;
    std::vector<uint64_t> evicted, opened;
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
            case 3: {  // a connection; one with a session is never the one to go
                evicted.clear();
                uint64_t id = openConnection(connections, address, now, evicted);
                for (uint64_t gone : evicted)
                    for (const WebConnections::Connection& c : connections.open)
                        check(c.id != gone);
                if (id != 0) opened.push_back(id);
                if (id != 0 && (arg & 8)) connectionShowedSession(connections, id);
                break;
            }
            case 4:  // a connection ends (or shows its session)
                if (!opened.empty()) {
                    uint64_t id = opened[arg % opened.size()];
                    if (arg & 128)
                        connectionShowedSession(connections, id);
                    else
                        closeConnection(connections, id);
                }
                break;
            case 5:  // a sign-in from one of a handful of addresses never ends another's session
                if (addSession(sessions, "t" + std::to_string(arg), address, now, ended)) {
                    check(sessions.sessions.back().address == address);
                }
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
        check(connections.open.size() <= static_cast<size_t>(connectionsMax));
        int sessionless = 0;
        for (const WebConnections::Connection& c : connections.open) {
            sessionless += !c.session;
            int same = 0;
            for (const WebConnections::Connection& d : connections.open)
                same += d.address == c.address;
            check(same <= connectionsPerAddressMax);
            check(c.session || connectionDeadline(connections, c.id) <=
                                   c.opened + sessionlessConnectionLifetime);
        }
        check(sessionless <= sessionlessConnectionsMax);
        size_t perAddress[8] = {};
        for (const WebSessions::Session& session : sessions.sessions)
            ++perAddress[session.address.back() - '0'];
        for (size_t count : perAddress) check(count <= sessionsPerAddressMax);
        for (const WebSessions::Session& session : sessions.sessions) check(session.used <= now);
    }
    // What expired is not live any more; what was pushed out may come back only when added anew.
    expireSessions(sessions, now + sessionIdleLifetime, ended);
    check(sessions.sessions.empty());
    for (const std::string& token : ended) check(!useSession(sessions, token, now));
    return 0;
}
