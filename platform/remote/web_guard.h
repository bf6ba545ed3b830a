// The web remote's guards against a crowded or hostile network, apart from the network: wrong
// secrets paced per client address, open connections counted per address, and the signed-in
// sessions with their idle lifetime. Time is handed in, so every rule is tested without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using WebTime = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

// Wrong secrets: each moves the next sign-in from the same address a pause on, so that one
// address guesses one secret a second at most; another address's sign-in never waits for it.
constexpr auto failedSignInPause = 1s;
constexpr auto signInQueueLimit = 10s;  // an address's sign-in waiting longer is turned away
constexpr size_t pacedAddressesMax = 1024;

struct SignInPacing {
    struct Address {
        std::string address;
        WebTime from;  // its next sign-in is answered no earlier
    };
    std::vector<Address> addresses;
};

// When a sign-in from `address` may be answered (now, or after its own earlier wrong secrets):
// false when that is more than signInQueueLimit away, and the sign-in is turned away at once.
bool signInTurn(const SignInPacing& pacing, std::string_view address, WebTime now,
                WebTime& answerAt);
// A wrong secret from `address` whose turn came at `turn`: it is answered a pause later, and the
// address's next sign-in no earlier. Returns when to answer it.
WebTime wrongSecret(SignInPacing& pacing, std::string_view address, WebTime turn, WebTime now);

// Connection places. A page needs a few connections (its files, then its WebSocket), and the
// operator's must always find room however many a stranger opens. A connection that has shown
// a live session holds its place for as long as it is open; one that has not is a stranger's
// for all the server knows, and lives connectionsLifetime at most, whatever it sends. When the
// places are full, or an address has its share, the oldest connection without a session goes for
// the newcomer (never one with a session), so that a stranger holding connections loses them
// to the next one to come, the operator's included.
constexpr int connectionsMax = 64;             // open TCP connections of every kind
constexpr int sessionlessConnectionsMax = 48;  // the other places wait for signed-in pages
constexpr int connectionsPerAddressMax = 16;   // one address's share
constexpr auto sessionlessConnectionLifetime = 5s;

struct WebConnections {
    struct Connection {
        uint64_t id;
        std::string address;
        WebTime opened;
        bool session;  // a request on it bore a live session
    };
    std::vector<Connection> open;  // oldest first
    uint64_t lastId = 0;
};

// A new connection from `address`: its id, or 0 when every place it could take is held by
// connections with a session. The ids of the connections that had to go for it are added to
// `evicted` (the caller closes them; closeConnection gives their places back).
uint64_t openConnection(WebConnections& connections, std::string_view address, WebTime now,
                        std::vector<uint64_t>& evicted);
// A request on the connection bore a live session: it keeps its place from now on.
void connectionShowedSession(WebConnections& connections, uint64_t id);
void closeConnection(WebConnections& connections, uint64_t id);
// When the connection must end unless it shows a session first (WebTime::max() when it did).
WebTime connectionDeadline(const WebConnections& connections, uint64_t id);

// Signed-in sessions: a random token each. A session ends when unused (no request bearing it,
// no page open with it) for the idle lifetime, and at the latest its absolute lifetime after the
// sign-in, however much it is used, so a token that leaked does not last for ever. One address
// holds at most sessionsPerAddressMax: a sign-in beyond them pushes out that address's oldest,
// never another address's. When the table is full of other addresses' sessions, the sign-in is
// refused.
constexpr size_t sessionsMax = 64;
constexpr size_t sessionsPerAddressMax = 8;
constexpr auto sessionIdleLifetime = std::chrono::hours(2);
constexpr auto sessionLifetime = std::chrono::hours(12);

struct WebSessions {
    struct Session {
        std::string token;
        std::string address;  // where it signed in from
        WebTime signedIn;
        WebTime used;
        uint32_t number;  // how the console names it
    };
    std::vector<Session> sessions;  // oldest first
    uint32_t lastNumber = 0;
};

// Adds a session; the tokens of the sessions that had to go for it are added to `ended`. False
// (nothing added) when the table is full of other addresses' sessions.
bool addSession(WebSessions& sessions, std::string token, std::string_view address, WebTime now,
                std::vector<std::string>& ended);
// Whether `token` is a live session; using it keeps it alive (within its lifetime). Compares
// every token in full.
bool useSession(WebSessions& sessions, std::string_view token, WebTime now);
// Ends the session of `token` (a sign-out) or numbered `number` (the console); the token is added
// to `ended`. False when there was none.
bool endSession(WebSessions& sessions, std::string_view token, std::vector<std::string>& ended);
bool endSessionNumbered(WebSessions& sessions, uint32_t number, std::vector<std::string>& ended);
// Ends the sessions unused for the idle lifetime or past their lifetime; their tokens are added
// to `ended`.
void expireSessions(WebSessions& sessions, WebTime now, std::vector<std::string>& ended);

// A one-time sign-in link the console shows (as text and as a QR code), for a phone that should
// not have the secret typed into it over plain http: its token signs in once, within
// pairingLifetime of being made; a newer link makes the older one useless.
constexpr auto pairingLifetime = std::chrono::seconds(60);

struct WebPairing {
    std::string token;  // empty: none
    WebTime until;
};

void newPairing(WebPairing& pairing, std::string token, WebTime now);
// Whether `token` is the live link's; a right one is spent at once. Compares every byte.
bool usePairing(WebPairing& pairing, std::string_view token, WebTime now);
