// The web remote's guards: small tables searched in full (a few dozen rows at most in use).
#include "platform/remote/web_guard.h"

#include <algorithm>

#include "platform/remote/secret.h"

// Only reads the table; wrongSecret is what moves a row's `from`. An address without a row is
// answered at once. One whose `from` lies 4 s ahead gets now + 4 s and true; at exactly 10 s it is
// still true, beyond that false.
bool signInTurn(const SignInPacing& pacing, std::string_view address, WebTime now,
                WebTime& answerAt) {
    answerAt = now;
    for (const SignInPacing::Address& paced : pacing.addresses)
        if (paced.address == address) answerAt = std::max(now, paced.from);
    return answerAt - now <= signInQueueLimit;
}

WebTime wrongSecret(SignInPacing& pacing, std::string_view address, WebTime turn, WebTime now) {
    std::vector<SignInPacing::Address>& rows = pacing.addresses;
    // Addresses whose pause is over are forgotten: they would wait for nothing.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const SignInPacing::Address& row) {
                                  return row.from <= now && row.address != address;
                              }),
               rows.end());
    // Counted from the turn, not from `now`, so guesses sent together still queue a pause apart:
    // turns at 0 s, 1 s and 2 s are answered at 1 s, 2 s and 3 s.
    WebTime from = turn + failedSignInPause;
    for (SignInPacing::Address& row : rows)
        if (row.address == address) {
            // The later time stays, so a guess settled out of order cannot bring the address's
            // next sign-in forward.
            row.from = std::max(row.from, from);
            return from;
        }
    if (rows.size() >= pacedAddressesMax)  // full of guessing addresses: the soonest free goes
        rows.erase(std::min_element(rows.begin(), rows.end(),
                                    [](const auto& a, const auto& b) { return a.from < b.from; }));
    rows.push_back({std::string(address), from});
    return from;
}

namespace {
int indexOf(const WebConnections& connections, uint64_t id) {
    for (size_t i = 0; i < connections.open.size(); ++i)
        if (connections.open[i].id == id) return static_cast<int>(i);
    return -1;
}

// The oldest connection without a session, of `address` or of any when it is empty; -1 if none.
int oldestSessionless(const WebConnections& connections, std::string_view address) {
    // Connections are appended at the end and erased in place, so the vector stays in order of
    // opening and the first match is the oldest.
    for (size_t i = 0; i < connections.open.size(); ++i) {
        const WebConnections::Connection& c = connections.open[i];
        if (!c.session && (address.empty() || c.address == address)) return static_cast<int>(i);
    }
    return -1;
}

void evict(WebConnections& connections, int i, std::vector<uint64_t>& evicted) {
    evicted.push_back(connections.open[static_cast<size_t>(i)].id);
    connections.open.erase(connections.open.begin() + i);
}
}  // namespace

uint64_t openConnection(WebConnections& connections, std::string_view address, WebTime now,
                        std::vector<uint64_t>& evicted) {
    if (address.empty()) return 0;
    int fromAddress = 0, sessionless = 0;
    for (const WebConnections::Connection& c : connections.open) {
        if (c.address == address) ++fromAddress;
        if (!c.session) ++sessionless;
    }
    // What had to go is only chosen once the newcomer is sure of its place.
    int sameAddress =
        fromAddress >= connectionsPerAddressMax ? oldestSessionless(connections, address) : -1;
    // An address whose 16 places all bear sessions gets no more, even while the table has room.
    if (fromAddress >= connectionsPerAddressMax && sameAddress < 0) return 0;
    if (sameAddress >= 0) {
        evict(connections, sameAddress, evicted);
        // evict already took it from `open`; the count must follow, or the check below could push
        // out a second connection for the same newcomer.
        --sessionless;
    }
    if (static_cast<int>(connections.open.size()) >= connectionsMax ||
        sessionless >= sessionlessConnectionsMax) {
        int oldest = oldestSessionless(connections, {});
        // Reached only when connections with a session hold all 64 places.
        if (oldest < 0) return 0;
        evict(connections, oldest, evicted);
    }
    // Counts from 1, so that 0 stays free to mean refused.
    uint64_t id = ++connections.lastId;
    connections.open.push_back({id, std::string(address), now, false});
    return id;
}

