#ifndef ZELVIK_APPS_POINTDATA_H
#define ZELVIK_APPS_POINTDATA_H

#include "Origin.h"

#include <ZelvikNodes/OivLasPointSetView.h>
#include <ZelvikNodes/OivLazPointSetView.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelvik_apps {

// Points in the scene's local frame: interleaved x, y, z floats, a LAS file's view that
// reads them from the mapped file, or a LAZ file's view that holds them decoded; with what
// the file carried beside the positions (each attribute is empty or holds one value per
// point; a LAS or LAZ view answers for its own).
struct PointData {
  std::vector<float> xyz;
  std::unique_ptr<OivLasPointSetView> las;
  std::unique_ptr<OivLazPointSetView> laz;
  // Red, green, blue per point, 0 to 255 (16-bit and 0-1 colours of a file scaled).
  std::vector<uint8_t> rgb;
  std::vector<uint16_t> intensity;
  std::vector<uint8_t> classification;
  // What the reader said about the file beyond its points, for the output.
  std::string notes;
  // The index file the cloud node keeps its buckets in, and the identity of the data they
  // are of; empty when none is kept.
  std::string indexPath;
  uint64_t indexKey = 0;

  int64_t count() const
  {
    return las ? int64_t(las->getNum()) : laz ? int64_t(laz->getNum()) : int64_t(xyz.size() / 3);
  }
  bool hasRgb() const { return las ? las->hasColors() : laz ? laz->hasColors() : !rgb.empty(); }
  bool hasIntensity() const { return las || (laz ? laz->hasIntensity() : !intensity.empty()); }
  bool hasClassification() const
  {
    return las || (laz ? laz->hasClassification() : !classification.empty());
  }
  // The file's view, null for points in xyz.
  OivPointSetView* view() const
  {
    return las ? static_cast<OivPointSetView*>(las.get()) : laz.get();
  }
  // A view's 16-bit colour of point k (no colour from the arrays, which hold bytes).
  void wideColor(int64_t k, uint16_t c[3]) const
  {
    if (las)
      las->getColor(int(k), c[0], c[1], c[2]);
    else if (laz)
      laz->getColor(int(k), c[0], c[1], c[2]);
  }
  uint16_t intensityAt(int64_t k) const
  {
    return las ? las->getIntensity(int(k)) : laz ? laz->getIntensity(int(k)) : intensity[size_t(k)];
  }
  uint8_t classAt(int64_t k) const
  {
    return las ? las->getClassification(int(k))
               : laz ? laz->getClassification(int(k)) : classification[size_t(k)];
  }
};

// How point files are read beyond their format: a box in the file's x and y that keeps
// the points inside it, the attributes a LAZ file decodes beside the positions, and where
// a LAZ file too large for memory keeps its decoded points.
struct PointLoadOptions {
  bool hasBounds = false;
  double bounds[4] = {0.0, 0.0, 0.0, 0.0};
  bool rgb = true;
  bool intensity = true;
  bool classification = true;
  std::string cacheDirectory;
  // Where a LAS file's record bounds are kept, so that a second open skips the scan; empty
  // keeps none.
  std::string indexDirectory;
};

// Parses "XMIN,YMIN,XMAX,YMAX" with XMIN < XMAX and YMIN < YMAX into `bounds`; false with a
// message otherwise.
bool parseBounds(const std::string& text, double bounds[4], std::string& error);

// Where LAZ files keep their decoded points when memory is short: $XDG_CACHE_HOME/zelvik,
// else ~/.cache/zelvik (the view makes the last directory), else /var/tmp.
std::string defaultCacheDirectory();

// Opens a LAS file (1.0 to 1.4, point formats 0 to 10, uncompressed) as a mapped view whose
// points are shifted by `origin` in double precision before they become floats; the
// points' own minimum corner (found by the view's scan of the records, whatever the
// header's bounds say) sets the origin when it is not set yet. With `indexDirectory` the
// scan's bounds are kept there under the file's identity and a later open of the unchanged
// file takes them instead of scanning.
bool loadLas(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error,
             const std::string& indexDirectory = std::string());

// A line saying that the header's bounds do not hold the points' own (`lo`, `hi`), which some
// writers leave at zero or stale; empty when they do.
std::string headerBoundsNote(const std::string& path, const OivLasPointSetView::Header& header,
                             const double lo[3], const double hi[3]);

// Opens a LAZ or COPC file, or a LAS file with a box, through a view that decodes its
// points once (only the chunks whose octree node meets the box on COPC), with the
// attributes `options` asks for; the origin as loadLas sets it.
bool loadLaz(const std::string& path, const PointLoadOptions& options, LocalOrigin& origin,
             PointData& points, std::string& error);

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

// Keeps the points of `points.xyz` (and their attributes) whose x and y in the file's units
// lie in the box of `options`, if it has one; false naming the box when none is left.
bool filterPoints(const PointLoadOptions& options, const LocalOrigin& origin,
                  const std::string& path, PointData& points, std::string& error);

// By extension: .las, .laz (.copc.laz among them), .ply, else .xyz/.txt/.csv/.pts as XYZ
// text; unknown extensions are tried as LAS or PLY by their first bytes, else as XYZ text.
// A box in `options` keeps the points inside it, whatever the format; without points
// left, the load fails naming the box.
bool loadPoints(const std::string& path, LocalOrigin& origin, PointData& points,
                std::string& error, const PointLoadOptions& options = PointLoadOptions());

// A lidar-like cloud of `count` points over a few square kilometres: ground returns over
// rolling terrain, buildings (roofs and walls) and trees, with a little noise.
void makeSyntheticCloud(int64_t count, PointData& points);

// Largest cloud the point view can index.
constexpr int64_t kMaxPoints = 0x7fffffff;

} // namespace zelvik_apps

#endif
