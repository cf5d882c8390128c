/*
 * Converts preview-core errors to command errors and serializes command errors, inserting code
 * before message because Boost.JSON objects keep insertion order.
 */
#include "command_error.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace tessary::commands {

CommandError from_core(core::Error error) noexcept { return {core::code(error), core::message(error)}; }

std::string to_json(const CommandError& error) {
  boost::json::object out;
  out.emplace("code", error.code);
  out.emplace("message", error.message);
  return boost::json::serialize(out);
}

}  // namespace tessary::commands
