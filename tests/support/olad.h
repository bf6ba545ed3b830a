// A private olad for tests and benchmarks: started with a configuration of its own (only the
// dummy plugin, its output port patched to the universe, or E1.31 from a given address; no web
// server) on an RPC port that was free, and stopped by its pid. VLXI_OLAD_PORT tells vlxi started
// after it where it is. Beside it, what reads the universe back: a fetch of the channels olad
// has, and a listener that records every frame olad passes on, with its arrival time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/harness.h"

// The private olad's RPC port, picked free by the PrivateOlad (one per process).
inline uint16_t oladPort = 0;

inline bool somethingListensOn(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

inline std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        std::filesystem::path candidate =
            std::filesystem::path(paths.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// A private olad on a free port of its own; vlxi started after it is told that port.
class PrivateOlad {
  public:
    // With an e131Address, olad's output is E1.31 (sACN) from that address instead of the dummy
    // device.
    explicit PrivateOlad(uint16_t universe, const std::string& e131Address = "") {
        binary_ = findOnPath("olad");
        if (binary_.empty()) {
            whyNot_ = "olad is not installed (Debian package ola)";
            return;
        }
        if (geteuid() == 0) {
            // olad refuses to run as root; the package's own user runs it.
            const passwd* user = getpwnam("olad");
            if (!user) {
                whyNot_ = "running as root and there is no olad user to run olad as";
                return;
            }
            uid_ = user->pw_uid;
            gid_ = user->pw_gid;
        }
        oladPort = freePort();
        if (oladPort == 0) {
            whyNot_ = "no free loopback port for olad";
            return;
        }
        setenv("VLXI_OLAD_PORT", std::to_string(oladPort).c_str(), 1);
        char pattern[] = "/tmp/vlxi-olad-XXXXXX";
        if (!mkdtemp(pattern)) {
            whyNot_ = "no scratch directory for olad's configuration";
            return;
        }
        config_ = pattern;
        usable_ = writeConfiguration(universe, e131Address);
    }
    ~PrivateOlad() {
        stop();
        if (!config_.empty()) std::filesystem::remove_all(config_);
    }

    bool usable() const { return usable_; }
    pid_t pid() const { return pid_; }
    const std::string& whyNot() const { return whyNot_; }

    // Starts olad and waits (reading the terminal meanwhile) until it takes connections.
    bool start(VlxiTerminal* terminal) {
        pid_ = fork();
        if (pid_ == 0) {
            int log = open((config_ + "/olad.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
                _exit(126);
            std::string port = std::to_string(oladPort);
            execl(binary_.c_str(), "olad", "-c", config_.c_str(), "--rpc-port", port.c_str(),
                  "--no-http", "--no-register-with-dns-sd", "-l", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) return false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             std::chrono::steady_clock::now() < until;) {
            if (somethingListensOn(oladPort)) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (terminal)
                terminal->pump(std::chrono::milliseconds(20));
            else
                usleep(20000);
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    std::string log() const {
        std::ifstream in(config_ + "/olad.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    // Every plugin but the dummy one off: the others probe USB, serial ports and the network.
    bool writeConfiguration(uint16_t universe, const std::string& e131Address) {
        for (const char* plugin :
             {"artnet",   "dmx4linux", "espnet",   "ftdidmx", "gpio", "karate",
              "kinet",    "milinst",   "nanoleaf", "opendmx", "osc",  "openpixelcontrol",
              "pathport", "renard",    "sandnet",  "shownet", "spi",  "stageprofi",
              "uartdmx",  "usbdmx",    "usbserial"})
            std::ofstream(config_ + "/ola-" + plugin + ".conf") << "enabled = false\n";
        // A universe keeps data only once a port is patched to it: the dummy device's output, or
        // the first E1.31 output (plugin 11).
        if (e131Address.empty()) {
            std::ofstream(config_ + "/ola-dummy.conf") << "enabled = true\n";
            std::ofstream(config_ + "/ola-e131.conf") << "enabled = false\n";
            std::ofstream(config_ + "/ola-port.conf") << "1-1-O-0 = " << universe << "\n";
        } else {
            std::ofstream(config_ + "/ola-dummy.conf") << "enabled = false\n";
            std::ofstream(config_ + "/ola-e131.conf")
                << "enabled = true\nip = " << e131Address << "\n";
            std::ofstream(config_ + "/ola-port.conf") << "11-1-O-0 = " << universe << "\n";
        }
        // olad runs as its own user and must read (and write) its configuration.
        if (geteuid() == 0) {
            bool handed = chown(config_.c_str(), uid_, gid_) == 0;
            for (const auto& entry : std::filesystem::directory_iterator(config_))
                handed = chown(entry.path().c_str(), uid_, gid_) == 0 && handed;
            if (!handed) {
                ADD_FAILURE() << "chown of olad's configuration in " << config_;
                whyNot_ = "olad's configuration could not be handed to its user";
                return false;
            }
        }
        return true;
    }

    std::string binary_, config_, whyNot_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t pid_ = -1;
    bool usable_ = false;
};

// The first 16 channels of the universe as olad has them now; nothing when olad does not answer.
inline std::optional<std::vector<uint8_t>> fetchUniverse(uint16_t universe) {
    std::unique_ptr<ola::network::TCPSocket> socket(ola::network::TCPSocket::Connect(
        ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), oladPort)));
    if (!socket) return std::nullopt;
    ola::io::SelectServer events;
    ola::client::OlaClient client(socket.get());
    if (!client.Setup()) return std::nullopt;
    events.AddReadDescriptor(socket.get());
    struct Fetch {
        ola::io::SelectServer* events;
        std::optional<std::vector<uint8_t>> channels;
        void received(const ola::client::Result& result, const ola::client::DMXMetadata&,
                      const ola::DmxBuffer& buffer) {
            if (result.Success()) {
                channels.emplace(16, 0);
                for (unsigned k = 0; k < 16 && k < buffer.Size(); ++k)
                    (*channels)[k] = buffer.Get(k);
            }
            events->Terminate();
        }
    } fetch{&events, std::nullopt};
    client.FetchDMX(universe, ola::NewSingleCallback(&fetch, &Fetch::received));
    events.RegisterSingleTimeout(
        2000, ola::NewSingleCallback(&events, &ola::io::SelectServer::Terminate));
    events.Run();
    if (socket->ValidReadDescriptor()) events.RemoveReadDescriptor(socket.get());
    client.Stop();
    return fetch.channels;
}

// Every frame olad passes on for one universe, with its arrival time: a client registered for
// the universe, on a thread of its own.
class FrameListener {
  public:
    struct Frame {
        std::chrono::steady_clock::time_point at;
        std::vector<uint8_t> channels;
    };

    explicit FrameListener(uint16_t universe) {
        socket_.reset(ola::network::TCPSocket::Connect(
            ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), oladPort)));
        if (!socket_) return;
        client_ = std::make_unique<ola::client::OlaClient>(socket_.get());
        if (!client_->Setup()) return;
        events_.AddReadDescriptor(socket_.get());
        client_->SetDMXCallback(ola::NewCallback(this, &FrameListener::received));
        client_->RegisterUniverse(universe, ola::client::REGISTER,
                                  ola::NewSingleCallback(this, &FrameListener::registered));
        thread_ = std::thread([this] { events_.Run(); });
    }
    ~FrameListener() {
        if (thread_.joinable()) {
            events_.Terminate();
            thread_.join();
        }
        if (client_) {
            if (socket_->ValidReadDescriptor()) events_.RemoveReadDescriptor(socket_.get());
            client_->Stop();
        }
    }

    bool listening() const { return registered_.load(); }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        frames_.clear();
    }

  private:
    void registered(const ola::client::Result& result) { registered_ = result.Success(); }
    void received(const ola::client::DMXMetadata&, const ola::DmxBuffer& buffer) {
        Frame frame{std::chrono::steady_clock::now(), {}};
        for (unsigned k = 0; k < buffer.Size(); ++k) frame.channels.push_back(buffer.Get(k));
        std::lock_guard<std::mutex> hold(mutex_);
        frames_.push_back(std::move(frame));
    }

    ola::io::SelectServer events_;
    std::unique_ptr<ola::network::TCPSocket> socket_;
    std::unique_ptr<ola::client::OlaClient> client_;
    std::thread thread_;
    std::atomic<bool> registered_{false};
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
};
