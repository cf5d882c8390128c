/*
 * Runs JSON texts through decode_start and checks either the decoded https flag or the name of the
 * refused key. Of the accepted cases only https is compared; path, scope and live are not.
 */
#include "start_arguments.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tessary::commands {
namespace {

// The parsed value is gone once this returns. That is fine because the result owns its copy of the
// path and an error views a literal. Malformed JSON or a non-object throws instead of giving an
// error.
std::expected<StartArguments, std::string_view> decoded(std::string_view json) {
  return decode_start(boost::json::parse(json).as_object());
}

TEST(StartArguments, HttpsIsAnOptionalBooleanForNetworkPreviewsOnly) {
  struct Case {
    const char* json;
    std::optional<bool> https;  // nothing: refused, naming `refused`
    const char* refused = "";
  };
  const Case cases[] = {
      {R"({"path":"/p","scope":"lan"})", false},
      {R"({"path":"/p","scope":"lan","https":false})", false},
      {R"({"path":"/p","scope":"lan","https":true})", true},
      {R"({"path":"/p","scope":"lan","live":true,"https":true})", true},
      {R"({"path":"/p","scope":"local","https":false})", false},
      {R"({"path":"/p","scope":"local","https":true})", std::nullopt, "https"},
      {R"({"path":"/p","scope":"lan","https":"true"})", std::nullopt, "https"},
      {R"({"path":"/p","scope":"lan","https":1})", std::nullopt, "https"},
      {R"({"path":"/p","scope":"lan","https":null})", std::nullopt, "https"},
      // Judged in order: the scope and live first.
      {R"({"path":"/p","scope":"wan","https":1})", std::nullopt, "scope"},
      {R"({"path":"/p","scope":"lan","live":0,"https":1})", std::nullopt, "live"},
  };
  for (const auto& c : cases) {
    const auto got = decoded(c.json);
    if (!c.https) {
      // ASSERT leaves the test at the first failure, which keeps error() below from being called
      // on a result that holds a value.
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), c.refused) << c.json;
      continue;
    }
    // The streamed part runs only when the assertion fails, so error() is read only when there is
    // one.
    ASSERT_TRUE(got) << c.json << " " << got.error();
    EXPECT_EQ(got->https, *c.https) << c.json;
  }
}

}  // namespace
}  // namespace tessary::commands
