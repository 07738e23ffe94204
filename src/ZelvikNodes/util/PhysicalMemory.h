#ifndef ZELVIKNODES_PHYSICALMEMORY_H
#define ZELVIKNODES_PHYSICALMEMORY_H

// Internal: the machine's memory, which the library's large buffers are sized against.

#include <cstdint>

#include <unistd.h>

namespace ZelvikUtil {

// Bytes of physical memory; -1 when the system does not tell.
inline int64_t physicalMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return -1;
  return int64_t(pages) * int64_t(pageSize);
}

} // namespace ZelvikUtil

#endif
