// The trace ring, filled on the tick path.
#include "trace.h"

ByteRing<traceRingBytes> traceRing;

void traceByte(uint8_t value) {
    traceRing.push(value);
}

size_t traceBacklog() {
    return traceRing.size();
}

uint64_t traceBytesDropped() {
    return traceRing.dropped();
}
