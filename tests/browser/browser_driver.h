// The browser side of a browser test or benchmark: driver.mjs (puppeteer-core and the system's
// Chromium) as a child process, one JSON command per line. While it works the caller's pump reads
// the program's terminal, so the show never stalls on a full pty.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

// A JSON text for a string.
inline std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A quote or backslash would end or distort the JSON string, so each gets a backslash in
        // front: a"b goes out as a\"b.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up pass unchanged, so UTF-8 text stays UTF-8.
            out += c;
        }
    }
    return out + "\"";
}

// The string a JSON string value holds (the escapes JSON.stringify writes); the text itself when
// it is not a string.
inline std::string jsonValueText(const std::string& value) {
    // Numbers, booleans, objects and the empty text come back as they are.
    if (value.size() < 2 || value.front() != '"') return value;
    std::string out;
    // Starts after the opening quote and stops before the closing one.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = value[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'u') {
            // Exactly four hex digits follow the u; std::stoul throws if there is no digit to
            // read. Skipping four leaves i on the last digit, and the loop's own step moves past
            // it.
            unsigned code = static_cast<unsigned>(std::stoul(value.substr(i + 1, 4), nullptr, 16));
            i += 4;
            char bytes[4];
            int n = 0;
            if (code < 0x80)
                bytes[n++] = static_cast<char>(code);
            else if (code < 0x800) {
                bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
                bytes[n++] = static_cast<char>(0x80 | (code & 63));
            } else {
                bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
                bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 63));
                bytes[n++] = static_cast<char>(0x80 | (code & 63));
            }
            out.append(bytes, static_cast<size_t>(n));
        } else
            out += e;
    }
    return out;
}

// The default is a failure with no text, so a result counts as good only once ok has been set.
struct DriverReply {
    bool ok = false;
    std::string value;  // the value as JSON text, or the error
};

// Owns the child process and one pipe in each direction. Calls are synchronous: each writes a line
// and then waits for a line, and answers are matched to commands by order alone, so only one
// command may be in flight. The pump runs inside these waits, on the caller's thread, and must not
// call back into the driver.
class BrowserDriver {
  public:
    // Reads the program's side for about that many milliseconds while the driver works.
    using Pump = std::function<void(int milliseconds)>;

