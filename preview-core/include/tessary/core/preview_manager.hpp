// The registry of running previews: start, list, stop and shut down, all asynchronous on
// the shared runtime. One per process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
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

// The body of a preview's serving task.
using ServingTask = std::function<boost::asio::awaitable<void>(ServeArgs)>;
// The blocking preparation of a folder at each start, run on the blocking pool.
using FolderPreparation =
    std::function<std::expected<PreparedFolder, Error>(const std::string& path, bool include_lan)>;

// What a manager runs for each start; tests substitute parts that misbehave or limits that
// pass quickly.
struct PreviewManagerParts {
  ServingTask serving_task{};  // empty: the folder server
  FolderPreparation prepare_folder = prepare_directory;
  // A preparation that takes longer fails the start as an invalid folder.
  std::chrono::steady_clock::duration preparation_limit = std::chrono::seconds(5);
  // Where the certificate authority of https previews is kept; empty: the user's data folder
  // ($XDG_DATA_HOME/tessary, by default ~/.local/share/tessary).
  std::string authority_folder{};
};

class PreviewManager {
 public:
  explicit PreviewManager(Runtime& runtime, PreviewManagerParts parts = {});
  ~PreviewManager();

  // A second start of a running folder with the same scope answers that preview; with the other
  // `live` or `https` setting it first switches it in place (same port, same addresses).
  // `https` needs Scope::lan; the first https start of the user makes the certificate authority,
  // and one that cannot load it (a key that others can read, among others) fails as StartFailed
  // and says why on standard error.
  boost::asio::awaitable<std::expected<Preview, Error>> start(std::string path, Scope scope,
                                                              bool live = false, bool https = false);
  boost::asio::awaitable<std::vector<Preview>> list();
  boost::asio::awaitable<std::expected<void, Error>> stop(std::string id);
  boost::asio::awaitable<void> shutdown();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::core
