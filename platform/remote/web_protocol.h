// The web remote's rules, apart from the network: where it listens, who may in, what a page's
// command turns into, and what the page is sent.
//
// Nothing here touches a socket, so every rule is tested on its own; the server
// (web_server.cpp) only carries bytes between these rules and the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/remote/show_status.h"
#include "platform/textmem.h"
#include "secret.h"

// Where /WEB listens: /WEB=PORT is 127.0.0.1, /WEB=ADDR:PORT (an IPv6 address in brackets,
// as in [::1]:8080) is the address named.
struct WebListen {
    std::string address;  // numeric, without brackets
    uint16_t port = 0;    // 0: no web remote
    bool ipv6 = false;
};

// False with the reason for the user when the value is not PORT or ADDR:PORT with a numeric
// address and a port from 1 to 65535.
bool parseWebListen(std::string_view value, WebListen& listen, std::string& error);
// Only a loopback address (platform/remote/loopback.h) is reachable from this machine alone;
// anything else wants a secret.
bool isLoopbackOnly(const WebListen& listen);

// The value of one cookie in a Cookie header ("" when it is not there).
std::string_view cookieValue(std::string_view header, std::string_view name);
// The value of one field of a form body (application/x-www-form-urlencoded), decoded; false
// when the field is missing or badly encoded.
bool formField(std::string_view body, std::string_view name, std::string& value);
// A Host header naming this server: on loopback without a secret, only localhost or a loopback
// address with the right port (a port left out is 80, the default of the server's http), so a page
// of another site that reaches us through a name of its own is refused; on a named address, or
// wherever a secret guards the show, any host (a proxy in front may name the show as it likes).
bool hostIsServed(std::string_view host, const WebListen& listen, bool secretGuards);
// The WebSocket's Origin must be this very page: http:// or https:// (behind a TLS proxy) and the
// host and port of the Host header, where a port left out is the Origin scheme's default.
bool originMatchesHost(std::string_view origin, std::string_view host);
// A sign-in form must come from the show's own page: a browser says where a post comes from, and
// one from another site's page is refused. A client that says nothing (not a browser) may post.
bool signInPostAllowed(std::string_view origin, std::string_view host);

// A sign-in or sign-out post must name the show as it is served: the name in its Host a loopback
// name or address, the address the connection reached (`local`, numeric; behind a proxy that
// sends the PROXY protocol, the proxy's address the browser reached) or one of the operator's
// `names` (/WEBNAME), on any port (a proxy in front has a port of its own). A page of another
// site that reached the show through a name of its own (DNS rebinding) cannot post guesses,
// secret or not.
bool signInHostAllowed(std::string_view host, std::string_view local,
                       const std::vector<std::string>& names);
// A request with more than one Host header, or a Transfer-Encoding other than exactly "chunked",
// is refused with 400 (as a proxy in front reads them differently).
bool framingHeadersAllowed(int hostHeaders, std::string_view transferEncoding,
                           bool transferEncodingGiven);

// A command from the page, in the remotes' vocabulary (platform/remote/remote_commands.h), posted
// to the foreground as the keys that do it: "key NAME" is that key, anything else a command and its
// number after one blank ("slot 3", "tap", "delay/up", "rate 52", "fkey 1", "blackout 1").
// Before it stands "@T ", T the show's clock (webClockMs) at the press as the page reckons it
// (from the "clock" of its updates): a press must carry it, and a tap counts from it (now at the
// latest), so that its tempo is the tempo of the presses. One that arrives more than
// webCommandLifetimeMs after T is dropped, for a press that a stalled link delivers late must not
// play long after the operator gave up on it; so is one stamped more than webCommandAheadMs
// ahead of the show's clock, and one without a stamp. Each press so dropped is counted
// (webPressesDropped). False (and nothing posted) when the command is dropped, unknown,
// malformed, not for where the console waits, or the queue is full; `answer`, when given, gets
// what became of it (one of the answers below: the page tells the operator).
constexpr uint64_t webCommandLifetimeMs = 1000;
constexpr uint64_t webCommandAheadMs = 1000;
uint64_t webClockMs();  // the show's clock for the page: steady milliseconds
bool postWebCommand(std::string_view command, uint64_t nowMs = 0, char* answer = nullptr);
uint32_t webPressesDropped();  // any thread

// The page's measure of its link: "ping N" (N up to 15 digits, the page's own number) is no
// command; the show echoes N with its clock at once, and the page takes the round trip and the
// show's clock at its middle from it. False when the command is no ping.
bool webPingToken(std::string_view command, std::string_view& token);

// What the show answers a page with besides the show itself, carried by the next update (sent at
// once): each command's fate in the order they came, one letter each ('p' posted, 'l' dropped as
// late, 'w' refused as the console waits where it cannot act, 'r' refused otherwise: unknown,
// malformed, without a stamp or stamped ahead, or the queue full), and the echo of the last ping
// with the show's clock. `answers` longer than webAnswersKept are cut to the newest.
constexpr char webPosted = 'p', webLate = 'l', webNotNow = 'w', webRefused = 'r';
constexpr size_t webAnswersKept = 64;
void addWebAnswer(std::string& answers, char answer);
std::string webReplies(std::string_view answers, std::string_view pingToken, uint64_t clockMs);

// A WebSocket close code of the application's range: the page's session is not one the show
// knows (it restarted, or the session ended), so the page shows its sign-in form again.
constexpr uint16_t webSignInAgainCode = 4401;

// Everything the page shows: the show's snapshot (the page's beat flashes on each of its steps),
// the show's clock and the console's cells.
struct WebView : ShowSnapshot {
    uint64_t clockMs = 0;  // the show's clock when this was read (webClockMs)
    TextCell cells[screenRows][screenColumns] = {};
};
void readWebView(WebView& view, const ShowSnapshot& show);  // any thread

// The update that brings a page that has `sent` to `now`: one JSON object holding only what
// changed (everything when first, the count of refused remote commands among it), and the show's
// clock when it moved. A heartbeat is the clock alone when nothing else changed: the page hears
// from the show at least that often, so that silence means a lost link. `replies` (webReplies)
// go with it whatever changed. False, with out empty, when there is nothing to send.
bool composeWebUpdate(const WebView& now, const WebView& sent, bool first, std::string& out,
                      bool heartbeat = false, std::string_view replies = {});
