// The trace recorder: every byte written to the device, in order, into a file.
//
// The tick path hands each byte to a lock-free ring (traceByte never waits, allocates or makes a
// system call); a writer thread of its own drains the ring into the file, so no disk write is
// ever on the tick path. If the writer falls behind so far that the ring fills, bytes are
// dropped and counted rather than delaying a tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Several seconds of the fastest rate: 946 ticks/s x 159 port writes per step is 150 kB/s.
constexpr size_t traceRingBytes = size_t{1} << 20;

struct TraceResult {
    uint64_t written;  // bytes that reached the file
    uint64_t dropped;  // bytes lost to a full ring
    uint64_t lost;     // bytes not written because the file failed
    int error;         // errno of the first failed write or of the close, 0 when none
};

// Creates (or replaces) the file and starts the writer. False with the reason when the file
// cannot be created.
bool openTrace(const std::string& path, std::string* reason);
bool traceOpen();
// Tick path. Only one thread at a time may call it (the producer of the ring).
void traceByte(uint8_t value);
size_t traceBacklog();  // bytes waiting for the writer
uint64_t traceBytesDropped();
// Writes out everything recorded, stops the writer and closes the file. The producer must have
// stopped calling traceByte.
TraceResult closeTrace();
