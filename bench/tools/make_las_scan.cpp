// Writes a LAS file shaped like an airborne scan (scan lines, GPS time rising, RGB, classes,
// UTM coordinates) for the load measurements: make_las_scan FORMAT POINTS LINE_LENGTH OUT.
#include "LasScans.h"
#include "ScanArguments.h"

#include <cstdio>

int main(int argc, char** argv)
{
  zelvik_test::LasScan scan;
  if (!zelvik_bench::scanArguments(argc, argv, 4, "make_las_scan FORMAT POINTS LINE_LENGTH OUT",
                                   scan))
    return 2;
  if (scan.format < 0 || scan.format > 10 || scan.lineLength < 1) {
    std::fprintf(stderr, "make_las_scan: format 0 to 10 and a line length of at least 1\n");
    return 2;
  }
  if (!zelvik_test::writeFileBytes(argv[4], zelvik_test::makeLasScan(scan))) {
    std::fprintf(stderr, "make_las_scan: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
