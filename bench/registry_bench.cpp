// Timings of the preview registry as the page meets them: `start` of one preview, and `list`
// while 100 previews run. Both run on the shared runtime, so the time counted is wall time.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

namespace asio = boost::asio;
namespace core = tessary::core;
namespace fs = std::filesystem;

namespace {

template <class T>
T run(core::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

// Empty folders to preview, removed with their parent at the end.
class Folders {
 public:
  explicit Folders(int count) {
    char tmpl[] = "/tmp/tessary-registry-bench-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    for (int i = 0; i < count; ++i) {
      paths_.push_back((base_ / ("site-" + std::to_string(i))).string());
      fs::create_directory(paths_.back());
    }
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  fs::path base_;
  std::vector<std::string> paths_;
};

void start(benchmark::State& state) {
  core::Runtime runtime;
  core::PreviewManager manager(runtime);
  Folders folders(1);
  for (auto _ : state) {
    auto preview = run(runtime, manager.start(folders.paths()[0], core::Scope::local));
    state.PauseTiming();
    if (!preview) {
      state.SkipWithError("start failed");
      break;
    }
    // Stopping frees the folder for the next start; it is not part of the time.
    (void)run(runtime, manager.stop(preview->id));
    state.ResumeTiming();
  }
  run(runtime, manager.shutdown());
}

void list_100(benchmark::State& state) {
  core::Runtime runtime;
  core::PreviewManager manager(runtime);
  Folders folders(100);
  for (const auto& path : folders.paths()) {
    if (!run(runtime, manager.start(path, core::Scope::local))) {
      state.SkipWithError("start failed");
      run(runtime, manager.shutdown());
      return;
    }
  }
  for (auto _ : state) {
    auto previews = run(runtime, manager.list());
    if (previews.size() != 100) {
      state.SkipWithError("a preview went missing");
      break;
    }
    benchmark::DoNotOptimize(previews);
  }
  run(runtime, manager.shutdown());
}

}  // namespace

// Medians of a few repetitions: the machine is shared and noisy.
BENCHMARK(start)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(list_100)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
