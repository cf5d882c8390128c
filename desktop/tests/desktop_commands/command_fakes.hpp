// Substitutes for what the shell provides: the folder chooser, the launcher and the
// clipboard, plus a fixture that runs commands through the real dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_version.hpp"
#include "desktop_state.hpp"
#include "dispatch.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::desktop::test {

inline constexpr const char* page_address = "tessary://localhost/index.html";

// Keeps every chooser it is asked to show until the test answers or drops it.
class FakeDialog : public FolderDialog {
 public:
  struct Shown {
    std::string parent_label;
    std::string title;
    FolderAnswer answer;
  };
  bool fail_to_show = false;

  void show(const Caller& parent, std::string_view title, FolderAnswer answer) override {
    std::lock_guard lock(mutex_);
    if (fail_to_show) return;  // dropped unrun
    shown_.push_back({parent.label(), std::string(title), std::move(answer)});
    changed_.notify_all();
  }
  // Waits until `n` choosers have been shown in all.
  bool wait_shown(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= n; });
  }
  Shown take(std::size_t i) {
    std::lock_guard lock(mutex_);
    return shown_.at(i);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }
  void forget_all() {
    std::lock_guard lock(mutex_);
    shown_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
};

// Records every text it was handed; answers `succeed`.
class Recorder {
 public:
  bool succeed = true;
  bool record(const std::string& text) {
    std::lock_guard lock(mutex_);
    seen_.push_back(text);
    return succeed;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

struct FakeOpener : Opener, Recorder {
  bool open(const std::string& url) override { return record(url); }
};
struct FakeClipboard : Clipboard, Recorder {
  bool write_text(const std::string& text) override { return record(text); }
};

// Reports the record as it is and counts its calls.
class FakeUpdates : public UpdateCommands {
 public:
  explicit FakeUpdates(UpdateState& update) : update_(update) {}
  std::atomic<int> checks{0}, installs{0};
  boost::asio::awaitable<UpdateView> check() override {
    ++checks;
    co_return update_.up_to_date();
  }
  boost::asio::awaitable<UpdateView> install() override {
    ++installs;
    co_return update_.install_nothing_pending();
  }

 private:
  UpdateState& update_;
};

class Commands : public ::testing::Test {
 protected:
  core::Runtime runtime{2, 2};
  DesktopState state{runtime};
  FakeDialog dialog;
  FakeOpener opener;
  FakeClipboard clipboard;
  FakeUpdates updates{state.update};
  CommandContext context{state, runtime, {dialog, opener, clipboard, &updates}};
  std::shared_ptr<const Caller> main_page = std::make_shared<RecordedCaller>("main", page_address);

  ~Commands() override { runtime_shutdown(); }

  void runtime_shutdown() {
    std::promise<void> done;
    boost::asio::co_spawn(runtime.executor(), state.manager.shutdown(),
                          [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait_for(std::chrono::seconds(20));
  }

  // Starts a command; the future gets its reply.
  std::future<Reply> start(std::string_view name, std::string_view args = "{}",
                           std::shared_ptr<const Caller> caller = nullptr) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    dispatch(context, name, args, caller ? caller : main_page,
             [promise](Reply reply) { promise->set_value(reply); });
    return future;
  }
  Reply call(std::string_view name, std::string_view args = "{}",
             std::shared_ptr<const Caller> caller = nullptr) {
    auto future = start(name, args, std::move(caller));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return Rejection{"timed out"};
    }
    return future.get();
  }
  void set_lifecycle(Lifecycle value) { state.lifecycle.store(static_cast<std::uint8_t>(value)); }
};

inline std::string describe(const Reply& reply) {
  if (std::holds_alternative<Answer>(reply)) return "answer " + reply_text(reply);
  if (std::holds_alternative<commands::CommandError>(reply)) return "error " + reply_text(reply);
  return "rejection " + reply_text(reply);
}

// `json` with each "{version}" replaced by the program's own version, so that a release does
// not change what these tests expect.
inline std::string in_this_version(std::string json) {
  constexpr std::string_view mark = "{version}";
  for (auto at = json.find(mark); at != std::string::npos;
       at = json.find(mark, at + commands::app_version().size()))
    json.replace(at, mark.size(), commands::app_version());
  return json;
}

// The reply is exactly this result JSON / this error / some bridge rejection.
inline void expect_answer(const Reply& reply, std::string_view json) {
  EXPECT_TRUE(std::holds_alternative<Answer>(reply) && reply_text(reply) == json)
      << describe(reply) << "\nwanted " << json;
}
inline void expect_error(const Reply& reply, const commands::CommandError& error) {
  const auto* got = std::get_if<commands::CommandError>(&reply);
  EXPECT_TRUE(got && *got == error) << describe(reply) << "\nwanted " << to_json(error);
}
inline void expect_rejection(const Reply& reply) {
  EXPECT_TRUE(std::holds_alternative<Rejection>(reply)) << describe(reply);
}

}  // namespace tessary::desktop::test
