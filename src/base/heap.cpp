#include "base/heap.hpp"

#include <malloc.h>

namespace base::heap {
namespace {

// Two arenas keep the threads that read lines from waiting on one lock while bounding how much free
// memory can pile up in arenas nobody trims.
constexpr int kMaxArenas = 2;

}  // namespace

void limit_arenas() noexcept { mallopt(M_ARENA_MAX, kMaxArenas); }

void release_free_memory() noexcept { malloc_trim(0); }

}  // namespace base::heap
