// What every thread's table of hot files holds together, and the budget of watches they share.
#pragma once

#include <atomic>
#include <cstddef>

namespace tessary::core::hot {

// Over every thread's table: the files held, and the watches of the process's tables, which
// share one budget.
inline std::atomic<std::size_t> files_held{0};
inline std::atomic<std::size_t> watches_held{0};
inline std::atomic<std::size_t> watches_allowed{0};  // read again whenever no file is held

// An eighth of the system's limit of watches at most, so that the live preview and the
// user's other programs keep the rest: with the common limit of 8,192, the table's 1,024.
std::size_t watch_budget();

}  // namespace tessary::core::hot
