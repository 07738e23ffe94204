/*
 * Parses a crop box from text, opens a point file through a view that is handed the box at
 * opening, and crops points already held in float arrays. loadLaz settles the shared origin when
 * no earlier input has done so, then makes the view use it. filterPoints undoes that same shift to
 * compare points with the box, so it needs the origin its arrays were made with. Both leave a line
 * in the points' notes about what was loaded.
 */
#include "PointData.h"

#include "Progress.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace zelvik_apps {

bool parseBounds(const std::string& text, double bounds[4], std::string& error)
{
  // Parsed into a local array first, so the caller's bounds stay as they were when the text is
  // refused.
  double v[4];
  const char* p = text.c_str();
  for (int k = 0; k < 4; ++k) {
    char* end = nullptr;
    v[k] = std::strtod(p, &end);
    const char expected = k < 3 ? ',' : '\0';
    // The separator check catches both too few and too many numbers: in "1,2,3" the third is
    // followed by the end where a comma is due. strtod also reads "nan" and "inf", which could not
    // bound anything.
    if (end == p || *end != expected || !std::isfinite(v[k])) {
      error = "--bounds wants XMIN,YMIN,XMAX,YMAX (four numbers), not \"" + text + "\"";
      return false;
    }
    p = end + 1;
  }
  if (!(v[0] < v[2]) || !(v[1] < v[3])) {
    error = "--bounds " + text + ": XMIN must be below XMAX and YMIN below YMAX";
    return false;
  }
  std::memcpy(bounds, v, sizeof v);
  return true;
}

std::string defaultCacheDirectory()
{
  // The view makes the last directory only: the one above must be there.
  struct stat info;
  const auto isDirectory = [&info](const std::string& path) {
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative path is passed over, since it would put the cache somewhere else for each working
  // directory.
  if (xdg != nullptr && *xdg == '/' && isDirectory(xdg))
    return std::string(xdg) + "/zelvik";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/' && isDirectory(std::string(home) + "/.cache"))
    return std::string(home) + "/.cache/zelvik";
  return "/var/tmp";
}

bool loadLaz(const std::string& path, const PointLoadOptions& options, LocalOrigin& origin,
             PointData& points, std::string& error)
{
  // Emptied before opening, so a failed load does not leave the points of an earlier one.
  points = PointData();
  OivLazPointSetView::Options o;
  o.colors = options.rgb;
  o.intensity = options.intensity;
  o.classification = options.classification;
  o.hasBounds = options.hasBounds;
  std::memcpy(o.bounds, options.bounds, sizeof o.bounds);
  o.cacheDirectory = options.cacheDirectory.empty() ? defaultCacheDirectory() : options.cacheDirectory;
  Progress progress("decoding points", 1000);
  // NAN coordinates stand for an origin that is not set yet; the one the view then holds is read
  // back below.
  points.laz.reset(OivLazPointSetView::open(path.c_str(), origin.set ? origin.x : NAN,
                                            origin.set ? origin.y : NAN,
                                            origin.set ? origin.z : NAN, o, error,
                                            Progress::updateShare, &progress));
  if (!points.laz)
    return false;
  progress.finish();
  OivLazPointSetView& view = *points.laz;
  if (view.getNum() == 0) {
    error = path + " holds no points";
    points.laz.reset();
    return false;
  }
  // takeFrom rounds x and y down unless the origin is geographic, and sets z to 0, so the result
  // can differ from the view's own origin: 500000.25 becomes 500000. The view must then be moved,
  // or its points would be offset from later inputs.
  if (!origin.set) {
    origin.takeFrom(view.getOrigin()[0], view.getOrigin()[1]);
    if (origin.x != view.getOrigin()[0] || origin.y != view.getOrigin()[1] ||
        origin.z != view.getOrigin()[2])
      view.setOrigin(origin.x, origin.y, origin.z);
  }
  const OivLasPointSetView::Header& h = view.getHeader();
  char note[512];
  std::string extra;
  if (view.isCopc())
    extra += ", COPC";
  if (view.getDecodedChunkCount() > 0 && view.getDecodedChunkCount() < view.getChunkCount())
    extra += ", " + std::to_string(view.getDecodedChunkCount()) + " of its " +
             std::to_string(view.getChunkCount()) + " chunks decoded";
  // The label follows the file's extension, in either case, not its content.
  const bool compressed = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".laz") == 0;
  const std::string count = std::to_string(view.getNum()) +
                            (options.hasBounds ? " of its " + std::to_string(h.numPoints) +
                                                   " points inside the box"
                                               : " points");
  std::snprintf(note, sizeof(note), "%s: %s %d.%d, point format %d, %s%s%s\n", path.c_str(),
                compressed ? "LAZ" : "LAS", h.versionMajor, h.versionMinor, h.pointFormat,
                count.c_str(),
                view.hasColors() ? " with RGB" : "", extra.c_str());
  double lo[3], hi[3];
  view.getFileBounds(lo, hi);
  points.notes = headerBoundsNote(path, h, lo, hi) + note;
  if (view.isCached())
    points.notes += path + ": decoded points kept in " + view.getCachePath() + "\n";
  return true;
}

bool filterPoints(const PointLoadOptions& options, const LocalOrigin& origin,
                  const std::string& path, PointData& points, std::string& error)
{
  if (!options.hasBounds)
    return true;
  const double* b = options.bounds;
  const size_t n = points.xyz.size() / 3;
  size_t kept = 0;
  for (size_t k = 0; k < n; ++k) {
    // The inverse of LocalOrigin::localX: with an origin of 500000 and a factor of 1, a stored
    // 12.5 is compared as 500012.5. The stored value is a float, so a point right at the box's
    // edge is judged by its rounded position.
    const double x = double(points.xyz[3 * k]) / origin.metresPerUnitX + origin.x;
    const double y = double(points.xyz[3 * k + 1]) / origin.metresPerUnitY + origin.y;
    // Written as a negated test so that a NaN coordinate drops the point. Points on the edges are
    // kept.
    if (!(x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]))
      continue;
    // The arrays are compacted in place. kept never passes k, so no point is overwritten before it
    // is read; until the first point is dropped both are equal, and memmove allows that overlap.
    std::memmove(&points.xyz[3 * kept], &points.xyz[3 * k], 3 * sizeof(float));
    if (!points.rgb.empty())
      std::memmove(&points.rgb[3 * kept], &points.rgb[3 * k], 3);
    if (!points.intensity.empty())
      points.intensity[kept] = points.intensity[k];
    if (!points.classification.empty())
      points.classification[kept] = points.classification[k];
    ++kept;
  }
  // Nothing has been moved when no point was kept, so the arrays still hold the data as loaded.
  if (kept == 0) {
    char text[160];
    std::snprintf(text, sizeof text, "%.9g,%.9g,%.9g,%.9g", b[0], b[1], b[2], b[3]);
    error = path + ": the box " + text + " meets none of its " + std::to_string(n) + " points";
    return false;
  }
  points.xyz.resize(3 * kept);
  points.xyz.shrink_to_fit();
  if (!points.rgb.empty())
    points.rgb.resize(3 * kept);
  if (!points.intensity.empty())
    points.intensity.resize(kept);
  if (!points.classification.empty())
    points.classification.resize(kept);
  points.notes += path + ": " + std::to_string(kept) + " of " + std::to_string(n) +
                  " points inside the box\n";
  return true;
}

} // namespace zelvik_apps
