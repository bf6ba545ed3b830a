// The OSC server's peers: small tables searched in full, as they hold a few entries at most.
#include "platform/remote/osc_peers.h"

namespace {
// Says nothing about idleness: an entry past its time is still found, so callers expire it first
// or check its time themselves.
int findAdmission(const OscPeers& peers, uint32_t address) {
    for (int i = 0; i < peers.admissionCount; ++i)
        if (peers.admissions[i].address == address) return i;
    return -1;
}

// Entries are unordered: the last one fills the place of the one that goes.
template <typename Entry>
void removeAt(Entry* entries, int& count, int i) {
    // The last entry changes its index, so an index kept from before the removal is no longer
    // valid. Removing the last entry just copies it onto itself.
    entries[i] = entries[--count];
}

void expireAdmissions(OscPeers& peers, int64_t nowMs) {
    // Runs backwards: the entry that fills the gap comes from the end and has been checked
    // already. Going forwards would skip it.
    for (int i = peers.admissionCount - 1; i >= 0; --i)
        if (nowMs - peers.admissions[i].lastHeardMs >= oscAdmissionIdleMs)
            removeAt(peers.admissions, peers.admissionCount, i);
}

void expirePaced(OscPeers& peers, int64_t nowMs) {
    for (int i = peers.pacedCount - 1; i >= 0; --i)
        if (nowMs >= peers.paced[i].untilMs) removeAt(peers.paced, peers.pacedCount, i);
}
}  // namespace

int findOscSubscriber(const OscPeers& peers, uint32_t address, uint16_t port) {
    for (int i = 0; i < peers.subscriberCount; ++i)
        if (peers.subscribers[i].address == address && peers.subscribers[i].port == port) return i;
    return -1;
}

OscSubscribed subscribeOsc(OscPeers& peers, uint32_t address, uint16_t port, int64_t nowMs,
                           int perAddressMax) {
    // Comes before the search, so that a lapsed subscriber returns as added and gets the whole
    // state, and so that lapsed leases don't hold places against a new one.
    expireOscLeases(peers, nowMs);
    int i = findOscSubscriber(peers, address, port);
    OscSubscribed outcome = OscSubscribed::added;
    if (i >= 0) {
        outcome = peers.subscribers[i].paused ? OscSubscribed::resumed : OscSubscribed::renewed;
    } else {
        int fromAddress = 0;
        for (int k = 0; k < peers.subscriberCount; ++k)
            fromAddress += peers.subscribers[k].address == address;
        // Only a new subscriber gets here, so one already in the table can renew even when the
        // table or its address's share is full.
        if (peers.subscriberCount == oscSubscribersMax || fromAddress >= perAddressMax)
            return OscSubscribed::full;
        i = peers.subscriberCount++;
    }
    // Clears `paused` and refills the budget, so the outcome had to be read from the old entry
    // above.
    peers.subscribers[i] = {address, port, nowMs + oscLeaseMs, oscFeedbackBudget, false};
    return outcome;
}

void unsubscribeOsc(OscPeers& peers, uint32_t address, uint16_t port) {
    int i = findOscSubscriber(peers, address, port);
    if (i >= 0) removeAt(peers.subscribers, peers.subscriberCount, i);
}

void expireOscLeases(OscPeers& peers, int64_t nowMs) {
    // The end itself is outside the lease: one begun at 5000 is gone at 15000.
    for (int i = peers.subscriberCount - 1; i >= 0; --i)
        if (nowMs >= peers.subscribers[i].leaseEndMs)
            removeAt(peers.subscribers, peers.subscriberCount, i);
}

// A message that fits exactly is sent. With 100 bytes left, one of 120 pauses the subscriber, and
// a later one of 20 is refused too, although it would fit.
bool spendOscFeedback(OscSubscriber& subscriber, int bytes) {
    if (subscriber.paused) return false;
    if (bytes > subscriber.budget) {
        subscriber.paused = true;  // so that what it gets stays a whole state up to here
        return false;
    }
    subscriber.budget -= bytes;
    return true;
}

int activeOscSubscribers(const OscPeers& peers) {
    int active = 0;
    for (int i = 0; i < peers.subscriberCount; ++i)
        if (!peers.subscribers[i].paused) ++active;
    return active;
}

OscHello helloOsc(OscPeers& peers, uint32_t address, bool right, int64_t nowMs) {
    expirePaced(peers, nowMs);
    if (right) {  // before the pacing: wrong hellos, forged in anybody's name, never block it
        expireAdmissions(peers, nowMs);
        int i = findAdmission(peers, address);
        // An address already in keeps its place, so it can say hello again when the table is full.
        if (i < 0) {
            if (peers.admissionCount == oscPeersMax) return OscHello::full;
            i = peers.admissionCount++;
        }
        peers.admissions[i] = {address, nowMs};
        return OscHello::admitted;
    }
    // The pause isn't extended by further wrong hellos: it ends oscHelloPauseMs after the first.
    for (int i = 0; i < peers.pacedCount; ++i)
        if (peers.paced[i].address == address) return OscHello::paced;
    if (peers.pacedCount == oscPacedMax) {  // the one whose pause ends first makes room
        int soonest = 0;
        for (int i = 1; i < peers.pacedCount; ++i)
            if (peers.paced[i].untilMs < peers.paced[soonest].untilMs) soonest = i;
        removeAt(peers.paced, peers.pacedCount, soonest);
    }
    peers.paced[peers.pacedCount++] = {address, nowMs + oscHelloPauseMs};
    return OscHello::wrong;
}

// Only helloOsc lets an address in; this just keeps it there. At exactly oscAdmissionIdleMs of
// silence it is out and has to say hello again.
bool heardOsc(OscPeers& peers, uint32_t address, int64_t nowMs) {
    int i = findAdmission(peers, address);
    if (i < 0) return false;
    if (nowMs - peers.admissions[i].lastHeardMs >= oscAdmissionIdleMs) {
        removeAt(peers.admissions, peers.admissionCount, i);
        return false;
    }
    peers.admissions[i].lastHeardMs = nowMs;
    return true;
}
