#ifndef ZELVIK_APPS_ALLOCATOR_H
#define ZELVIK_APPS_ALLOCATOR_H

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zelvik_apps {

// Called first thing in main (a library must leave its host's allocator alone). The
// comparison benchmarks call it too, so that both sides of a comparison, and every child
// process (the same program run again), draw under the same allocator setting.
// Mesa's software drivers free and allocate again large blocks around draws; with glibc's
// default trimming the top of the heap goes back to the system and is faulted in again every
// frame (a 2048² grid at step 1: 1.36M faults a run instead of 91k). 16 MB of threshold is
// too little there, 64 MB is enough; 256 MB keeps it in the process. An explicit
// MALLOC_TRIM_THRESHOLD_ in the environment wins.
inline void keepFreedHeapMemory()
{
#ifdef __GLIBC__
  if (!std::getenv("MALLOC_TRIM_THRESHOLD_"))
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

} // namespace zelvik_apps

#endif