void connectionShowedSession(WebConnections& connections, uint64_t id) {
    int i = indexOf(connections, id);
    if (i >= 0) connections.open[static_cast<size_t>(i)].session = true;
}

// An id that evict already removed is not found and nothing happens, so evicted connections may be
// closed through here as well.
void closeConnection(WebConnections& connections, uint64_t id) {
    int i = indexOf(connections, id);
    if (i >= 0) connections.open.erase(connections.open.begin() + i);
}

WebTime connectionDeadline(const WebConnections& connections, uint64_t id) {
    int i = indexOf(connections, id);
    if (i < 0) return {};  // gone already: at once
    const WebConnections::Connection& c = connections.open[static_cast<size_t>(i)];
    return c.session ? WebTime::max() : c.opened + sessionlessConnectionLifetime;
}

namespace {
bool live(const WebSessions::Session& session, WebTime now) {
    // Both limits are strict: exactly 2 hours unused is over. A session used every hour still ends
    // 12 hours after its sign-in.
    return now - session.used < sessionIdleLifetime && now - session.signedIn < sessionLifetime;
}

void endAt(WebSessions& sessions, size_t i, std::vector<std::string>& ended) {
    // The token has to leave the row before erase destroys it. Erasing in place keeps the rows
    // oldest first, which addSession relies on.
    ended.push_back(std::move(sessions.sessions[i].token));
    sessions.sessions.erase(sessions.sessions.begin() + static_cast<ptrdiff_t>(i));
}
}  // namespace

bool addSession(WebSessions& sessions, std::string token, std::string_view address, WebTime now,
                std::vector<std::string>& ended) {
    std::vector<WebSessions::Session>& rows = sessions.sessions;
    size_t own = 0;
    for (const WebSessions::Session& row : rows) own += row.address == address;
    bool full = rows.size() >= sessionsMax;
    // The address's own oldest row makes room when it holds 8, or when all 64 are taken and it
    // holds at least one. Rows past their lifetime count too until expireSessions removes them.
    if (own >= sessionsPerAddressMax || (full && own > 0)) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].address == address) {
                endAt(sessions, i, ended);
                break;
            }
    } else if (full) {
        return false;  // every place is another address's
    }
    rows.push_back({std::move(token), std::string(address), now, now, ++sessions.lastNumber});
    return true;
}

// Goes on after a match, so that the time taken does not tell the row's place. The right token
// does not revive a row past its lifetime, even if expireSessions has yet to remove it.
bool useSession(WebSessions& sessions, std::string_view token, WebTime now) {
    bool found = false;
    for (WebSessions::Session& row : sessions.sessions) {
        bool match = sameSecret(token, row.token) && live(row, now);
        if (match) row.used = now;
        found = match || found;
    }
    return found;
}

bool endSession(WebSessions& sessions, std::string_view token, std::vector<std::string>& ended) {
    for (size_t i = 0; i < sessions.sessions.size(); ++i)
        if (sameSecret(token, sessions.sessions[i].token)) {
            endAt(sessions, i, ended);
            return true;
        }
    return false;
}

bool endSessionNumbered(WebSessions& sessions, uint32_t number, std::vector<std::string>& ended) {
    for (size_t i = 0; i < sessions.sessions.size(); ++i)
        if (sessions.sessions[i].number == number) {
            endAt(sessions, i, ended);
            return true;
        }
    return false;
}

void expireSessions(WebSessions& sessions, WebTime now, std::vector<std::string>& ended) {
    // endAt moves the next row into place `i`, so `i` advances only past a row that stays.
    for (size_t i = 0; i < sessions.sessions.size();) {
        if (!live(sessions.sessions[i], now))
            endAt(sessions, i, ended);
        else
            ++i;
    }
}

void newPairing(WebPairing& pairing, std::string token, WebTime now) {
    pairing.token = std::move(token);
    pairing.until = now + pairingLifetime;
}

bool usePairing(WebPairing& pairing, std::string_view token, WebTime now) {
    bool right = !pairing.token.empty() && sameSecret(token, pairing.token) && now < pairing.until;
    // Clearing the token spends the link, since an empty one matches nothing; a wrong or late
    // token leaves it as it was.
    if (right) pairing.token.clear();
    return right;
}
