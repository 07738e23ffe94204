#ifndef ZELVIK_TESTS_LASSCANS_H
#define ZELVIK_TESTS_LASSCANS_H

// LAS files shaped like airborne scans, for the LAZ tests: scan lines of pulses with one to
// three returns, GPS time rising pulse by pulse, returns sharing their pulse's time,
// coordinates in the millions (UTM metres at 0.01), terrain with vegetation and a
// building, classes, intensity, RGB, NIR, wave packets and extra bytes by point format.
// LAS 1.2 for point formats 0 to 5, LAS 1.4 with an extended record for 6 to 10.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvik_test {

struct LasScan {
  int format = 3;
  uint64_t points = 10000;
  int extraBytes = 0;
  uint32_t seed = 1;
  // Pulses per scan line.
  int lineLength = 400;
  // Records mixed with what no scanner writes but a file may hold: repeats, single changed
  // bytes, random bytes, extreme coordinates, GPS times that jump, go back, are NaN or -0.
  bool adversarial = false;
};

// The whole file.
std::vector<unsigned char> makeLasScan(const LasScan& scan);

// Where the records of a LAS file start, their length and count.
struct LasLayout {
  std::size_t pointOffset;
  std::size_t recordLength;
  uint64_t count;
};
LasLayout lasLayout(const std::vector<unsigned char>& file);

std::vector<unsigned char> readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace zelvik_test

#endif
