// The trace ring: every byte written to the device, in order, on its way to a file.
//
// The tick path hands each byte to a lock-free ring (traceByte never waits, allocates or makes a
// system call); the trace writer (host/output/trace_writer.h) drains the ring into the file on a
// thread of its own, so no disk write is ever on the tick path. If the writer falls behind so far
// that the ring fills, bytes are dropped and counted rather than delaying a tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync/byte_ring.h"

// Several seconds of the fastest rate: 946 ticks/s x 159 port writes per step is 150 kB/s.
constexpr size_t traceRingBytes = size_t{1} << 20;

// Filled by traceByte, emptied by the trace writer alone.
extern ByteRing<traceRingBytes> traceRing;

// Tick path. Only one thread at a time may call it (the producer of the ring).
void traceByte(uint8_t value);
size_t traceBacklog();  // bytes waiting for the writer
uint64_t traceBytesDropped();
