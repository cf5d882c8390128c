// A request whose connection is cut while its file-system step runs on the blocking pool:
// the cut must end only that request, never the process.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <future>

#include "folder_fixture.hpp"
#include "handler_harness.hpp"

using namespace tessary::test;

TEST(HandlerCancellation, CutWhileThePreparationRuns) {
  TempFolder folder;
  // A listing this long keeps the preparation busy for a while.
  for (int i = 0; i < 4000; ++i) folder.file("file-" + std::to_string(i) + ".txt");
  asio::io_context io;
  asio::thread_pool pool(2);
  const auto service = std::make_shared<const FolderHandler>(
      FolderSettings{folder.shared_root(), port, false}, pool.get_executor());

  for (int round = 0; round < 20; ++round) {
    // Both pool threads are held, so the preparation and the cut are queued together and
    // then run side by side.
    std::promise<void> release;
    auto held = release.get_future().share();
    asio::post(pool, [held] { held.wait(); });
    asio::post(pool, [held] { held.wait(); });
    asio::cancellation_signal cut;
    const http::fields headers = host();
    bool ended = false;
    asio::co_spawn(
        io, service->answer(http::verb::get, "/", headers),
        asio::bind_cancellation_slot(cut.slot(), [&](std::exception_ptr, Response) { ended = true; }));
    io.restart();
    io.poll();
    cut.emit(asio::cancellation_type::terminal);
    release.set_value();
    io.restart();
    io.run_for(5s);
    ASSERT_TRUE(ended) << round;
  }
  pool.join();
}
