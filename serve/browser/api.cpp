/*
 * Turns an admitted request into its response: the route selects an embedded file, a backend call
 * or a fixed refusal. Only the start route uses the body, and it is parsed before the backend is
 * asked to do anything. Backend errors come back as values, which result turns into failure
 * responses.
 */
#include "api.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "assets.hpp"
#include "headers.hpp"

namespace tessary::serve::browser {
namespace {

// The path is looked up as given, since the gate has already turned "/" into "/index.html".
core::Response page_file(const std::string& path) {
  const auto asset = commands::assets::find(path);
  if (!asset) return text_status(404);
  return answer(200, asset->content_type, std::string(asset->bytes));
}

core::Response result(std::expected<std::string, commands::CommandError> outcome) {
  return outcome ? json_response(200, std::move(*outcome)) : failure_response(outcome.error());
}

}  // namespace

std::optional<commands::StartArguments> parse_start(std::string_view body) {
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(body, ec);
  // Malformed JSON is reported through ec rather than thrown. Valid JSON such as [] is refused
  // too, because get_object needs an object.
  if (ec || !value.is_object()) return std::nullopt;
  auto start = commands::decode_start(value.get_object());
  if (!start) return std::nullopt;
  return std::move(*start);
}

boost::asio::awaitable<core::Response> respond(const Admitted& admitted, std::string_view body,
                                               Backend& backend) {
  switch (admitted.route) {
    case Route::page:
      co_return page_file(admitted.argument);
    case Route::state:
      co_return json_response(200, co_await backend.state());
    case Route::start: {
      auto request = parse_start(body);
      if (!request) co_return failure_response(refusals::bad_request);
      co_return result(co_await backend.start(std::move(*request)));
    }
    case Route::stop:
      co_return result(co_await backend.stop(admitted.argument));
    case Route::pick_folder:
      co_return failure_response(refusals::picker_unavailable);
  }
  // Reached only when route holds a value outside the enumerators handled above.
  co_return text_status(500);
}

}  // namespace tessary::serve::browser
