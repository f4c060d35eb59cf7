#pragma once

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// The allocator as the whole process uses it, set at the top of main before any thread starts (the
// host does the same):
// - two arenas: by default each worker thread that allocates gets an arena of its own and keeps the
//   pages it freed there; the workers that parse and generate a large subscription take turns, so
//   every refresh would leave its memory with another one;
// - blocks from 256 KiB up mapped on their own, so they go back to the system when freed. By default
//   the first such block freed raises that bound to its size: the texts and buffers of megabytes
//   that each refresh and connect makes were then cut from an arena, and the arena grew with each
//   refresh around what was still in use.
inline void limitAllocatorArenas() {
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}
