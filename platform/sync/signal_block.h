// Threads of the machine are born with every signal blocked.
//
// The stop and resize signals (Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP) are taken by the
// signal thread alone (host/signals.cpp). A new thread inherits its creator's signal mask, so the
// mask is closed while the thread is made and opened again after: the thread never needs to block
// anything itself, no signal can land on it, and the sanitizers' own helper thread, made
// together with the first thread, inherits the closed mask as well.
#pragma once

#include <signal.h>

class SignalsBlockedWhileStarting {
  public:
    SignalsBlockedWhileStarting() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsBlockedWhileStarting() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlockedWhileStarting(const SignalsBlockedWhileStarting&) = delete;
    SignalsBlockedWhileStarting& operator=(const SignalsBlockedWhileStarting&) = delete;

  private:
    sigset_t previous_;
};
