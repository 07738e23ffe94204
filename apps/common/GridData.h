#ifndef ZELVIK_APPS_GRIDDATA_H
#define ZELVIK_APPS_GRIDDATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace zelvik_apps {

// A grid of numI x numJ float values in the grid's linear order (i fastest, j growing
// northwards), absent points already holding OivGrid2DView::m_AbsentValue.
struct GridData {
  int numI = 0;
  int numJ = 0;
  float spacingI = 1.f;
  float spacingJ = 1.f;
  std::vector<float> values;
  int64_t numAbsent = 0;

  int64_t size() const { return int64_t(numI) * int64_t(numJ); }
};

// Reads band 1 of any raster GDAL can open. The raster's no-data value becomes the absent
// value and its pixel size the spacing; the first raster row is the northernmost, so rows
// are stored from the last to the first. False with a message in `error` on failure.
bool loadRasterGrid(const std::string& path, GridData& grid, std::string& error);

// Reads numI x numJ native-endian float32 values, row by row, first row j = 0; NaN values
// are absent. The file must hold exactly that many values.
bool loadRawGrid(const std::string& path, int numI, int numJ, float spacing, GridData& grid,
                 std::string& error);

// Whether `bytes` of data fit in this machine's memory (checked before large allocations,
// so that a file claiming a huge size gets an error instead of exhausting memory).
bool fitsInMemory(uint64_t bytes);

// Parses "NIxNJ" (both positive, at most 2^31 - 1).
bool parseGridSize(const std::string& text, int& numI, int& numJ);

// A terrain of numI x numJ points over 20 km x 15 km (about 5 m apart at 4096 x 3072):
// mountain ridges, hills and a river valley, with a lake whose points are absent.
void makeSyntheticTerrain(int numI, int numJ, GridData& grid);

// A property over `terrain` for colouring: a smooth "rock class" field with values in
// [0, 16), absent where the terrain is.
void makeSyntheticProperty(const GridData& terrain, GridData& property);

} // namespace zelvik_apps

#endif
