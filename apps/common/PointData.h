#ifndef ZELVIK_APPS_POINTDATA_H
#define ZELVIK_APPS_POINTDATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace zelvik_apps {

// Points as interleaved x, y, z floats.
struct PointData {
  std::vector<float> xyz;

  int64_t count() const { return int64_t(xyz.size() / 3); }
};

// Reads the x, y and z properties of the "vertex" element of a PLY file in ASCII or binary
// (little or big endian) format; other elements and properties are skipped.
bool loadPly(const std::string& path, PointData& points, std::string& error);

// Reads text lines "x y z [more columns]", separated by blanks, tabs, commas or semicolons;
// blank lines and lines starting with '#' or '//' are skipped.
bool loadXyz(const std::string& path, PointData& points, std::string& error);

// By extension: .ply, else .xyz/.txt/.csv/.pts as XYZ text; unknown extensions are tried
// as PLY when the file starts with "ply", else as XYZ text.
bool loadPoints(const std::string& path, PointData& points, std::string& error);

// A lidar-like cloud of `count` points over a few square kilometres: ground returns over
// rolling terrain, buildings (roofs and walls) and trees, with a little noise.
void makeSyntheticCloud(int64_t count, PointData& points);

// Largest cloud the point view can index.
constexpr int64_t kMaxPoints = 0x7fffffff;

} // namespace zelvik_apps

#endif
