#include "live/change_log.hpp"

#include <atomic>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace tessary::core {

namespace asio = boost::asio;

namespace {

std::string event_text(const std::vector<std::string>& paths) {
  boost::json::array list;
  for (const auto& path : paths) list.emplace_back(path);
  boost::json::object data;
  data.emplace("paths", std::move(list));
  return "data: " + boost::json::serialize(data) + "\n\n";
}

class EventStream final : public BodyStream {
 public:
  EventStream(std::shared_ptr<ChangeLog> log, std::uint64_t seen, std::uint64_t generation,
              std::chrono::steady_clock::duration comment_after)
      : log_(std::move(log)), seen_(seen), generation_(generation), comment_after_(comment_after) {}
  ~EventStream() override { log_->stream_closed(); }
  void end() override {
    ended_.store(true);
    log_->nudge();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  asio::awaitable<std::optional<std::string>> next() override {
    for (;;) {
      auto look = log_->look(seen_, generation_);
      if (look.over || ended_.load()) co_return std::nullopt;
      if (look.text) co_return std::move(look.text);
      const bool woken = co_await look.wake.wait_for(comment_after_);
      // A comment keeps the connection in use, so a peer that went is noticed.
      if (!woken) co_return std::string(":\n\n");
    }
  }

 private:
  std::shared_ptr<ChangeLog> log_;
  std::uint64_t seen_;
  std::uint64_t generation_;
  std::chrono::steady_clock::duration comment_after_;
  std::atomic<bool> ended_{false};
};

}  // namespace

void ChangeLog::publish(const std::vector<std::string>& paths) {
  Event woken;
  {
    std::lock_guard lock(mutex_);
    kept_.emplace_back(++sequence_, event_text(paths));
    if (kept_.size() > kept_events) kept_.pop_front();
    woken = std::exchange(wake_, Event());
  }
  woken.set();
}

void ChangeLog::nudge() {
  Event woken;
  {
    std::lock_guard lock(mutex_);
    woken = std::exchange(wake_, Event());
  }
  woken.set();
}

void ChangeLog::end_streams() {
  Event woken;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    refusing_ = true;
    woken = std::exchange(wake_, Event());
  }
  woken.set();
}

void ChangeLog::open_streams() {
  std::lock_guard lock(mutex_);
  refusing_ = false;
}

std::shared_ptr<BodyStream> ChangeLog::open_stream(std::chrono::steady_clock::duration comment_after) {
  std::lock_guard lock(mutex_);
  if (refusing_ || streams_ >= most_streams) return nullptr;
  ++streams_;
  return std::make_shared<EventStream>(shared_from_this(), sequence_, generation_, comment_after);
}

void ChangeLog::stream_closed() {
  std::lock_guard lock(mutex_);
  --streams_;
}

ChangeLog::Look ChangeLog::look(std::uint64_t& seen, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  Look out;
  if (generation != generation_) {
    out.over = true;
    return out;
  }
  if (seen < sequence_) {
    if (kept_.empty() || kept_.front().first > seen + 1) {
      out.text = event_text({std::string()});  // too far behind: every page refreshes
    } else {
      out.text.emplace();
      for (const auto& [number, text] : kept_)
        if (number > seen) *out.text += text;
    }
    seen = sequence_;
    return out;
  }
  out.wake = wake_;
  return out;
}

}  // namespace tessary::core
