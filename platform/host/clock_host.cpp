// The time of day from the host's clock, in the DOS clock's hundredths since local midnight.
#include <time.h>

#include "platform/clock.h"

uint32_t timeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    uint32_t seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 +
                                             (local.tm_sec > 59 ? 59 : local.tm_sec));
    return seconds * 100 + static_cast<uint32_t>(now.tv_nsec / 10000000);
}

int64_t clockNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