    // Starts node on driver.mjs; ready() says whether the browser came up.
    explicit BrowserDriver(Pump pump) : pump_(std::move(pump)) {
        int toChild[2], fromChild[2];
        // Leaves ready_ false and pid_ and in_ at -1, so the destructor has no child to stop.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            // The child must not keep the write end of its own input, or it would never see end of
            // file when the parent closes in_.
            close(toChild[1]);
            close(fromChild[0]);
            execl(VLXI_NODE, VLXI_NODE, VLXI_BROWSER_DIR "/driver.mjs",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the parent's exit handlers and buffered
            // output copied by fork; the closed pipe then ends the wait for the greeting.
            _exit(127);
        }
        // The parent drops the child's ends. With fromChild[1] still open here, read would never
        // return 0 after the driver ended.
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        // Non-blocking, so that reply() can turn to the pump whenever no output is waiting.
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        // The driver speaks first: it sends one line unasked once it has started or failed, and
        // that line must be consumed before any command's answer.
        DriverReply hello = reply(std::chrono::seconds(60));
        ready_ = hello.ok;
        startError_ = hello.value;
    }
    ~BrowserDriver() {
        if (in_ >= 0) {
            std::string quit = "{\"op\":\"quit\"}\n";
            (void)!write(in_, quit.data(), quit.size());
            close(in_);
        }
        if (pid_ > 0) {
            // Up to 200 rounds of 25 ms, about 5 s, for the driver to leave by itself, with the
            // pump still serving the terminal.
            for (int i = 0; i < 200; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    // Marks the child as reaped, so the kill below is not aimed at a process
                    // number that may have been reused.
                    pid_ = -1;
                    break;
                }
                pump_(25);
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0) close(out_);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    BrowserDriver(const BrowserDriver&) = delete;
    BrowserDriver& operator=(const BrowserDriver&) = delete;

    bool ready() const { return ready_; }
    const std::string& startError() const { return startError_; }

    // One command (a JSON object's text) and its answer.
    DriverReply call(const std::string& command,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::string line = command + "\n";
        // A short write counts as failure too, since half a line is no command.
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {false, "the driver is gone"};
        return reply(timeout);
    }

    // Shorthands.
    DriverReply open(const std::string& page, const std::string& url, int width = 390,
                     int height = 844, bool fresh = false, int scale = 1) {
        return call("{\"op\":\"open\",\"page\":" + jsonText(page) + ",\"url\":" + jsonText(url) +
                    ",\"width\":" + std::to_string(width) + ",\"height\":" +
                    std::to_string(height) + ",\"scale\":" + std::to_string(scale) +
                    ",\"touch\":true,\"fresh\":" + (fresh ? "true" : "false") + "}");
    }
    DriverReply eval(const std::string& page, const std::string& js) {
        return call("{\"op\":\"eval\",\"page\":" + jsonText(page) + ",\"js\":" + jsonText(js) +
                    "}");
    }
    std::string text(const std::string& page, const std::string& js) {
        DriverReply r = eval(page, js);
        // A failure comes back as visible text, so a comparison in a test fails and shows the
        // reason.
        return r.ok ? jsonValueText(r.value) : "<error: " + r.value + ">";
    }
    DriverReply waitFor(const std::string& page, const std::string& js, int timeoutMs = 10000) {
        // Waits 5 s longer than the driver was told to, so that its own timeout error can arrive
        // first: 10000 ms there, 15000 ms here.
        return call("{\"op\":\"waitFor\",\"page\":" + jsonText(page) + ",\"js\":" + jsonText(js) +
                        ",\"timeoutMs\":" + std::to_string(timeoutMs) + "}",
                    std::chrono::milliseconds(timeoutMs + 5000));
    }
    DriverReply tap(const std::string& page, const std::string& selector, int times = 1,
                    int intervalMs = 0) {
        // Repeated taps lengthen the wait: 5 taps 200 ms apart allow 31 s.
        return call("{\"op\":\"tap\",\"page\":" + jsonText(page) + ",\"selector\":" +
                        jsonText(selector) + ",\"times\":" + std::to_string(times) +
                        ",\"intervalMs\":" + std::to_string(intervalMs) + "}",
                    std::chrono::milliseconds(30000 + times * intervalMs));
    }
    DriverReply swipe(const std::string& page, const std::string& selector, int dx, int dy) {
        return call("{\"op\":\"swipe\",\"page\":" + jsonText(page) +
                    ",\"selector\":" + jsonText(selector) + ",\"dx\":" + std::to_string(dx) +
                    ",\"dy\":" + std::to_string(dy) + "}");
    }
    DriverReply drag(const std::string& page, int x, int y, int dx, int dy) {
        return call("{\"op\":\"drag\",\"page\":" + jsonText(page) + ",\"x\":" + std::to_string(x) +
                    ",\"y\":" + std::to_string(y) + ",\"dx\":" + std::to_string(dx) +
                    ",\"dy\":" + std::to_string(dy) + "}");
    }
    DriverReply pinch(const std::string& page, const std::string& selector, int spread) {
        return call("{\"op\":\"pinch\",\"page\":" + jsonText(page) + ",\"selector\":" +
                    jsonText(selector) + ",\"spread\":" + std::to_string(spread) + "}");
    }
    DriverReply press(const std::string& page, const std::string& key) {
        return call("{\"op\":\"press\",\"page\":" + jsonText(page) + ",\"key\":" + jsonText(key) +
                    "}");
    }
    DriverReply freeze(const std::string& page, int milliseconds) {
        return call("{\"op\":\"freeze\",\"page\":" + jsonText(page) +
                    ",\"ms\":" + std::to_string(milliseconds) + "}");
    }
    DriverReply touchStart(const std::string& page, const std::string& selector) {
        return call("{\"op\":\"touchStart\",\"page\":" + jsonText(page) +
                    ",\"selector\":" + jsonText(selector) + "}");
    }
    DriverReply touchEnd(const std::string& page) {
        return call("{\"op\":\"touchEnd\",\"page\":" + jsonText(page) + "}");
    }
    DriverReply installability(const std::string& page) {
        return call("{\"op\":\"installability\",\"page\":" + jsonText(page) + "}");
    }
    DriverReply type(const std::string& page, const std::string& selector,
                     const std::string& text) {
        return call("{\"op\":\"type\",\"page\":" + jsonText(page) +
                    ",\"selector\":" + jsonText(selector) + ",\"text\":" + jsonText(text) + "}");
    }
    DriverReply click(const std::string& page, const std::string& selector) {
        return call("{\"op\":\"click\",\"page\":" + jsonText(page) +
                    ",\"selector\":" + jsonText(selector) + "}");
    }
    DriverReply screenshot(const std::string& page, const std::string& path) {
        return call("{\"op\":\"screenshot\",\"page\":" + jsonText(page) +
                    ",\"path\":" + jsonText(path) + "}");
    }

  private:
    // Gathers output in pending_ until it holds a full line, then splits that line into ok and
    // value by text search, without a JSON parser.
    DriverReply reply(std::chrono::milliseconds timeout) {
        std::optional<std::string> line;
        auto until = std::chrono::steady_clock::now() + timeout;
        while (!line && std::chrono::steady_clock::now() < until) {
            char buffer[4096];
            ssize_t n;
            // Ends with n at 0 when the driver has closed its output, or at -1 when nothing is
            // waiting at the moment.
            while ((n = read(out_, buffer, sizeof buffer)) > 0)
                pending_.append(buffer, static_cast<size_t>(n));
            size_t end = pending_.find('\n');
            // Tested before end of file, so a last line sent just before the driver ended is still
            // delivered. Anything after the newline stays for the next call.
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
            } else if (n == 0) {
                break;  // the driver ended
            } else {
                // The loop's only pause; a pump that returned at once would make it spin until the
                // deadline.
                pump_(1);
            }
        }
        if (!line) return {false, "no answer from the driver"};
        DriverReply result;
        // The match is exact: ok must be the first member, written without spaces.
        result.ok = line->rfind("{\"ok\":true", 0) == 0;
        std::string key = result.ok ? "\"value\":" : "\"error\":";
        // The value must be the last member, as everything up to the final brace is taken. In
        // {"ok":true,"value":42} the key is at 11 and 8 long, so 22 - 11 - 8 - 1 = 2 characters
        // remain: 42.
        size_t at = line->find(key);
        if (at != std::string::npos && line->size() >= at + key.size() + 1)
            result.value = line->substr(at + key.size(), line->size() - at - key.size() - 1);
        // Errors are unquoted for printing, while good values stay JSON, so the string "1" and the
        // number 1 remain distinct.
        if (!result.ok) result.value = jsonValueText(result.value);
        return result;
    }

    // Called from the constructor through to the destructor, so whatever it captures must outlive
    // this object.
    Pump pump_;
    pid_t pid_ = -1;
    // Named from the driver's side: in_ is written here and out_ is read. -1 means not open.
    int in_ = -1, out_ = -1;
    bool ready_ = false;
    std::string startError_;
    std::string pending_;
};
