// The request handler of every preview: the folder's own while live mode is off (one flag
// read more per request); while it is on, also the script and the event stream, the tag
// after each HTML answer, and a note of what each answer served.
#pragma once

#include <memory>

#include "live/live_site.hpp"
#include "site/folder_handler.hpp"

namespace tessary::core {

class LiveHandler final : public RequestHandler {
 public:
  LiveHandler(FolderSettings settings, boost::asio::thread_pool::executor_type blocking,
              std::shared_ptr<LiveSite> live);

  boost::asio::awaitable<Response> answer(boost::beast::http::verb method, std::string_view target,
                                          const boost::beast::http::fields& headers) const override {
    // Not a coroutine itself, so an answer while off costs no frame of its own.
    if (!live_->on()) return folder_.answer(method, target, headers);
    return live_answer(method, target, headers);
  }
  Response refusal(unsigned status) const override { return folder_.refusal(status); }

 private:
  boost::asio::awaitable<Response> live_answer(boost::beast::http::verb method, std::string_view target,
                                               const boost::beast::http::fields& headers) const;

  FolderHandler folder_;
  std::shared_ptr<LiveSite> live_;
};

}  // namespace tessary::core
