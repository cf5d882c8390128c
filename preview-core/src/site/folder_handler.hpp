// The request handler of one preview's folder: every request of every connection comes here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "async/pool_share.hpp"
#include "net/request_handler.hpp"
#include "site/folder_root.hpp"
#include "site/known_files.hpp"
#include "site/resolve.hpp"
#include "tessary/core/response.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

// The site's settings (what the handler of one preview sees); built once, never changed.
struct FolderSettings {
  SharedDir root;
  std::uint16_t port = 0;
  bool lan = false;
  // Resolve from the kernel's caches on the connection's thread first; the blocking pool
  // only for what needs the disk (otherwise every request goes to the pool). See
  // `cached_road`.
  bool cached_lookups = false;
  std::uint64_t known_files = KnownFiles::new_folder();  // what its threads know of it
  // Its canonical path, opened again once the folder is gone (removed and made again by a
  // build); empty: never.
  std::string path{};
};

class FolderHandler final : public RequestHandler {
 public:
  FolderHandler(FolderSettings settings, boost::asio::thread_pool::executor_type blocking);
  // The folder's hot files are closed with it.
  ~FolderHandler() override;
  FolderHandler(const FolderHandler&) = delete;
  FolderHandler& operator=(const FolderHandler&) = delete;

  // The request's `content`: the checks, then the file, listing or redirect it names.
  boost::asio::awaitable<Response> answer(boost::beast::http::verb method, std::string_view target,
                                          const boost::beast::http::fields& headers) const override;
  Response refusal(unsigned status) const override;

  const FolderSettings& settings() const noexcept { return settings_; }
  // The folder its requests reach now.
  const std::shared_ptr<FolderRoot>& root() const noexcept { return root_; }

 private:
  FolderSettings settings_;
  std::shared_ptr<FolderRoot> root_;
  // This preview's part of the pool: its requests never hold more of it at once.
  mutable PoolShare share_;
};

}  // namespace tessary::core
