#ifndef ZELVIK_TESTS_RESIDENTMEMORY_H
#define ZELVIK_TESTS_RESIDENTMEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvik_test {

// Resident file-backed memory of this process in MiB (RssFile), -1 when it cannot be read.
inline double residentFileMB()
{
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr)
    return -1.0;
  char line[256];
  double kb = -1.0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "RssFile:", 8) == 0)
      kb = std::atof(line + 8);
  std::fclose(f);
  return kb / 1024.0;
}

} // namespace zelvik_test

#endif
