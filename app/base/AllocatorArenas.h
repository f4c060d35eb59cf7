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
//   them run side by side;
// - blocks up to 32 MiB (the most the allocator allows) cut from the arenas, and no trim on each
//   free: the texts and buffers of megabytes that each refresh and connect makes then reuse the
//   pages the previous ones left, where a block mapped on its own costs a page fault for every page
//   it touches and a munmap when freed. What is left free goes back to the system with
//   `returnFreedMemory` once the app is idle, which trims every arena, so resident memory over
//   refreshes stays flat.
inline constexpr int kAllocatorArenas = 8;
inline constexpr int kAllocatorMmapThreshold = 32 * 1024 * 1024;
inline constexpr int kAllocatorTrimThreshold = 256 * 1024 * 1024;

inline void limitAllocatorArenas() {
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, kAllocatorArenas);
    ::mallopt(M_MMAP_THRESHOLD, kAllocatorMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kAllocatorTrimThreshold);
#endif
}
