// The calling thread in another process's network namespace (a private one a test made) for as
// long as the guard lives, then in its own again.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

class InNetworkOf {
  public:
    explicit InNetworkOf(const std::string& pid) {
        own_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int theirs = open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = own_ >= 0 && theirs >= 0 && setns(theirs, CLONE_NEWNET) == 0;
        if (theirs >= 0) close(theirs);
    }
    ~InNetworkOf() {
        if (entered_) setns(own_, CLONE_NEWNET);
        if (own_ >= 0) close(own_);
    }
    InNetworkOf(const InNetworkOf&) = delete;
    InNetworkOf& operator=(const InNetworkOf&) = delete;
    bool entered() const { return entered_; }

  private:
    int own_ = -1;
    bool entered_ = false;
};
