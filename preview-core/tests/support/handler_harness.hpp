// Test helpers for the request handler: a handler on a small runtime of its own, and the
// answers it gives read back as plain values (a file body is read from its descriptor).
#pragma once

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "site/folder_handler.hpp"

namespace tessary::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace tessary::core;
using namespace std::chrono_literals;

constexpr std::uint16_t port = 8080;

// What reached the client: the file part of a body is read back from its descriptor.
struct Answer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool from_file = false;

  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
  std::string value(std::string_view name) const {
    const auto* v = header(name);
    return v ? *v : "<none>";
  }
};

inline Answer read_back(Response response) {
  Answer answer{response.status, {}, {}, false};
  for (const auto& [name, value] : response.headers) answer.headers.emplace_back(name, value);
  if (auto* text = std::get_if<std::string>(&response.body)) answer.body = *text;
  if (auto* slice = std::get_if<FileSlice>(&response.body)) {
    answer.from_file = true;
    answer.body.resize(slice->count);
    const auto n =
        ::pread(slice->file->get(), answer.body.data(), slice->count, static_cast<off_t>(slice->offset));
    answer.body.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  }
  return answer;
}

inline http::fields host(std::string value = "localhost:" + std::to_string(port)) {
  http::fields headers;
  headers.set(http::field::host, value);
  return headers;
}

// One request in flight; the handler reads its target and headers until it answers.
struct Pending {
  std::string target;
  http::fields headers;
  std::future<Response> future;
};

// A folder's request handler on a small runtime of its own: one worker thread and a
// blocking pool. Requests resolve from the kernel's caches first unless told otherwise.
class HandlerHarness {
 public:
  explicit HandlerHarness(SharedDir root, bool lan = false, unsigned pool_threads = 2,
                          bool cached_lookups = cached_lookups_enabled())
      : pool_(pool_threads),
        handler_(std::make_shared<const FolderHandler>(
            FolderSettings{std::move(root), port, lan, cached_lookups}, pool_.get_executor())) {}
  ~HandlerHarness() {
    work_.reset();
    io_.stop();
    worker_.join();
    pool_.join();
  }

  std::unique_ptr<Pending> start(http::verb method, std::string target, http::fields headers) {
    auto pending = std::make_unique<Pending>(std::move(target), std::move(headers), std::future<Response>{});
    pending->future =
        asio::co_spawn(io_, handler_->answer(method, pending->target, pending->headers), asio::use_future);
    return pending;
  }

  Answer call(http::verb method, std::string target, http::fields headers) {
    auto pending = start(method, std::move(target), std::move(headers));
    if (pending->future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no answer");
    return read_back(pending->future.get());
  }
  Answer get(std::string target, http::fields headers = host()) {
    return call(http::verb::get, std::move(target), std::move(headers));
  }
  Answer head(std::string target, http::fields headers = host()) {
    return call(http::verb::head, std::move(target), std::move(headers));
  }

  const FolderSettings& settings() const { return handler_->settings(); }

  template <class F>
  void post_to_pool(F fn) {
    asio::post(pool_, std::move(fn));
  }

  // Runs fn on the blocking pool, or on the worker thread, and waits for it.
  template <class F>
  auto on_pool(F fn) {
    return run_on(pool_, std::move(fn));
  }
  template <class F>
  auto on_worker(F fn) {
    return run_on(io_, std::move(fn));
  }

 private:
  template <class Context, class F>
  static auto run_on(Context& context, F fn) {
    std::promise<decltype(fn())> done;
    auto result = done.get_future();
    asio::post(context, [&] { done.set_value(fn()); });
    return result.get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread worker_{[this] { io_.run(); }};
  asio::thread_pool pool_;
  std::shared_ptr<const FolderHandler> handler_;
};

}  // namespace tessary::test
