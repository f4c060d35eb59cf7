#pragma once

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Two allocator arenas for the whole process, set at the top of main before any thread starts (the
// host does the same). By default each worker thread that allocates gets an arena of its own and
// keeps the pages it freed there; the workers that parse and generate a large subscription take
// turns, so every refresh would leave its memory with another one.
inline void limitAllocatorArenas() {
#ifdef __GLIBC__
    ::mallopt(M_ARENA_MAX, 2);
#endif
}
