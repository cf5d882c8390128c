// The registry of running previews: start, list, stop and shut down, all asynchronous on
// the shared runtime. One per process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessary/core/error.hpp"
#include "tessary/core/preparation.hpp"
#include "tessary/core/preview.hpp"

namespace tessary::core {

class Runtime;
struct ServeArgs;

// A blocking folder preparation, run once on the blocking pool.
using Preparation = std::function<std::expected<PreparedFolder, Error>()>;
// The body of a preview's serving task; tests substitute one that misbehaves.
using Server = std::function<boost::asio::awaitable<void>(ServeArgs)>;

class PreviewManager {
 public:
  explicit PreviewManager(Runtime& runtime);
  PreviewManager(Runtime& runtime, Server server);
  ~PreviewManager();

  boost::asio::awaitable<std::expected<Preview, Error>> start(std::string path, Scope scope);
  boost::asio::awaitable<std::expected<Preview, Error>> start_with_preparation(std::string path, Scope scope,
                                                                               Preparation preparation);
  boost::asio::awaitable<std::vector<Preview>> list();
  boost::asio::awaitable<std::expected<void, Error>> stop(std::string id);
  boost::asio::awaitable<void> shutdown();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::core
