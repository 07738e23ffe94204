// Writes a large LAS file as one airborne scan (the tests' generator) laid side by side in a
// grid of tiles, each a copy of the scan shifted by the scan's extent, the way a survey of
// many flights is delivered as one file: make_las_tiles FORMAT BASE_POINTS LINE_LENGTH
// TILES_X TILES_Y OUT. The records are written as they are made, so the file may be far
// larger than memory.
#include "LasScans.h"
#include "ScanArguments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <class T> T get(const std::vector<unsigned char>& file, std::size_t at)
{
  T value;
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

template <class T> void put(std::vector<unsigned char>& file, std::size_t at, T value)
{
  std::memcpy(file.data() + at, &value, sizeof value);
}

} // namespace

int main(int argc, char** argv)
{
  zelvik_test::LasScan scan;
  if (!zelvik_bench::scanArguments(
        argc, argv, 6, "make_las_tiles FORMAT BASE_POINTS LINE_LENGTH TILES_X TILES_Y OUT", scan))
    return 2;
  const int tilesX = std::atoi(argv[4]), tilesY = std::atoi(argv[5]);
  if (scan.format < 0 || scan.format > 5 || scan.lineLength < 1 || tilesX < 1 || tilesY < 1 ||
      scan.points == 0) {
    std::fprintf(stderr, "make_las_tiles: format 0 to 5, a line length and tiles of at least 1\n");
    return 2;
  }
  const uint64_t total = scan.points * uint64_t(tilesX) * uint64_t(tilesY);
  if (total > UINT32_MAX) {
    std::fprintf(stderr, "make_las_tiles: %llu points do not fit a LAS 1.2 header\n",
                 static_cast<unsigned long long>(total));
    return 2;
  }
  std::vector<unsigned char> file = zelvik_test::makeLasScan(scan);
  const zelvik_test::LasLayout layout = zelvik_test::lasLayout(file);
  // The scan's extent in record units (the generator's scale is the same on every axis).
  const double scale = get<double>(file, 131);
  const double width = get<double>(file, 179) - get<double>(file, 187);
  const double height = get<double>(file, 195) - get<double>(file, 203);
  const int32_t stepX = int32_t(std::ceil(width / scale)) + 1;
  const int32_t stepY = int32_t(std::ceil(height / scale)) + 1;
  put<uint32_t>(file, 107, uint32_t(total));
  for (int r = 0; r < 5; ++r)
    put<uint32_t>(file, 111 + 4 * std::size_t(r),
                  get<uint32_t>(file, 111 + 4 * std::size_t(r)) * uint32_t(tilesX * tilesY));
  put<double>(file, 179, get<double>(file, 179) + double(tilesX - 1) * stepX * scale);
  put<double>(file, 195, get<double>(file, 195) + double(tilesY - 1) * stepY * scale);

  FILE* out = std::fopen(argv[6], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_las_tiles: cannot write %s\n", argv[6]);
    return 1;
  }
  bool ok = std::fwrite(file.data(), 1, layout.pointOffset, out) == layout.pointOffset;
  const unsigned char* records = file.data() + layout.pointOffset;
  const std::size_t block = std::size_t(1) << 16;
  std::vector<unsigned char> shifted(block * layout.recordLength);
  for (int ty = 0; ok && ty < tilesY; ++ty)
    for (int tx = 0; ok && tx < tilesX; ++tx) {
      for (uint64_t first = 0; ok && first < layout.count; first += block) {
        const std::size_t n = std::size_t(std::min<uint64_t>(block, layout.count - first));
        std::memcpy(shifted.data(), records + first * layout.recordLength, n * layout.recordLength);
        for (std::size_t k = 0; k < n; ++k) {
          unsigned char* rec = shifted.data() + k * layout.recordLength;
          int32_t x, y;
          std::memcpy(&x, rec, 4);
          std::memcpy(&y, rec + 4, 4);
          x += tx * stepX;
          y += ty * stepY;
          std::memcpy(rec, &x, 4);
          std::memcpy(rec + 4, &y, 4);
        }
        ok = std::fwrite(shifted.data(), layout.recordLength, n, out) == n;
      }
      std::fprintf(stderr, "\rtile %d of %d", ty * tilesX + tx + 1, tilesX * tilesY);
    }
  std::fputc('\n', stderr);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "make_las_tiles: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}
