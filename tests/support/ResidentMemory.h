#ifndef ZELVIK_TESTS_RESIDENTMEMORY_H
#define ZELVIK_TESTS_RESIDENTMEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvik_test {

// A memory field of this process's /proc/self/status ("VmHWM", "VmRSS", "RssAnon",
// "RssFile", ...) in KiB, -1 when it cannot be read.
inline long statusKb(const char* field)
{
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr)
    return -1;
  char line[256];
  long kb = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      kb = std::atol(line + length + 1);
  std::fclose(f);
  return kb;
}

// The same field in MiB, -1 when it cannot be read.
inline double statusMB(const char* field)
{
  const long kb = statusKb(field);
  return kb < 0 ? -1.0 : double(kb) / 1024.0;
}

// Resident file-backed memory of this process in MiB (RssFile), -1 when it cannot be read.
inline double residentFileMB()
{
  return statusMB("RssFile");
}

} // namespace zelvik_test

#endif
