/*
 * Keeps a numbered log of ready-made event texts under one mutex; each stream remembers the last
 * number it sent. Publishing appends a text, swaps in a fresh wake event and sets the old one
 * after unlocking. A stream's `next` loops over `look`, which gives it an end, text to send or
 * that event to wait on. To end all streams, a generation number is raised that each compares with
 * its own.
 */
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

// An event of its own type, which a script of an older build does not listen to.
std::string off_event_text(std::string_view cause, const std::vector<std::string_view>& folders) {
  boost::json::array list;
  for (const auto& folder : folders) list.emplace_back(folder);
  boost::json::object data;
  data.emplace("off", cause);
  data.emplace("folders", std::move(list));
  return "event: off\ndata: " + boost::json::serialize(data) + "\n\n";
}

class EventStream final : public BodyStream {
 public:
  EventStream(std::shared_ptr<ChangeLog> log, std::uint64_t seen, std::uint64_t generation,
              std::chrono::steady_clock::duration comment_after, std::string first)
      : log_(std::move(log)),
        seen_(seen),
        generation_(generation),
        comment_after_(comment_after),
        first_(std::move(first)) {}
  ~EventStream() override { log_->stream_closed(); }
  void end() override {
    // Set before the nudge: the woken stream looks again and must find the flag, or it would go
    // back to waiting.
    ended_.store(true);
    log_->nudge();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  asio::awaitable<std::optional<std::string>> next() override {
    if (!first_.empty()) co_return std::exchange(first_, std::string());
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
  std::string first_;  // what it says before any event: the folders not refreshed
  std::atomic<bool> ended_{false};
};

}  // namespace

void ChangeLog::publish(const std::vector<std::string>& paths) {
  Event woken;
  {
    std::lock_guard lock(mutex_);
    woken = publish_locked(event_text(paths));
  }
  woken.set();
}

Event ChangeLog::publish_locked(std::string text) {
  kept_.emplace_back(++sequence_, std::move(text));
  if (kept_.size() > kept_events) kept_.pop_front();
  return std::exchange(wake_, Event());
}

void ChangeLog::refreshing_off(const std::string& folder, const std::string& cause) {
  Event woken;
  {
    std::lock_guard lock(mutex_);
    const auto held = off_.find(folder);
    if (off_.contains("") || (held != off_.end() && held->second == cause)) return;
    std::string named = folder;
    // The 1025th folder replaces all entries with the single empty one, under this last cause; the
    // causes of the others are dropped.
    if (held == off_.end() && off_.size() >= most_off) {
      off_.clear();
      named.clear();
    }
    off_.insert_or_assign(named, cause);
    woken = publish_locked(off_event_text(cause, {named}));
  }
  woken.set();
}

// Open streams are told nothing. Once the empty entry has replaced the named ones, a folder's own
// name finds nothing to erase here.
void ChangeLog::refreshing_on(std::string_view folder) {
  std::lock_guard lock(mutex_);
  if (const auto it = off_.find(folder); it != off_.end()) off_.erase(it);
}

// One event per cause, naming its folders.
std::string ChangeLog::off_text() const {
  // Keys and names are views into `off_`, so the caller must hold `mutex_` until the text is
  // built.
  std::map<std::string_view, std::vector<std::string_view>> by_cause;
  for (const auto& [folder, cause] : off_) by_cause[cause].push_back(folder);
  std::string text;
  for (const auto& [cause, folders] : by_cause) text += off_event_text(cause, folders);
  return text;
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
    // A stream opened under the old number gets `over` at its next look, even after `open_streams`
    // has let new ones in.
    ++generation_;
    refusing_ = true;
    off_.clear();  // the watches went with the streams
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
  // Number and text are read under one lock: a folder that joined before is in the text, one that
  // joins later is an event past `sequence_`, so none is missed or told twice.
  return std::make_shared<EventStream>(shared_from_this(), sequence_, generation_, comment_after, off_text());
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
    // With 16 kept and event 20 the newest, the front is 5: a stream that saw 4 gets 5 to 20
    // joined, while one that saw 3 has lost event 4.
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
  // Taken under the lock that found nothing new, so it is the very event the next publish swaps
  // out and sets.
  out.wake = wake_;
  return out;
}

}  // namespace tessary::core
