// Whom the OSC server talks to, as pure rules with the time handed in (milliseconds of a
// monotonic clock): the subscribers and their leases, the addresses let in by the secret, and the
// addresses whose wrong secret is being waited out.
//
// A subscription is a lease: it ends oscLeaseMs after the subscribe that began or last renewed
// it, so a client that went away stops getting feedback and frees its place by itself. A client
// keeps it by sending /vlxi/subscribe again, every few seconds. Until it does, the feedback it
// gets is bounded (oscFeedbackBudget bytes), so a subscribe forged with someone else's address
// makes vlxi send at most that much there, however long the show runs: the bytes sent out stay
// within a fixed multiple of the bytes sent in. A renewal while it still has budget left only
// extends the lease; one after the budget ran out (feedback paused, changes missed) gets the
// whole state again.
//
// Off loopback one address holds at most oscSubscribersPerAddressMax places, so subscribes forged
// in one admitted device's name (UDP does not prove where a packet came from) cannot take the
// places of the others; on loopback every program of the machine shares one address.
//
// Where a secret is asked for, an address that said it is let in until it has been silent for
// oscAdmissionIdleMs. A right secret is let in at once, before any pacing is looked at, so wrong
// hellos forged from any number of addresses, the device's own among them, never keep it out.
// A wrong secret marks its address for oscHelloPauseMs (its further wrong hellos are paced, not
// counted again); oscPacedMax addresses are remembered, the one whose pause ends first making
// room for the next. The secret is what keeps a guesser out: over UDP nothing answers a hello.
#pragma once

#include <cstdint>

constexpr int oscSubscribersMax = 8;
constexpr int oscSubscribersPerAddressMax = 2;  // a controller and an oscdump beside it
constexpr int oscPeersMax = 8;                  // addresses let in by the secret
constexpr int oscPacedMax = 32;                 // addresses waiting after a wrong secret
constexpr int64_t oscLeaseMs = 10000;
constexpr int32_t oscFeedbackBudget = 4096;  // bytes of feedback per subscribe
constexpr int64_t oscHelloPauseMs = 1000;
constexpr int64_t oscAdmissionIdleMs = 10 * 60 * 1000;

// Addresses and ports are compared as they are, in whatever byte order the caller keeps them.
struct OscSubscriber {
    uint32_t address;
    uint16_t port;
    int64_t leaseEndMs;
    int32_t budget;  // bytes it may still be sent before it renews
    bool paused;     // a message did not fit the budget: nothing more until it renews
};

struct OscAdmission {
    uint32_t address;
    int64_t lastHeardMs;
};

struct OscPaced {
    uint32_t address;
    int64_t untilMs;
};

struct OscPeers {
    OscSubscriber subscribers[oscSubscribersMax];
    int subscriberCount = 0;
    OscAdmission admissions[oscPeersMax];
    int admissionCount = 0;
    OscPaced paced[oscPacedMax];
    int pacedCount = 0;
};

enum class OscSubscribed : uint8_t {
    added,    // a new lease: send it everything now
    renewed,  // the lease and the budget start again; it missed nothing
    resumed,  // as renewed, after its budget had run out: send it everything now
    full,     // no place: the subscribers there keep theirs
};
OscSubscribed subscribeOsc(OscPeers& peers, uint32_t address, uint16_t port, int64_t nowMs,
                           int perAddressMax = oscSubscribersMax);
// The subscriber's place in the table, or -1.
int findOscSubscriber(const OscPeers& peers, uint32_t address, uint16_t port);
void unsubscribeOsc(OscPeers& peers, uint32_t address, uint16_t port);
// Ends the leases that ran out by nowMs.
void expireOscLeases(OscPeers& peers, int64_t nowMs);
// Whether a message of `bytes` may go to the subscriber now; if so, it is paid for.
bool spendOscFeedback(OscSubscriber& subscriber, int bytes);
// Subscribers that are sent feedback now (their budget has not run out).
int activeOscSubscribers(const OscPeers& peers);

enum class OscHello : uint8_t {
    admitted,  // right: the address is in (or stays in)
    wrong,     // wrong: the address is marked for oscHelloPauseMs
    paced,     // wrong again from an address still marked
    full,      // right, but oscPeersMax addresses are in and none of them has gone idle
};
// A hello from address; `right` says whether it carried the secret.
OscHello helloOsc(OscPeers& peers, uint32_t address, bool right, int64_t nowMs);
// Whether address is let in; hearing from it keeps it in. An idle one is let go here.
bool heardOsc(OscPeers& peers, uint32_t address, int64_t nowMs);
