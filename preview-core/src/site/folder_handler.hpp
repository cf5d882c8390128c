// The request handler of one preview's folder: every request of every connection comes here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "async/pool_share.hpp"
#include "net/request_handler.hpp"
#include "site/folder_root.hpp"
#include "site/known_files.hpp"
#include "site/request_gate.hpp"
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
  // The folder's own number, never reused: what every thread's known and hot files hold of
  // it go by it.
  std::uint64_t folder_number = KnownFiles::new_folder();
  // Its canonical path, opened again once the folder is gone (removed and made again by a
  // build); empty: never.
  std::string path{};
};

// An answer of the folder, and what it served, for the layer around the handler: told, so
// that layer never works it out again from the request or the answer.
struct FolderAnswer {
  enum class Kind {
    refused,   // a check refused it, or it failed (413, 500, 503): nothing of the folder named
    file,      // a regular file (200, 206, 416); with a trailing slash, perhaps its folder's index.html
    listing,   // the listing of the folder the path names
    redirect,  // a folder named without its trailing slash
    missing,   // nothing there, or nothing to show (404, 403)
  };
  Response response;
  Kind kind = Kind::refused;
  Segments segments{};  // the path's checked names, for every kind but `refused`
  bool trailing_slash = false;
  std::string_view content_type{};  // a file's media type
  std::uint64_t length = 0;         // the length a 200 answer states
};

// Its answers depend on per-thread caches (the known files and the hot files) that every
// preview of the process shares; its destructor clears its folder from every thread's hot
// files (its known files, under a number never used again, only age out).
class FolderHandler final : public RequestHandler {
 public:
  FolderHandler(FolderSettings settings, boost::asio::thread_pool::executor_type blocking);
  ~FolderHandler() override;
  FolderHandler(const FolderHandler&) = delete;
  FolderHandler& operator=(const FolderHandler&) = delete;

  // The request's `content`: `admit`, then `serve`.
  boost::asio::awaitable<Response> answer(boost::beast::http::verb method, std::string_view target,
                                          const boost::beast::http::fields& headers) const override;
  // The checks made before the path is looked at (the method, the host, the target's
  // authority): the target's parts, or the finished refusal.
  std::expected<TargetParts, Response> admit(boost::beast::http::verb method, std::string_view target,
                                             const boost::beast::http::fields& headers) const;
  // The finished answer to an admitted request (`parts` views its target, which outlives the
  // call), and what it served.
  boost::asio::awaitable<FolderAnswer> serve(boost::beast::http::verb method, const TargetParts& parts,
                                             const boost::beast::http::fields& headers) const;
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
