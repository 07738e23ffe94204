/*
 * Turns the command's options into a scene, from files or from synthetic data. Files are sorted
 * into grids and points by extension, the options are checked before any values are loaded, and
 * the inputs are then loaded in the order given, sharing the scene's origin. Next the inputs are
 * compared with each other by size, CRS and extent, and at the end they are moved into the scene
 * and the points coloured. Remarks that do not stop the load gather in the notes, while a failure
 * returns false with one error.
 */
#include "Inputs.h"

#include "IndexCache.h"

#include "Crs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zelvik_apps {

namespace {

// The lower-cased text after the last dot, so "A.LAZ" gives "laz". A dot before the last slash
// belongs to a directory: "data.v1/grid" has no extension.
std::string extension(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string();
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool isRawFile(const std::string& path)
{
  const std::string ext = extension(path);
  return ext == "raw" || ext == "f32" || ext == "bin";
}

// The points' bounds in their file's coordinates; false for a cloud held otherwise.
bool pointFileBounds(const PointData& points, const LocalOrigin& origin, double* box)
{
  if (points.las || points.laz) {
    double lo[3], hi[3];
    if (points.las)
      points.las->getFileBounds(lo, hi);
    else
      points.laz->getFileBounds(lo, hi);
    box[0] = lo[0], box[1] = lo[1], box[2] = hi[0], box[3] = hi[1];
    return true;
  }
  if (points.xyz.size() < 3)
    return false;
  // Starting from the first point rather than zero keeps the local origin out of the box when no
  // point lies there.
  float lo[2] = {points.xyz[0], points.xyz[1]}, hi[2] = {lo[0], lo[1]};
  for (size_t k = 0; k + 2 < points.xyz.size(); k += 3)
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], points.xyz[k + size_t(a)]);
      hi[a] = std::max(hi[a], points.xyz[k + size_t(a)]);
    }
  // Undoes the placing in the local frame: with an origin of 500000 and 1 metre per unit, a local
  // 250 is 500250 in the file. The result is comparable with the grid's extent, which is in CRS
  // units too.
  box[0] = origin.x + lo[0] / origin.metresPerUnitX;
  box[1] = origin.y + lo[1] / origin.metresPerUnitY;
  box[2] = origin.x + hi[0] / origin.metresPerUnitX;
  box[3] = origin.y + hi[1] / origin.metresPerUnitY;
  return true;
}

std::string boxText(const double* box)
{
  char text[160];
  std::snprintf(text, sizeof(text), "%.10g %.10g to %.10g %.10g", box[0], box[1], box[2], box[3]);
  return text;
}

// Whether the grid and the cloud can be drawn together: in one CRS, or, where one has
// none, with extents that allow them to be of the same ground (within a grid's size). A
// grid its file does not place (raw, or a raster without a geotransform) is not judged.
bool placedTogether(const std::string& gridFile, const GridData& grid,
                    const std::string& pointFile, const PointData& points, const Crs& pointCrs,
                    const LocalOrigin& origin, std::string& notes, std::string& error)
{
  // Two known CRSs settle the question without looking at the extents. loadInputs makes a
  // projected point CRS the target rasters are warped into, so what is left to differ here is
  // mainly points in degrees.
  if (grid.crs.known() && pointCrs.known()) {
    if (sameCrs(grid.crs, pointCrs))
      return true;
    error = pointFile + " is in " + pointCrs.name + " and " + gridFile + " in " + grid.crs.name +
            ": points in degrees are not reprojected; warp the grid into the points' CRS first "
            "(gdalwarp -t_srs) or give the right one (--crs, --point-crs)";
    return false;
  }
  double pointBox[4];
  if (!grid.georeferenced || !pointFileBounds(points, origin, pointBox))
    return true;
  // The grid's longer side is added all round, so that a cloud beside the grid still passes. A
  // grid over 0 to 100 by 0 to 60 is widened to -100 to 200 by -100 to 160: points around x = 150
  // are accepted, points starting at x = 250 are not.
  const double reach = std::max(grid.extent[2] - grid.extent[0], grid.extent[3] - grid.extent[1]);
  const double gridBox[4] = {grid.extent[0] - reach, grid.extent[1] - reach,
                             grid.extent[2] + reach, grid.extent[3] + reach};
  if (boxesMeet(gridBox, pointBox))
    return true;
  const std::string extents = " (" + boxText(grid.extent) + ") and " + pointFile + " (" +
                              boxText(pointBox) + ")";
  // With no CRS on either side the distance proves nothing, so this is a note and the load goes
  // on.
  if (!grid.crs.known() && !pointCrs.known()) {
    notes += gridFile + extents + " lie far apart and neither says its CRS: if they are of the "
             "same ground, give their CRSs with --crs and --point-crs\n";
    return true;
  }
  // Exactly one of the two lacks a CRS here, since the cases of both and neither have returned
  // above; one flag therefore picks the file, the CRS and the option to name.
  const bool gridLacks = !grid.crs.known();
  error = (gridLacks ? gridFile : pointFile) + " has no CRS, and taken as in " +
          (gridLacks ? pointCrs.name : grid.crs.name) + " the extents of " + gridFile + extents +
          " cannot overlap: give its CRS with " + (gridLacks ? "--crs" : "--point-crs") +
          " (for example " + (gridLacks ? "--crs EPSG:4326" : "--point-crs EPSG:32633") + ")";
  return false;
}

