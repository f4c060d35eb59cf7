#pragma once

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// The allocator as the whole process uses it, set at the top of main before any thread starts (the
// host does the same):
// - eight arenas: by default each worker thread that allocates gets an arena of its own and keeps
//   the pages it freed there, so every refresh would leave its memory with another worker. With two,
//   the workers that parse a large list in slices waited on each other's allocations; eight let
//   them run side by side, and what a list leaves behind goes back with `returnFreedMemory`, which
//   trims every arena (resident memory over refreshes stays flat either way);
// - blocks from 256 KiB up mapped on their own, so they go back to the system when freed. By default
//   the first such block freed raises that bound to its size: the texts and buffers of megabytes
//   that each refresh and connect makes were then cut from an arena, and the arena grew with each
//   refresh around what was still in use.
inline constexpr int kAllocatorArenas = 8;

inline void limitAllocatorArenas() {
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, kAllocatorArenas);
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}
