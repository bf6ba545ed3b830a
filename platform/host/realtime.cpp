// Real-time scheduling for one thread: the kernel first, then RealtimeKit over the system D-Bus
// (libdbus, the library of RealtimeKit's own reference client).
//
// RealtimeKit hands real-time scheduling only to a process that limits its real-time CPU time
// (RLIMIT_RTTIME, at most what the daemon's RTTimeUSecMax says) and only up to its
// MaxRealtimePriority; both are read from the daemon first. The limit is what it guards against:
// a real-time thread that never sleeps for that long gets SIGXCPU. The timer thread sleeps on
// every tick.
#include "realtime.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

const char noRealtimeNotice[] =
    "No real-time priority: steps may be late under load (README: rtprio, rtkit)";

namespace {
constexpr const char* rtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* rtkitPath = "/org/freedesktop/RealtimeKit1";
constexpr int answerMilliseconds = 1000;

bool kernelGrants(pid_t tid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// A property of the daemon as a 64-bit number; false when it cannot be read.
bool rtkitProperty(DBusConnection* bus, const char* name, int64_t& value) {
    DBusMessage* ask = dbus_message_new_method_call(rtkitName, rtkitPath,
                                                    "org.freedesktop.DBus.Properties", "Get");
    if (ask == nullptr) return false;
    const char* interface = rtkitName;
    dbus_message_append_args(ask, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* answer =
        dbus_connection_send_with_reply_and_block(bus, ask, answerMilliseconds, &error);
    dbus_message_unref(ask);
    bool read = false;
    if (answer != nullptr) {
        DBusMessageIter top, variant;
        if (dbus_message_iter_init(answer, &top) &&
            dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&top, &variant);
            int type = dbus_message_iter_get_arg_type(&variant);
            if (type == DBUS_TYPE_INT32) {
                dbus_int32_t number;
                dbus_message_iter_get_basic(&variant, &number);
                value = number;
                read = true;
            } else if (type == DBUS_TYPE_INT64) {
                dbus_int64_t number;
                dbus_message_iter_get_basic(&variant, &number);
                value = number;
                read = true;
            }
        }
        dbus_message_unref(answer);
    }
    dbus_error_free(&error);
    return read;
}

bool rtkitGrants(pid_t tid, int priority) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (bus == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, false);
    bool granted = false;
    int64_t maxPriority = 0, maxRtTime = 0;
    if (rtkitProperty(bus, "MaxRealtimePriority", maxPriority) && maxPriority > 0 &&
        rtkitProperty(bus, "RTTimeUSecMax", maxRtTime) && maxRtTime > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(maxRtTime)) {
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(maxRtTime);
            setrlimit(RLIMIT_RTTIME, &limit);
        }
        DBusMessage* ask =
            dbus_message_new_method_call(rtkitName, rtkitPath, rtkitName, "MakeThreadRealtime");
        if (ask != nullptr) {
            dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
            dbus_uint32_t level =
                static_cast<dbus_uint32_t>(std::min<int64_t>(priority, maxPriority));
            dbus_message_append_args(ask, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &level,
                                     DBUS_TYPE_INVALID);
            DBusMessage* answer =
                dbus_connection_send_with_reply_and_block(bus, ask, answerMilliseconds, &error);
            dbus_message_unref(ask);
            if (answer != nullptr) {
                granted = dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
                dbus_message_unref(answer);
            }
        }
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}
}  // namespace

RealtimeGrant makeThreadRealtime(pid_t tid, int priority) {
    if (kernelGrants(tid, priority)) return RealtimeGrant::kernel;
    if (rtkitGrants(tid, priority)) return RealtimeGrant::rtkit;
    return RealtimeGrant::none;
}