// The index file of `kind` for `file`, kept under the file's identity and `context` (what
// else shapes the data its node gets); false, with a note when it cannot be kept.
bool keptIndexOf(const InputOptions& options, const std::string& file, const std::string& context,
                 const char* kind, std::string& path, uint64_t& key, std::string& notes)
{
  // Returns without a note when keeping is off or the file has no identity; the node then just has
  // no index file.
  if (!options.keepIndex || !fileIdentity(file, context, key))
    return false;
  std::string error;
  const std::string directory =
    options.indexDirectory.empty() ? defaultIndexDirectory() : options.indexDirectory;
  // The key is already set at this point, so an empty path is what says that no index is kept.
  path = indexFilePath(directory, key, kind, error);
  if (path.empty())
    notes += error + ": what " + file + " computes is not kept\n";
  return !path.empty();
}

// The cloud's buckets depend on the origin and the box its points were placed by and kept in.
void keepPointIndex(const InputOptions& options, const std::string& file,
                    const LocalOrigin& origin, PointData& points, std::string& notes)
{
  char context[160];
  // Seventeen significant digits reproduce a double exactly, so origins that differ at all get
  // different keys. The bar separates the last number from the bounds text, which is hashed as
  // typed: the same box spelled otherwise gets a key of its own.
  std::snprintf(context, sizeof context, "%.17g %.17g %.17g|", origin.x, origin.y, origin.z);
  keptIndexOf(options, file, context + options.bounds, "cloud", points.indexPath, points.indexKey,
              notes);
}

} // namespace

// Decides for the whole load which files are points: whatever is not listed here is treated as a
// grid. The name alone is looked at, so the answer does not depend on the file existing.
bool isPointFile(const std::string& path)
{
  const std::string ext = extension(path);
  return ext == "ply" || ext == "xyz" || ext == "pts" || ext == "txt" || ext == "csv" ||
         ext == "las" || ext == "laz";
}

