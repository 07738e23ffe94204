#ifndef ZELVIK_BENCH_SCANARGUMENTS_H
#define ZELVIK_BENCH_SCANARGUMENTS_H

// The arguments the LAS-making tools begin with: FORMAT POINTS LINE_LENGTH.

#include "LasScans.h"

#include <cstdio>
#include <cstdlib>

namespace zelvik_bench {

// With `count` arguments after the program's name, `scan` receives the format, points and line
// length the first three give; else says `usage` on stderr and answers false.
inline bool scanArguments(int argc, char** argv, int count, const char* usage,
                          zelvik_test::LasScan& scan)
{
  if (argc != count + 1) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
  }
  scan.format = std::atoi(argv[1]);
  scan.points = std::strtoull(argv[2], nullptr, 10);
  scan.lineLength = std::atoi(argv[3]);
  return true;
}

} // namespace zelvik_bench

#endif
