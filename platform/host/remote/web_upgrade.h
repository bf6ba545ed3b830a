// The hand-over of an accepted WebSocket upgrade from the HTTP session to a WebSocket session:
// the request type both sides know (Beast's message types, without its parser or streams).
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web_server_parts.h"

namespace webserver {
using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Accepts the upgrade on the socket and serves the page its updates and commands; the page
// lives as long as the session of `token` ("" without a secret).
void serveWebSocket(tcp::socket socket, Request request, ConnectionPlace place, std::string token);
// Accepts the upgrade only to close it with the reason (at most 123 bytes), so that the page
// can say why it is turned away; the close code is "try again later" unless one is given (the
// page reads webSignInAgainCode as "sign in again").
void refuseWebSocket(tcp::socket socket, Request request, ConnectionPlace place,
                     std::string_view reason, uint16_t code = 0);
}  // namespace webserver
