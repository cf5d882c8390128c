/*
 * Lookups and keeps go to the calling thread's own table, registered on first use; drops walk the
 * registry to reach every live thread's. The registry's mutex is taken before a table's, never the
 * reverse.
 */
#include "site/hot_files.hpp"

#include <mutex>
#include <vector>

#include "site/hot_table.hpp"

namespace tessary::core {

hot::Tables& hot::tables() {
  static Tables* const t = new Tables;  // never destroyed: worker threads may outlive statics
  return *t;
}

namespace {

using hot::files_held;
using hot::Table;
using hot::tables;

// This thread's table, known to the others while the thread lives.
class OwnTable {
 public:
  OwnTable() {
    std::lock_guard lock(tables().mutex);
    tables().all.push_back(&table_);
  }
  ~OwnTable() {
    {
      // Unlisted first: `each` holds this mutex throughout its visits, so afterwards no other
      // thread is in the table or can reach it.
      std::lock_guard lock(tables().mutex);
      std::erase(tables().all, &table_);
    }
    // Takes the table's files and watches out of the process-wide counts, which its destruction
    // alone would leave raised.
    table_.release();
  }
  OwnTable(const OwnTable&) = delete;
  OwnTable& operator=(const OwnTable&) = delete;
  Table& table() noexcept { return table_; }

 private:
  Table table_;
};

Table& own_table() {
  thread_local OwnTable own;
  return own.table();
}

}  // namespace

std::optional<Resolved::File> HotFiles::find(std::uint64_t folder, const Segments& segments,
                                             bool trailing_slash) {
  if (files_held.load(std::memory_order_acquire) == 0) return std::nullopt;
  return own_table().find(folder, segments, trailing_slash);
}

void HotFiles::keep(int root, std::uint64_t folder, const Segments& segments, bool trailing_slash) {
  own_table().keep(root, folder, segments, trailing_slash);
}

bool HotFiles::drop_all() {
  bool held = false;
  // `release()` stands left of `||`, so one table that held something does not short-circuit the
  // rest.
  tables().each([&](Table& table) { held = table.release() || held; });
  return held;
}

void HotFiles::drop_folder(std::uint64_t folder) {
  tables().each([&](Table& table) { table.drop_folder(folder); });
}

std::size_t HotFiles::size() { return files_held.load(std::memory_order_acquire); }

}  // namespace tessary::core
