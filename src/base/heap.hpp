#pragma once
// The C heap of a long-running process. glibc gives each thread that allocates an arena of its own
// (up to eight per core) and keeps what is freed there for reuse; after a frame has been read, the
// crops and working images freed on the engine's threads would stay resident until the next frame.

namespace base::heap {

// Bounds the number of heap arenas. Call once at start-up, before other threads run.
void limit_arenas() noexcept;

// Hands the free pages of every arena back to the system, e.g. after a large piece of work.
void release_free_memory() noexcept;

}  // namespace base::heap
