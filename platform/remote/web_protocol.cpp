// The web remote's rules: listening address, secret and cookie checks, page commands to keys,
// and the page's updates as JSON.
#include "web_protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/letters.h"
#include "platform/remote/dmx_connection.h"
#include "platform/remote/heard_words.h"
#include "platform/remote/loopback.h"
#include "platform/remote/remote_commands.h"

namespace {
// Empty text is no number: this is what refuses "localhost:" in splitHostPort and a stamp of a
// bare "@" in postWebCommand.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void appendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Code page 437 bytes as UTF-8 (a NUL ends the text).
std::string glyphs(const uint8_t* codes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char bytes[4];
        int n = encodeUtf8(cp437ToUnicode(codes[i]), bytes);
        text.append(bytes, static_cast<size_t>(n));
    }
    return text;
}

std::string nameText(const char* name) {
    size_t length = strnlen(name, 15);
    return glyphs(reinterpret_cast<const uint8_t*>(name), length);
}

bool sameRow(const TextCell (&a)[screenColumns], const TextCell (&b)[screenColumns]) {
    for (int column = 0; column < screenColumns; ++column)
        if (a[column].character != b[column].character ||
            a[column].attribute != b[column].attribute)
            return false;
    return true;
}

// One row as [number,"text","attributes"]: the attribute string has two hex digits for each
// column, high half first, so 0x1f is written "1f".
void appendRow(std::string& out, int row, const TextCell (&cells)[screenColumns]) {
    uint8_t characters[screenColumns];
    std::string attributes;
    static constexpr char hex[] = "0123456789abcdef";
    for (int column = 0; column < screenColumns; ++column) {
        characters[column] = cells[column].character;
        attributes += hex[cells[column].attribute >> 4];
        attributes += hex[cells[column].attribute & 15];
    }
    out += '[' + std::to_string(row) + ',';
    appendJsonString(out, glyphs(characters, screenColumns));
    out += ',';
    appendJsonString(out, attributes);
    out += ']';
}

void field(std::string& out, std::string_view name) {
    // `out` starts as the lone "{", so a length above 1 means a field stands before this one and a
    // comma is due.
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
}

// A Host header's name (an IPv6 address without its brackets) and port ("" when none is given).
struct HostPort {
    std::string_view name, port;
};

// "[::1]:8080" gives "::1" and "8080"; "localhost" gives an empty port. True means a non-empty
// name and a port that is empty or all digits, which portNumber counts on. On false `split` may be
// half filled.
bool splitHostPort(std::string_view host, HostPort& split) {
    std::string_view rest;
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        split.name = host.substr(1, close - 1);
        if (split.name.find(':') == std::string_view::npos) return false;  // only IPv6 in brackets
        rest = host.substr(close + 1);
    } else {
        // The first colon: "a:80:90" leaves the port "80:90" and a bare "::1" an empty name, and
        // both are refused.
        size_t colon = host.find(':');
        split.name = host.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (split.name.empty()) return false;
    if (rest.empty()) {
        split.port = {};
        return true;
    }
    split.port = rest.substr(1);
    return rest.front() == ':' && allDigits(split.port);
}

// A Host or Origin port, or `fallback` when none is given; -1 when it is no port number.
int portNumber(std::string_view port, int fallback) {
    if (port.empty()) return fallback;
    // Five digits at most keep the sum within int; 99999 still falls to the range check.
    if (port.size() > 5) return -1;
    int number = 0;
    for (char c : port) number = number * 10 + (c - '0');  // digits only, as split
    return number >= 1 && number <= 65535 ? number : -1;
}
}  // namespace

// From "a=1; b=2" the name "b" gives "2". The first match wins, and a missing cookie looks the
// same as one with an empty value. The result points into `header`.
std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return {};
}

