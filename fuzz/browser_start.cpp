// Property: the browser-mode start body reader never crashes, and accepts only what a plain
// JSON reading accepts: one object whose "path" is a string, whose "scope" is "local" or
// "lan" and whose "live" and "https", if present, are booleans (https true only with "lan"),
// handing back that very path, scope and flags.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <string_view>

#include "api.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto start = tessary::serve::browser::parse_start(body);
  if (!start) return 0;
  boost::system::error_code ec;
  const auto value = boost::json::parse(body, ec);
  FUZZ_CHECK(!ec && value.is_object());
  const auto& object = value.get_object();
  FUZZ_CHECK(object.contains("path") && object.contains("scope"));
  FUZZ_CHECK(object.at("path").is_string() && object.at("path").get_string() == start->path);
  const auto& scope = object.at("scope");
  FUZZ_CHECK(scope.is_string() && scope.get_string() == tessary::core::to_string(start->scope));
  const auto* live = object.if_contains("live");
  FUZZ_CHECK(live ? live->is_bool() && live->get_bool() == start->live : !start->live);
  const auto* https = object.if_contains("https");
  FUZZ_CHECK(https ? https->is_bool() && https->get_bool() == start->https : !start->https);
  FUZZ_CHECK(!start->https || start->scope == tessary::core::Scope::lan);
  return 0;
}
