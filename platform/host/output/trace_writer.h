// The trace writer: a thread of its own that empties the trace ring (platform/device/trace.h)
// into a file.
#pragma once

#include <cstdint>
#include <string>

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
// Writes out everything recorded, stops the writer and closes the file. The producer must have
// stopped calling traceByte.
TraceResult closeTrace();
