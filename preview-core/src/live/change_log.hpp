// The events of one live preview and the streams that read them: each stream sends what was
// published since it last looked, a comment after 15 s of quiet, and ends when the preview
// stops or leaves live mode. It also keeps which folders are not refreshed and why: a stream
// says so first, and again for each folder that joins them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessary/core/async_event.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/response.hpp"

namespace tessary::core {

class ChangeLog : public std::enable_shared_from_this<ChangeLog> {
 public:
  static constexpr auto comment_every = std::chrono::seconds(15);
  // Events a slow stream may still catch up with; one further behind reloads everything.
  static constexpr std::size_t kept_events = 16;
  // Streams hold their connections, so they may take at most half of a preview's: the other
  // half stays free for the pages themselves.
  static constexpr std::size_t most_streams = max_connections / 2;

  // Folders held as not refreshed; beyond, every folder is said to be.
  static constexpr std::size_t most_off = 1024;

  // Publishes one event naming `paths`.
  void publish(const std::vector<std::string>& paths);
  // Changes in `folder` ("/" or "/a/b/"; empty: every folder) are not seen, `cause` saying why
  // in a few words; each stream tells its pages once, and streams opened later do too, until
  // `refreshing_on` for that folder.
  void refreshing_off(const std::string& folder, const std::string& cause);
  void refreshing_on(std::string_view folder);
  // Ends every stream open now and refuses new ones until `open_streams`.
  void end_streams();
  void open_streams();
  // A new stream from now on; nothing when `most_streams` are open or streams are refused.
  // `comment_after` only for tests.
  std::shared_ptr<BodyStream> open_stream(std::chrono::steady_clock::duration comment_after = comment_every);
  void stream_closed();
  // Wakes every stream to look again (one of them has ended).
  void nudge();

  struct Look {
    std::optional<std::string> text;  // what to send now
    bool over = false;
    Event wake;  // set at the next publish or end
  };
  Look look(std::uint64_t& seen, std::uint64_t generation);

 private:
  std::mutex mutex_;
  std::uint64_t sequence_ = 0;  // of the last event published
  std::uint64_t generation_ = 0;
  std::size_t streams_ = 0;
  bool refusing_ = false;
  std::deque<std::pair<std::uint64_t, std::string>> kept_;
  std::map<std::string, std::string, std::less<>> off_;  // folder, cause
  Event wake_;

  Event publish_locked(std::string text);  // returns the event to set once unlocked
  std::string off_text() const;
};

}  // namespace tessary::core
