// The web remote's guards: small tables searched in full (a few dozen rows at most in use).
#include "platform/remote/web_guard.h"

#include <algorithm>

#include "platform/remote/secret.h"

// Keeps three small tables that the caller owns, one row per address or session, with time handed
// in. A sign-in first gets its turn from signInTurn; after a wrong secret the caller hands that
// same turn to wrongSecret, which moves the address's next turn on. Each connection counted by
// takeConnection is to be given back once with dropConnection. Sessions enter at the back, so the
// front is the one signed in longest ago, and tokens that are pushed out or expire go to the
// caller through `ended`.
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
    // Counted from the turn, not from now, so sign-ins sent together queue up: with turns at 0 s
    // and 1 s they are answered at 1 s and 2 s.
    WebTime from = turn + failedSignInPause;
    for (SignInPacing::Address& row : rows)
        if (row.address == address) {
            // A sign-in with an earlier turn may finish late; the maximum keeps it from pulling
            // the address's next turn back.
            row.from = std::max(row.from, from);
            return from;
        }
    if (rows.size() >= pacedAddressesMax)  // full of guessing addresses: the soonest free goes
        rows.erase(std::min_element(rows.begin(), rows.end(),
                                    [](const auto& a, const auto& b) { return a.from < b.from; }));
    rows.push_back({std::string(address), from});
    return from;
}

bool takeConnection(AddressConnections& connections, std::string_view address) {
    for (AddressConnections::Address& row : connections.addresses)
        if (row.address == address) {
            if (row.open >= connectionsPerAddressMax) return false;
            ++row.open;
            return true;
        }
    connections.addresses.push_back({std::string(address), 1});
    return true;
}

void dropConnection(AddressConnections& connections, std::string_view address) {
    std::vector<AddressConnections::Address>& rows = connections.addresses;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].address != address) continue;
        // The row goes with its last connection, so the table holds only addresses with something
        // open.
        if (--rows[i].open <= 0) rows.erase(rows.begin() + static_cast<ptrdiff_t>(i));
        return;
    }
}

void addSession(WebSessions& sessions, std::string token, WebTime now,
                std::vector<std::string>& ended) {
    std::vector<WebSessions::Session>& rows = sessions.sessions;
    // useSession does not reorder the rows, so the session signed in first goes, even if it was
    // used a moment ago.
    while (rows.size() >= sessionsMax) {
        ended.push_back(std::move(rows.front().token));
        rows.erase(rows.begin());
    }
    rows.push_back({std::move(token), now});
}

bool useSession(WebSessions& sessions, std::string_view token, WebTime now) {
    bool found = false;
    for (WebSessions::Session& row : sessions.sessions) {
        // An idle time of exactly the lifetime is already over, as in expireSessions. The loop
        // goes on after a match.
        bool live = sameSecret(token, row.token) && now - row.used < sessionIdleLifetime;
        if (live) row.used = now;
        found = live || found;
    }
    return found;
}

void expireSessions(WebSessions& sessions, WebTime now, std::vector<std::string>& ended) {
    std::vector<WebSessions::Session>& rows = sessions.sessions;
    for (size_t i = 0; i < rows.size();) {
        if (now - rows[i].used >= sessionIdleLifetime) {
            ended.push_back(std::move(rows[i].token));
            rows.erase(rows.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}
