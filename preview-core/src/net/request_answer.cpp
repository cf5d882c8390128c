/*
 * Settles from the parsed head whether the connection may go on, then takes the handler's answer
 * or its refusal; a streamed body overrules keep-alive afterwards.
 */
#include "net/request_answer.hpp"

#include <memory>
#include <variant>

#include "tessary/core/http_framing.hpp"

namespace tessary::core {

boost::asio::awaitable<RequestAnswer> answer_request(
    const RequestHandler& handler,
    const boost::beast::http::request_parser<boost::beast::http::empty_body>& parser) {
  const auto& request = parser.get();
  const bool unframed = unknown_body_length(parser);
  RequestAnswer out;
  // The parser is done after the head only when no body follows: content-length 5 leaves it
  // unfinished.
  out.unread_body = !parser.is_done() || unframed;
  out.keep_alive = request.keep_alive() && !out.unread_body;
  if (unframed) {
    out.response = handler.refusal(400);
  } else {
    out.response = co_await handler.answer(request.method(), request.target(), request.base());
  }
  if (std::holds_alternative<std::shared_ptr<BodyStream>>(out.response.body)) out.keep_alive = false;
  co_return out;
}

}  // namespace tessary::core
