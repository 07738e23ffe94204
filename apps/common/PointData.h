#ifndef ZELVIK_APPS_POINTDATA_H
#define ZELVIK_APPS_POINTDATA_H

#include "Origin.h"

#include <ZelvikNodes/OivLasPointSetView.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelvik_apps {

// Points in the scene's local frame: interleaved x, y, z floats, or a LAS file's view that
// reads them from the mapped file; with what the file carried beside the positions (each
// attribute is empty or holds one value per point; a LAS view answers for its own).
struct PointData {
  std::vector<float> xyz;
  std::unique_ptr<OivLasPointSetView> las;
  // Red, green, blue per point, 0 to 255 (16-bit and 0-1 colours of a file scaled).
  std::vector<uint8_t> rgb;
  std::vector<uint16_t> intensity;
  std::vector<uint8_t> classification;
  // What the reader said about the file beyond its points, for the output.
  std::string notes;

  int64_t count() const { return las ? int64_t(las->getNum()) : int64_t(xyz.size() / 3); }
  bool hasRgb() const { return las ? las->hasColors() : !rgb.empty(); }
  bool hasIntensity() const { return las ? true : !intensity.empty(); }
  bool hasClassification() const { return las ? true : !classification.empty(); }
};

// Opens a LAS file (1.0 to 1.4, point formats 0 to 10, uncompressed) as a mapped view whose
// points are shifted by `origin` in double precision before they become floats; the
// points' own minimum corner (found by the view's scan of the records, whatever the
// header's bounds say) sets the origin when it is not set yet. A LAZ file is refused
// with a message that says how to decompress it.
bool loadLas(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error);

// Reads the "vertex" element of a PLY file in ASCII or binary (little or big endian)
// format: x, y, z (in double precision, shifted by `origin`, which the first vertex sets
// when it is not set yet), and red, green, blue, intensity and classification where the
// file has them; other elements and properties are skipped. A count in the header is
// never allocated before the data are there: points are read in blocks and stored as
// they come, so a header that lies gets an error, not an allocation.
bool loadPly(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error);

// Reads text lines "x y z [more columns]", separated by blanks, tabs or semicolons, or by
// commas where none of those stands between fields (a comma inside a tab- or blank-separated
// field is a decimal comma, and an error naming the line and column);
// blank lines and lines starting with '#' or '//' are skipped. A first line of names (for
// instance "X,Y,Z,Intensity,R,G,B") says which column is which: x, y and z must be among
// them; red/green/blue (or r/g/b), intensity and classification are kept. Values are read
// in double precision and shifted by `origin` (set by the first point when not set yet);
// a value that is not finite or does not fit a float there, and a line longer than 64 KiB,
// are errors.
bool loadXyz(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error);

// By extension: .las/.laz, .ply, else .xyz/.txt/.csv/.pts as XYZ text; unknown extensions
// are tried as LAS or PLY by their first bytes, else as XYZ text.
bool loadPoints(const std::string& path, LocalOrigin& origin, PointData& points,
                std::string& error);

// A lidar-like cloud of `count` points over a few square kilometres: ground returns over
// rolling terrain, buildings (roofs and walls) and trees, with a little noise.
void makeSyntheticCloud(int64_t count, PointData& points);

// Largest cloud the point view can index.
constexpr int64_t kMaxPoints = 0x7fffffff;

} // namespace zelvik_apps

#endif
