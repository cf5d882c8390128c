// What a connection hands each request to: the only part that differs between the sites a
// connection can serve.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <string_view>

#include "tessary/core/response.hpp"

namespace tessary::core {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // The whole answer to one request. Never fails: every problem becomes a status.
  virtual boost::asio::awaitable<Response> answer(boost::beast::http::verb method, std::string_view target,
                                                  const boost::beast::http::fields& headers) const = 0;
  // The answer to a request the connection refuses by itself, with `status`.
  virtual Response refusal(unsigned status) const = 0;
};

}  // namespace tessary::core
