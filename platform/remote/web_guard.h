// The web remote's guards against a crowded or hostile network, apart from the network: wrong
// secrets paced per client address, open connections counted per address, and the signed-in
// sessions with their idle lifetime. Time is handed in, so every rule is tested without waiting.
#pragma once

#include <chrono>
#include <cstddef>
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

// Open connections per client address: a page needs a few (its files, then its WebSocket), so
// one address cannot take every connection the server has.
constexpr int connectionsPerAddressMax = 16;

struct AddressConnections {
    struct Address {
        std::string address;
        int open = 0;
    };
    std::vector<Address> addresses;
};

// Counts a new connection from `address`; false (and nothing counted) beyond the limit.
bool takeConnection(AddressConnections& connections, std::string_view address);
void dropConnection(AddressConnections& connections, std::string_view address);

// Signed-in sessions: a random token each, pushed out when too many are signed in, and ended
// when unused (no request bearing it, no page open with it) for the idle lifetime.
constexpr size_t sessionsMax = 64;
constexpr auto sessionIdleLifetime = std::chrono::hours(2);

struct WebSessions {
    struct Session {
        std::string token;
        WebTime used;
    };
    std::vector<Session> sessions;  // oldest first
};

// Adds a session; the tokens of the sessions that had to go for it are added to `ended`.
void addSession(WebSessions& sessions, std::string token, WebTime now,
                std::vector<std::string>& ended);
// Whether `token` is a live session; using it keeps it alive. Compares every token in full.
bool useSession(WebSessions& sessions, std::string_view token, WebTime now);
// Ends the sessions unused for the idle lifetime; their tokens are added to `ended`.
void expireSessions(WebSessions& sessions, WebTime now, std::vector<std::string>& ended);
