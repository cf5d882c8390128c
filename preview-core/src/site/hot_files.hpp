// Descriptors of the regular files requested most recently, kept open across requests on the
// road of cached lookups, so that a request for a hot file opens and looks up nothing. Each
// is kept only while nothing on its path has changed: an inotify instance of the table's own
// watches the file and every directory from the folder's root to it, and the mount table is
// watched too. The kernel queues an event inside the changing call, so a request that looks
// at the queue before it uses a descriptor sees every change that was made before it began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "site/request_gate.hpp"
#include "site/resolve.hpp"

namespace tessary::core {

class HotFiles {
 public:
  // Over every preview of the process; the least recently used go first.
  static constexpr std::size_t max_files = 256;
  // The table's own inotify watches, apart from the live preview's budget.
  static constexpr std::size_t max_watches = 1024;

  // The file kept for this request of the folder, with its size as it is now; nothing when
  // none is kept. Every change queued before the call has been applied.
  static std::optional<Resolved::File> find(std::uint64_t folder, const Segments& segments,
                                            bool trailing_slash);
  // Keeps the file this request names, which has just resolved to one: resolved again with
  // each name watched first, and kept only when no change came meanwhile. Not kept when a
  // watch cannot be had.
  static void keep(int root, std::uint64_t folder, const Segments& segments, bool trailing_slash);
  // Closes every descriptor held (those of answers in flight once they finish); whether
  // anything was held.
  static bool drop_all();
  // The folder's files, when its preview stops.
  static void drop_folder(std::uint64_t folder);
  // How many files are held now.
  static std::size_t size();
  // The table's inotify instance, made with the first file kept and open from then on; -1
  // before. The live preview's watches are told apart from the table's by it.
  static int inotify_descriptor();
};

}  // namespace tessary::core
