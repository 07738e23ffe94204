/*
 * Turns a click into the grid or cloud point under it, and turns picks and coordinate systems into
 * text. pickAt sends a ray through the scene and uses the last node of the hit path to choose
 * between answerCloud and answerGrid, which fill the same PickAnswer. That answer holds two
 * positions that must agree: data coordinates for printing and local metres for distances. For LAS
 * points the record's coordinates come first and the local ones are derived; otherwise toData goes
 * the other way.
 */
#include "Picking.h"

#include "Inputs.h"
#include "Scene.h"

#include <ogr_spatialref.h>

#include <Inventor/SoPath.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>

#include <cmath>
#include <cstdio>

namespace zelvik_apps {

namespace {

// The data's own coordinates of a position of the scene's local frame.
void toData(const LocalOrigin& origin, const double local[3], double data[3])
{
  // Undoes both the shift and the horizontal scaling: at 0.3048 metres per unit, a local x of
  // 3.048 lies 10 units from the origin. Heights are shifted but not scaled.
  data[0] = origin.x + local[0] / origin.metresPerUnitX;
  data[1] = origin.y + local[1] / origin.metresPerUnitY;
  data[2] = origin.z + local[2];
}

std::string describeCloudPoint(const PointData& points, int index)
{
  std::string text = "cloud point " + std::to_string(index);
  char part[96];
  // Becomes ", " after the first attribute, so the colon appears once and a point without
  // attributes ends at its index.
  const char* separator = ": ";
  if (points.hasRgb()) {
    unsigned r = 0, g = 0, b = 0;
    if (points.las) {
      // LAS colours are printed as the 16-bit values the view hands out, the others as the bytes
      // kept in `rgb`.
      uint16_t c[3] = {0, 0, 0};
      points.las->getColor(index, c[0], c[1], c[2]);
      r = c[0], g = c[1], b = c[2];
    } else {
      r = points.rgb[size_t(index) * 3], g = points.rgb[size_t(index) * 3 + 1],
      b = points.rgb[size_t(index) * 3 + 2];
    }
    std::snprintf(part, sizeof(part), "%srgb %u %u %u", separator, r, g, b);
    text += part;
    separator = ", ";
  }
  if (points.hasIntensity()) {
    const unsigned intensity =
      points.las ? points.las->getIntensity(index) : points.intensity[size_t(index)];
    std::snprintf(part, sizeof(part), "%sintensity %u", separator, intensity);
    text += part;
    separator = ", ";
  }
  if (points.hasClassification()) {
    const int c = points.las ? points.las->getClassification(index) : points.classification[size_t(index)];
    std::snprintf(part, sizeof(part), "%sclass %d %s", separator, c, className(c).c_str());
    text += part;
  }
  return text;
}

bool answerCloud(const Scene& scene, const SoPickedPoint& picked, PickAnswer& answer)
{
  const SoDetail* detail = picked.getDetail();
  // The cast below is valid only for a point detail. Answering false leaves `found` false,
  // although pickAt has already set `world`.
  if (detail == nullptr || !detail->isOfType(SoPointDetail::getClassTypeId()))
    return false;
  const int index = static_cast<const SoPointDetail*>(detail)->getCoordinateIndex();
  const PointData& points = scene.pointData();
  if (index < 0 || index >= points.count())
    return false;
  const LocalOrigin& origin = scene.origin();
  if (points.las) {
    points.las->getPointInFile(index, answer.data[0], answer.data[1], answer.data[2]);
    answer.local[0] = origin.localX(answer.data[0]);
    answer.local[1] = origin.localY(answer.data[1]);
    answer.local[2] = answer.data[2] - origin.z;
  } else {
    // The stored floats are already relative to the local origin, so the data position is computed
    // back from them.
    for (int a = 0; a < 3; ++a)
      answer.local[a] = points.xyz[size_t(index) * 3 + size_t(a)];
    toData(origin, answer.local, answer.data);
  }
  answer.what = describeCloudPoint(points, index);
  return true;
}

void answerGrid(const Scene& scene, const SoPickedPoint& picked, PickAnswer& answer)
{
  const GridData& grid = scene.gridData();
  const SbVec3f& object = picked.getObjectPoint();
  // The object point is in the grid node's own frame; the grid's offset moves it into the local
  // frame shared with the cloud.
  answer.local[0] = grid.offsetX + double(object[0]);
  answer.local[1] = grid.offsetY + double(object[1]);
  answer.local[2] = double(object[2]);
  toData(scene.origin(), answer.local, answer.data);
  OivGrid2DView* view = scene.grid()->getGridView();
  // Rounds to the nearest grid point: 37.4 at a spacing of 10 gives 3.74, so index 4. The reported
  // position stays the picked one.
  const int i = int(std::lround(double(object[0]) / grid.spacingI));
  const int j = int(std::lround(double(object[1]) / grid.spacingJ));
  char text[160];
  // The indices must be checked before the view is asked for a value. pickAt still marks such a
  // hit as found.
  if (i < 0 || j < 0 || i >= view->getNumI() || j >= view->getNumJ()) {
    answer.what = "grid, outside its points";
    return;
  }
  float value = 0.f;
  const bool valid = view->getValue(i, j, value) && view->isValidAt(i, j);
  if (valid)
    std::snprintf(text, sizeof(text), "grid i %d j %d: value %.7g", i, j, double(value));
  else
    std::snprintf(text, sizeof(text), "grid i %d j %d: value absent", i, j);
  answer.what = text;
  OivGrid2DView* property = scene.propertyView();
  if (property != nullptr) {
    float p = 0.f;
    if (property->getValue(i, j, p) && property->isValidAt(i, j))
      std::snprintf(text, sizeof(text), ", property %.7g", double(p));
    else
      std::snprintf(text, sizeof(text), ", property absent");
    answer.what += text;
  }
}

} // namespace

PickAnswer pickAt(const Scene& scene, const SbViewportRegion& viewport, const SbVec2s& pixel,
                  float radius)
{
  PickAnswer answer;
  if (scene.root() == nullptr)
    return answer;
  SoRayPickAction pick(viewport);
  pick.setPoint(pixel);
  pick.setRadius(radius);
  pick.apply(scene.root());
  const SoPickedPoint* picked = pick.getPickedPoint();
  if (picked == nullptr)
    return answer;
  const SoNode* tail = picked->getPath()->getTail();
  answer.world = picked->getPoint();
  // A hit on another node keeps its `world` position but leaves `found` false.
  if (scene.points() != nullptr && tail == scene.points()) {
    answer.found = answerCloud(scene, *picked, answer);
  } else if (scene.grid() != nullptr && tail == scene.grid()) {
    answerGrid(scene, *picked, answer);
    answer.found = true;
  }
  return answer;
}

std::string pickLine(const PickAnswer& pick, const std::string& crs)
{
  char line[256];
  // Only the position and CRS go through the fixed buffer, which cuts off an overlong CRS name;
  // `what` is appended at full length.
  std::snprintf(line, sizeof(line), "pick: %.3f %.3f %.3f in %s; ", pick.data[0], pick.data[1],
                pick.data[2], crs.empty() ? "the data's coordinates (no CRS stated)" : crs.c_str());
  return line + pick.what;
}

double horizontalDistance(const PickAnswer& from, const PickAnswer& to)
{
  return std::hypot(to.local[0] - from.local[0], to.local[1] - from.local[1]);
}

double spatialDistance(const PickAnswer& from, const PickAnswer& to)
{
  return std::hypot(horizontalDistance(from, to), to.local[2] - from.local[2]);
}

std::string distanceLine(const PickAnswer& from, const PickAnswer& to)
{
  char line[160];
  std::snprintf(line, sizeof(line), "distance: %.3f m 3-D, %.3f m horizontal, %+.3f m height",
                spatialDistance(from, to), horizontalDistance(from, to),
                to.local[2] - from.local[2]);
  return line;
}

Crs sceneCrs(const InputOptions& inputs, const Scene& scene)
{
  Crs points;
  std::string ignored;
  if (!inputs.pointCrs.empty())
    parseCrs(inputs.pointCrs, points, ignored);
  // A CRS given by the user wins; otherwise the first point file with a known one does, and later
  // files are not read.
  for (const std::string& file : inputs.files)
    if (!points.known() && isPointFile(file))
      readLasCrs(file, points, ignored);
  // A geographic CRS is held back here, so a known grid CRS takes precedence over it.
  if (points.known() && !points.geographic)
    return points;
  if (scene.hasGridData() && scene.gridData().crs.known())
    return scene.gridData().crs;
  return points;
}

std::string crsUnits(const Crs& crs, const InputOptions& inputs)
{
  if (inputs.files.empty() || (crs.known() && crs.geographic))
    return "m";
  OGRSpatialReference srs;
  if (!crs.known() || srs.importFromWkt(crs.wkt.c_str()) != OGRERR_NONE)
    return std::string();
  const char* name = nullptr;
  const double metres = srs.GetLinearUnits(&name);
  // The tolerance has to stay far below 6e-7, the gap between the foot of 0.3048 m and the US
  // survey foot of 1200/3937 m.
  if (std::fabs(metres - 1.0) < 1e-9)
    return "m";
  if (std::fabs(metres - 0.3048) < 1e-9)
    return "ft";
  if (std::fabs(metres - 1200.0 / 3937.0) < 1e-9)
    return "US ft";
  // `name` points to text of `srs`, so it must be copied into the returned string before `srs`
  // goes away.
  return name != nullptr ? name : std::string();
}

std::string className(int classification)
{
  static const char* const names[19] = {
    "never classified", "unclassified", "ground",        "low vegetation",     "medium vegetation",
    "high vegetation",  "building",     "low point",     "key-point",          "water",
    "rail",             "road surface", "overlap",       "wire guard",         "wire conductor",
    "transmission tower", "wire connector", "bridge deck", "high noise"};
  // The bound has to match the size of the table, which is indexed directly by class.
  if (classification >= 0 && classification < 19)
    return names[classification];
  return "class " + std::to_string(classification);
}

} // namespace zelvik_apps
