// The request service of one preview: every request of every connection comes here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pool_reserve.hpp"
#include "response.hpp"
#include "unique_fd.hpp"

namespace tessary::core {

// What the handler of one preview sees; built once, never changed.
struct Shared {
  SharedDir root;
  std::uint16_t port = 0;
  bool lan = false;
};

class Router {
 public:
  Router(Shared shared, boost::asio::thread_pool::executor_type blocking);

  // The whole answer to one request. Never fails: every problem becomes a status.
  boost::asio::awaitable<Response> operator()(boost::beast::http::verb method, std::string_view target,
                                              const boost::beast::http::fields& headers) const;

  const Shared& shared() const noexcept { return shared_; }

 private:
  Shared shared_;
  boost::asio::thread_pool::executor_type blocking_;
  PoolReserve& reserve_;
};

std::shared_ptr<const Router> router(SharedDir root, std::uint16_t port, bool lan,
                                     boost::asio::thread_pool::executor_type blocking);

}  // namespace tessary::core
