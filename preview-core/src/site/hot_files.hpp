// Descriptors of the regular files requested most recently, kept open across requests on the
// road of cached lookups, so that a request for a hot file opens and looks up nothing. Each
// worker thread keeps a table of its own. A file is kept only while nothing on its path has
// changed: an inotify instance of the table's own watches the file and every directory from
// the folder's root to it, and the mount table is watched too. The kernel queues an event
// inside the changing call, so a request that looks at the queue before it uses a descriptor
// sees every change that was made before it began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "site/request_gate.hpp"
#include "site/resolve.hpp"

namespace tessary::core {

class HotFiles {
 public:
  // On each worker thread (each keeps its own, over every preview of the process); the least
  // recently used go first.
  static constexpr std::size_t max_files = 64;
  // The watches of every thread's table together, apart from the live preview's budget.
  static constexpr std::size_t max_watches = 1024;

  // The file kept for this request of the folder, with its size as it is now; nothing when
  // none is kept. Every change queued before the call has been applied.
  static std::optional<Resolved::File> find(std::uint64_t folder, const Segments& segments,
                                            bool trailing_slash);
  // Keeps the file this request names, which has just resolved to one: resolved again with
  // each name watched first, and kept only when no change came meanwhile. Not kept when a
  // watch cannot be had, nor for a while once changes dropped it more than a few times in a
  // second.
  static void keep(int root, std::uint64_t folder, const Segments& segments, bool trailing_slash);
  // Closes every descriptor held (those of answers in flight once they finish), the tables'
  // inotify instances and mount table views too: for a full descriptor table. Whether
  // anything was held.
  static bool drop_all();
  // The folder's files, when its preview stops.
  static void drop_folder(std::uint64_t folder);
  // How many files are held now, over every thread.
  static std::size_t size();
};

}  // namespace tessary::core
