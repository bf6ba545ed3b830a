// The web remote's WebSocket session: the page's updates, one write at a time, each composed
// from the newest show when the previous one has gone, with the answers to the page's commands
// and pings as soon as the write before them is done.
#include <boost/beast/core/bind_handler.hpp>

#include "web_socket_session.h"

namespace webserver {
void WebSocketSession::offer(const WebView& now) {
    if (writing_ || closed_ || !refusal_.empty()) return;
    // Even a still show says so twice a second: the page takes silence for a lost link.
    auto at = std::chrono::steady_clock::now();
    std::string replies;
    if (!answers_.empty() || !pingToken_.empty())
        replies = webReplies(answers_, pingToken_, webClockMs());
    if (!composeWebUpdate(now, *sent_, first_, outgoing_, at - lastWrite_ >= heartbeatPeriod,
                          replies))
        return;
    answers_.clear();
    pingToken_.clear();
    *sent_ = now;
    first_ = false;
    lastWrite_ = at;
    writing_ = true;
    ws_.async_write(asio::buffer(outgoing_),
                    beast::bind_front_handler(&WebSocketSession::written, shared_from_this()));
}

void WebSocketSession::written(beast::error_code error, size_t) {
    writing_ = false;
    if (error) {
        closed_ = true;
        return;
    }
    // Answers that came while it wrote go at once, not with the next publishing.
    if (!answers_.empty() || !pingToken_.empty()) offer(*server->current);
}

void offerUpdate(WebSocketSession& page, const WebView& now) {
    page.offer(now);
}
}  // namespace webserver