// Finds the first field called `name` and decodes its value: "+" is a blank, "%41" is 4 * 16 + 1 =
// 65, "A". Field names are compared undecoded. False when the field is missing or a % lacks its
// two hex digits; `value` may then hold the part decoded before it.
bool formField(std::string_view body, std::string_view name, std::string& value) {
    while (!body.empty()) {
        size_t end = body.find('&');
        std::string_view pair = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        size_t equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
        std::string_view encoded = pair.substr(equals + 1);
        value.clear();
        for (size_t i = 0; i < encoded.size(); ++i) {
            char c = encoded[i];
            if (c == '+') {
                value += ' ';
            } else if (c == '%') {
                int high = i + 1 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
                int low = i + 2 < encoded.size() ? hexValue(encoded[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                value += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                value += c;
            }
        }
        return true;
    }
    return false;
}

bool hostIsServed(std::string_view host, const WebListen& listen, bool secretGuards) {
    if (host.empty()) return false;
    if (!isLoopbackOnly(listen) || secretGuards) return true;
    HostPort named;
    if (!splitHostPort(host, named) || portNumber(named.port, 80) != listen.port) return false;
    return sameUpCase(named.name, "localhost") || isLoopbackAddress(named.name);
}

// Host names no scheme, so a port missing on either side is taken from the origin's scheme: an
// https origin without a port agrees with a Host ending in ":443". Another scheme, or the word
// "null" that browsers send for an opaque origin, leaves defaultPort 0 and fails.
bool originMatchesHost(std::string_view origin, std::string_view host) {
    int defaultPort = 0;
    for (auto [scheme, port] :
         {std::pair{std::string_view("http://"), 80}, std::pair{std::string_view("https://"), 443}})
        if (origin.size() > scheme.size() && sameUpCase(origin.substr(0, scheme.size()), scheme)) {
            origin.remove_prefix(scheme.size());
            defaultPort = port;
            break;
        }
    HostPort from, to;
    if (defaultPort == 0 || !splitHostPort(origin, from) || !splitHostPort(host, to)) return false;
    int port = portNumber(from.port, defaultPort);
    // `port > 0` keeps two invalid ports, both -1, from passing as equal.
    return port > 0 && port == portNumber(to.port, defaultPort) && sameUpCase(from.name, to.name);
}

// A request without an Origin passes, as clients other than browsers commonly send none; one that
// has it must match the Host.
bool signInPostAllowed(std::string_view origin, std::string_view host) {
    return origin.empty() || originMatchesHost(origin, host);
}

// The steady clock has no fixed start, so this is no time of day: only the distance between two
// readings means something, and setting the system time does not move it.
uint64_t webClockMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

namespace {
std::atomic<uint32_t> pressesDropped{0};

// A press dropped for its stamp: counted, and answered as late (its age) or refused.
char dropPress(char answer) {
    pressesDropped.fetch_add(1, std::memory_order_relaxed);
    return answer;
}

// The names cross here: RemoteOutcome::refused becomes webNotNow, while webRefused stands for the
// outcomes that are neither posted nor refused.
char answerOf(RemoteOutcome outcome) {
    return outcome == RemoteOutcome::posted    ? webPosted
           : outcome == RemoteOutcome::refused ? webNotNow
                                               : webRefused;
}

// The command after its stamp, through the page's forms of the command table, and what became
// of it. A tap counts from the press (on the show's clock, `pressedNs`).
char postUnstamped(std::string_view command, int64_t pressedNs) {
    int number = noNumber;
    std::string_view keyName;
    const RemoteCommand* row = remoteCommandOfPage(command, number, keyName);
    if (row == nullptr) return webRefused;
    // A key goes without the press time; only the other commands carry `pressedNs`.
    if (row->argument == RemoteArgument::keyName) return answerOf(postKeyName(keyName));
    return answerOf(postCommand(row->name, number, pressedNs));
}
}  // namespace

uint32_t webPressesDropped() {
    return pressesDropped.load(std::memory_order_relaxed);
}

// Accepts localhost, a loopback address, `local`, or one of `names`. The port has only to be
// valid: unlike in hostIsServed it is not held against the listening one.
bool signInHostAllowed(std::string_view host, std::string_view local,
                       const std::vector<std::string>& names) {
    HostPort named;
    if (host.empty() || !splitHostPort(host, named) || portNumber(named.port, 80) < 0) return false;
    if (sameUpCase(named.name, "localhost") || isLoopbackAddress(named.name)) return true;
    if (!local.empty() && sameUpCase(named.name, local)) return true;
    for (const std::string& name : names)
        if (sameUpCase(named.name, name)) return true;
    return false;
}

// Two Host headers leave open which one counts, so they are refused. Of Transfer-Encoding only
// plain "chunked" passes: "gzip, chunked" does not, nor does a header given with an empty value,
// which is why `transferEncodingGiven` is handed in apart.
bool framingHeadersAllowed(int hostHeaders, std::string_view transferEncoding,
                           bool transferEncodingGiven) {
    if (hostHeaders > 1) return false;
    if (!transferEncodingGiven) return true;
    while (!transferEncoding.empty() && transferEncoding.front() == ' ')
        transferEncoding.remove_prefix(1);
    while (!transferEncoding.empty() && transferEncoding.back() == ' ')
        transferEncoding.remove_suffix(1);
    return sameUpCase(transferEncoding, "chunked");
}

// A press is a stamp, a blank and the command: in "@1500 x" the blank is at 5, so the digits are
// the 4 characters from 1. The stamp is judged before the command is looked at, so a late press
// never acts. `answer` may be null.
bool postWebCommand(std::string_view command, uint64_t nowMs, char* answer) {
    char fate = webRefused;
    size_t blank = command.find(' ');
    // substr(1) on an empty view would throw; with no blank the digits come out empty.
    std::string_view digits =
        command.empty() ? std::string_view()
                        : command.substr(1, blank == std::string_view::npos ? 0 : blank - 1);
    if (command.empty() || command.front() != '@' || blank == std::string_view::npos ||
        !allDigits(digits) || digits.size() > 15) {
        fate = dropPress(webRefused);
    } else {
        uint64_t pressedMs = 0;
        for (char c : digits) pressedMs = pressedMs * 10 + static_cast<uint64_t>(c - '0');
        // The lifetime is added to the press, not taken from `nowMs`, as the unsigned difference
        // would wrap for a clock reading below it. A press exactly at the limit still counts.
        if (nowMs > pressedMs + webCommandLifetimeMs)
            fate = dropPress(webLate);
        else if (pressedMs > nowMs + webCommandAheadMs)
            fate = dropPress(webRefused);
        else
            // A press stamped a little ahead of the show's clock counts from now.
            fate = postUnstamped(command.substr(blank + 1),
                                 static_cast<int64_t>(std::min(pressedMs, nowMs)) * 1000000);
    }
    if (answer) *answer = fate;
    return fate == webPosted;
}

// The token goes back unquoted in webReplies, so a quote or bracket in it would break the message.
// 15 digits stay below 2^53, so a JavaScript number holds them exactly. `token` may be set even
// when the result is false.
bool webPingToken(std::string_view command, std::string_view& token) {
    constexpr std::string_view pingWord = "ping ";
    if (command.substr(0, pingWord.size()) != pingWord) return false;
    token = command.substr(pingWord.size());
    return allDigits(token) && token.size() <= 15;
}

void addWebAnswer(std::string& answers, char answer) {
    // Drops the oldest so that the new answer makes exactly webAnswersKept: at the limit one
    // character goes.
    if (answers.size() >= webAnswersKept) answers.erase(0, answers.size() - webAnswersKept + 1);
    answers += answer;
}

// A fragment for composeWebUpdate's `replies`: fields without braces or a leading comma, empty
// when there is nothing to tell. Ping 42 at clock 1000 gives "echo":[42,1000].
std::string webReplies(std::string_view answers, std::string_view pingToken, uint64_t clockMs) {
    std::string out;
    if (!answers.empty()) {
        out += "\"answers\":";
        appendJsonString(out, answers);
    }
    if (!pingToken.empty()) {
        if (!out.empty()) out += ',';
        out += "\"echo\":[" + std::string(pingToken) + ',' + std::to_string(clockMs) + ']';
    }
    return out;
}

void readWebView(WebView& view, const ShowSnapshot& show) {
    // Assigns only the ShowSnapshot part; the view's clockMs is not set here.
    static_cast<ShowSnapshot&>(view) = show;
    for (int row = 0; row < screenRows; ++row)
        for (int column = 0; column < screenColumns; ++column)
            view.cells[row][column] = readTextCell(column + 1, row + 1);
}

// Compares `now` with `sent`, the view the page was last told, and writes only the fields that
// differ; `first` writes the whole state. `sent` is read even then, so it must be initialised.
// False with `out` empty means there is nothing to send.
bool composeWebUpdate(const WebView& now, const WebView& sent, bool first, std::string& out,
                      bool heartbeat, std::string_view replies) {
    out = "{";
    if (now.lampsKnown &&
        (first || !sent.lampsKnown || now.left != sent.left || now.right != sent.right)) {
        field(out, "lamps");
        out += '[' + std::to_string(now.left) + ',' + std::to_string(now.right) + ']';
    }
    const ShowStatus &is = now.status, &was = sent.status;
    if (first || is.activeSlot != was.activeSlot ||
        std::strncmp(is.activeName, was.activeName, 16) != 0) {
        field(out, "active");
        out += '[' + std::to_string(is.activeSlot) + ',';
        appendJsonString(out, nameText(is.activeName));
        out += ']';
    }
    if (first || is.selectedSlot != was.selectedSlot) {
        field(out, "selected");
        out += std::to_string(is.selectedSlot);
    }
    // One changed name sends all twenty again, in slot order, so the message needs no slot
    // numbers.
    if (first || std::memcmp(is.slotNames, was.slotNames, sizeof is.slotNames) != 0) {
        field(out, "slots");
        out += '[';
        for (int slot = 0; slot < showSlotCount; ++slot) {
            if (slot > 0) out += ',';
            appendJsonString(out, nameText(is.slotNames[slot]));
        }
        out += ']';
    }
    if (first || is.stepMicroseconds != was.stepMicroseconds) {
        field(out, "stepUs");
        out += std::to_string(is.stepMicroseconds);
    }
    if (first || is.tempoCentiBpm != was.tempoCentiBpm) {
        field(out, "tempo");
        out += std::to_string(is.tempoCentiBpm);
    }
    if (first || is.blackout != was.blackout) {
        field(out, "blackout");
        out += is.blackout ? "true" : "false";
    }
    if (first || is.speedFactor != was.speedFactor) {
        field(out, "rate");
        out += std::to_string(is.speedFactor);
    }
    if (first || is.randomCoefficient != was.randomCoefficient) {
        field(out, "share");
        out += std::to_string(is.randomCoefficient);
    }
    if (first || is.manualMode != was.manualMode || is.randomMode != was.randomMode) {
        field(out, "mode");
        // Manual outranks random when both are set; an empty word means neither.
        out += is.manualMode ? "\"manual\"" : is.randomMode ? "\"random\"" : "\"\"";
    }
    // Remote commands refused so far, as the console waited where they could not act: a page
    // whose own press is followed by a rise tells the operator it did nothing.
    if (first || is.remoteCommandsRefused != was.remoteCommandsRefused) {
        field(out, "refused");
        out += std::to_string(is.remoteCommandsRefused);
    }
    if (now.lampsKnown && (first || now.steps != sent.steps)) {
        field(out, "beat");
        out += std::to_string(now.steps);
    }
    // Only once Link was switched on: without it the messages are as they always were.
    if ((first && is.linkUsed) || is.linkOn != was.linkOn || is.linkPeers != was.linkPeers ||
        is.linkTempoCentiBpm != was.linkTempoCentiBpm || is.linkPeersLost != was.linkPeersLost) {
        field(out, "link");
        out += std::string("[") + (is.linkOn ? "true" : "false") + ',' +
               std::to_string(is.linkPeers) + ',' + std::to_string(is.linkTempoCentiBpm) + ',' +
               (is.linkPeersLost ? "true" : "false") + ']';
    }
    // Only once listening was on: the heard beat's state, tempo, confidence, bars left while
    // holding, the input's level in dBFS (steps of 3 dB) and clipping.
    if ((first && is.listenUsed) || is.listenOn != was.listenOn ||
        is.heardState != was.heardState || is.heardCentiBpm != was.heardCentiBpm ||
        is.heardConfidence != was.heardConfidence || is.heardBarsLeft != was.heardBarsLeft ||
        is.heardLevelDb != was.heardLevelDb || is.heardClipping != was.heardClipping) {
        field(out, "listen");
        // "off" replaces the state word, but the numbers still go along: the status defaults read
        // ["off",0,0,0,-90,false].
        out += std::string("[\"") + (is.listenOn ? heardStateWord(is.heardState) : "off") + "\"," +
               std::to_string(is.heardCentiBpm) + ',' + std::to_string(is.heardConfidence) + ',' +
               std::to_string(is.heardBarsLeft) + ',' + std::to_string(is.heardLevelDb) + ',' +
               (is.heardClipping ? "true" : "false") + ']';
    }
    if (first || now.dmxConnection != sent.dmxConnection || now.dmxUniverse != sent.dmxUniverse) {
        field(out, "dmx");
        out += "[\"" + std::string(dmxConnectionWords(now.dmxConnection).pageWord) + "\"," +
               std::to_string(now.dmxUniverse) + ']';
    }
    // "rows" is opened at the first changed row, so an unchanged screen adds nothing and the
    // length tests below can still tell an empty message.
    bool rowsOpen = false;
    for (int row = 0; row < screenRows; ++row) {
        if (!first && sameRow(now.cells[row], sent.cells[row])) continue;
        if (!rowsOpen) {
            field(out, "rows");
            out += '[';
            rowsOpen = true;
        } else {
            out += ',';
        }
        appendRow(out, row + 1, now.cells[row]);
    }
    if (rowsOpen) out += ']';
    if (!replies.empty()) {
        out += out.size() > 1 ? "," : "";
        out += replies;
    }
    // Has to come after the other fields: the clock only joins a message that has some, or makes a
    // heartbeat. If nothing but the clock moved, from 1000 to 1016, `out` is still "{" and nothing
    // is sent.
    if ((out.size() > 1 || heartbeat) && (first || heartbeat || now.clockMs != sent.clockMs)) {
        field(out, "clock");
        out += std::to_string(now.clockMs);
    }
    if (out.size() == 1) {
        out.clear();
        return false;
    }
    out += '}';
    return true;
}