// The grids and points are built in locals and reach the scene only after the checks between them,
// but the origin is the scene's own and may be set before a later input fails. Colouring can also
// fail once the points are in the scene, so a scene must not be used after false.
bool loadInputs(const InputOptions& options, Scene& scene, std::string& notes,
                std::string& error)
{
  std::vector<std::string> gridFiles, pointFiles;
  // Order within each list is kept, which makes the first grid the geometry and the second the
  // property.
  for (const std::string& file : options.files)
    (isPointFile(file) ? pointFiles : gridFiles).push_back(file);
  if (gridFiles.size() > 2) {
    error = "at most two grids (geometry and property) can be given, not " +
            std::to_string(gridFiles.size());
    return false;
  }
  if (pointFiles.size() > 1) {
    error = "at most one point file can be given, not " + std::to_string(pointFiles.size());
    return false;
  }
  // A directory is neither kind of file: say so before anything is read.
  for (const std::string& file : options.files) {
    struct stat info;
    // A failing stat is passed over: a missing file or a /vsi path is left to its loader to open
    // or report.
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      error = file + " is a directory: name the grid and point files in it";
      return false;
    }
  }
  int rawI = 0, rawJ = 0;
  if (!options.rawSize.empty() && !parseGridSize(options.rawSize, rawI, rawJ)) {
    error = "--size wants NIxNJ with two positive numbers, not \"" + options.rawSize + "\"";
    return false;
  }
  RasterPlacement placement;
  Crs pointCrs;
  if (!options.crs.empty() && !parseCrs(options.crs, placement.stated, error)) {
    error = "--crs: " + error;
    return false;
  }
  if (!options.pointCrs.empty() && !parseCrs(options.pointCrs, pointCrs, error)) {
    error = "--point-crs: " + error;
    return false;
  }
  // A CRS given with --point-crs wins; the file is asked only when there is none.
  if (!pointFiles.empty() && !pointCrs.known())
    readLasCrs(pointFiles[0], pointCrs, notes);
  // Points are drawn as they are: a point file in a projected CRS sets the scene's, and
  // grids in another are warped into it.
  if (pointCrs.known() && !pointCrs.geographic) {
    placement.target = pointCrs;
    placement.targetReason = "the CRS of " + pointFiles[0];
  }
  PointLoadOptions pointOptions;
  if (!options.bounds.empty()) {
    if (!parseBounds(options.bounds, pointOptions.bounds, error))
      return false;
    pointOptions.hasBounds = true;
  }
  pointOptions.cacheDirectory = options.cacheDirectory;
  if (options.keepIndex)
    pointOptions.indexDirectory =
      options.indexDirectory.empty() ? defaultIndexDirectory() : options.indexDirectory;
  // A LAZ file decodes only what the colouring reads.
  const PointColouring colouring = options.pointColouring;
  // AUTO asks for the colours as well; a colouring not named in these three lines leaves all three
  // fields undecoded.
  pointOptions.rgb = colouring == PointColouring::AUTO || colouring == PointColouring::RGB;
  pointOptions.intensity = colouring == PointColouring::INTENSITY;
  pointOptions.classification = colouring == PointColouring::CLASSIFICATION;
  LocalOrigin& origin = scene.origin();
  GridData grids[2];
  PointData points;
  size_t numGrids = 0;
  // In the order given, so that the first input sets the origin.
  for (const std::string& file : options.files) {
    if (isPointFile(file)) {
      if (!loadPoints(file, origin, points, error, pointOptions))
        return false;
      notes += points.notes;
      // Has to follow loadPoints, because the origin is part of the key and this file may be the
      // one that set it.
      keepPointIndex(options, file, origin, points, notes);
      continue;
    }
    // The count is raised here, so further down numGrids is 1 while the geometry is loaded and 2
    // for the property grid.
    GridData& grid = grids[numGrids++];
    bool ok;
    // Giving --size makes each grid file raw whatever its extension, and two such grids share that
    // one size.
    if (!options.rawSize.empty() || isRawFile(file)) {
      if (options.rawSize.empty()) {
        error = file + " is a raw float32 grid: give its size with --size NIxNJ";
        return false;
      }
      struct stat info;
      // In "auto" a file whose size cannot be found counts as small and goes to loadRawGrid, which
      // reports why it fails.
      const bool large = ::stat(file.c_str(), &info) == 0 &&
                         uint64_t(info.st_size) > rawMappingLimit();
      if (options.mapRaw == "on" || (options.mapRaw == "auto" && large))
        ok = mapRawGrid(file, rawI, rawJ, options.rawSpacing, numGrids == 2, grid, error);
      else
        ok = loadRawGrid(file, rawI, rawJ, options.rawSpacing, grid, error);
      if (ok)
        origin.takeFrom(0.0, 0.0);
    } else {
      // The last argument asks for the property grid's range to be scanned during loading; the
      // geometry grid leaves that to its node's tile scan.
      ok = loadRasterGrid(file, options.band, origin, grid, error, placement, numGrids == 2);
    }
    if (!ok)
      return false;
    notes += grid.notes;
    // The tiles of a grid read in place cost a scan of the whole file: keep them.
    if (grid.mapped && numGrids == 1)
      keptIndexOf(options, file, "band " + std::to_string(options.band), "grid", grid.indexPath,
                  grid.indexKey, notes);
    // A mapped grid is left out because its absent points are not counted until the node scans its
    // tiles, so numAbsent says nothing yet.
    if (!grid.mapped && grid.numAbsent == grid.size()) {
      error = file + " holds no value: every one of its " + std::to_string(grid.size()) +
              " points is no-data";
      return false;
    }
  }
  // Property values belong to the grid's points by index, so both counts must agree: 100x200 does
  // not fit 200x100 although the totals are equal.
  if (gridFiles.size() == 2 && (grids[1].numI != grids[0].numI || grids[1].numJ != grids[0].numJ)) {
    error = "the property grid " + gridFiles[1] + " is " + std::to_string(grids[1].numI) + "x" +
            std::to_string(grids[1].numJ) + ", the grid " + gridFiles[0] + " is " +
            std::to_string(grids[0].numI) + "x" + std::to_string(grids[0].numJ);
    return false;
  }
  // The geometry grid alone is compared with the points; the property grid has been matched to it
  // by size.
  if (numGrids > 0 && points.count() > 0 &&
      !placedTogether(gridFiles[0], grids[0], pointFiles[0], points, pointCrs, origin, notes, error))
    return false;
  if (!options.files.empty() && origin.set)
    notes += origin.describe() + "\n";

  if (options.files.empty()) {
    const std::string& what = options.synthetic;
    if (what != "terrain" && what != "cloud" && what != "both") {
      error = "--synthetic wants terrain, cloud or both, not \"" + what + "\"";
      return false;
    }
    if (what != "cloud") {
      int ni = 0, nj = 0;
      // Fewer than two points along either side would leave no cell between them.
      if (!parseGridSize(options.terrainSize, ni, nj) || ni < 2 || nj < 2) {
        error = "--terrain-size wants NIxNJ of at least 2x2, not \"" + options.terrainSize + "\"";
        return false;
      }
      makeSyntheticTerrain(ni, nj, grids[0]);
      // An empty grid is how the generator reports a failed allocation, as the size asked for is
      // at least 2x2 here.
      if (grids[0].size() == 0) {
        error = "not enough memory for a " + options.terrainSize + " terrain";
        return false;
      }
      if (options.wantProperty)
        makeSyntheticProperty(grids[0], grids[1]);
    }
    if (what != "terrain") {
      if (options.cloudPoints < 1 || options.cloudPoints > kMaxPoints) {
        error = "--cloud-points wants 1 to " + std::to_string(kMaxPoints) + " points";
        return false;
      }
      makeSyntheticCloud(options.cloudPoints, points);
      // At least one point was asked for, so a count of zero means that the memory could not be
      // had.
      if (points.count() == 0) {
        error = "not enough memory for " + std::to_string(options.cloudPoints) + " points";
        return false;
      }
    }
  }
  notes += options.optionNotes;
  const auto notApplied = [&notes](const std::vector<std::string>& given, const char* what) {
    for (const std::string& name : given)
      notes += name + " applies to " + what + ", and there is none: it does nothing here\n";
  };
  // These tests must come before the moves below, after which the local grids and points no longer
  // say what was loaded.
  if (grids[0].size() == 0)
    notApplied(options.gridOnlyOptions, "a grid");
  if (points.count() == 0)
    notApplied(options.cloudOnlyOptions, "a point cloud");
  // Without a property, grids[1] is passed on as an empty grid of 0x0 points.
  if (grids[0].size() > 0)
    scene.setGrid(std::move(grids[0]), std::move(grids[1]));
  if (points.count() > 0) {
    scene.setPoints(std::move(points));
    std::string colourNote;
    // Colouring runs on the scene's points, so it has to follow setPoints. Its messages get the
    // file name in front when the cloud came from a file; a synthetic one has no name to give.
    if (!scene.colourPoints(options.pointColouring, colourNote, error)) {
      if (!pointFiles.empty())
        error = pointFiles[0] + ": " + error;
      return false;
    }
    if (!colourNote.empty())
      notes += (pointFiles.empty() ? std::string() : pointFiles[0] + ": ") + colourNote + "\n";
  }
  return true;
}

} // namespace zelvik_apps
