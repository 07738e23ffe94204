#include "Inputs.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

namespace zelvik_apps {

namespace {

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

} // namespace

bool isPointFile(const std::string& path)
{
  const std::string ext = extension(path);
  return ext == "ply" || ext == "xyz" || ext == "pts" || ext == "txt" || ext == "csv" ||
         ext == "las" || ext == "laz";
}

bool loadInputs(const InputOptions& options, Scene& scene, std::string& notes,
                std::string& error)
{
  std::vector<std::string> gridFiles, pointFiles;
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
  LocalOrigin& origin = scene.origin();
  GridData grids[2];
  PointData points;
  size_t numGrids = 0;
  // In the order given, so that the first input sets the origin.
  for (const std::string& file : options.files) {
    if (isPointFile(file)) {
      if (!loadPoints(file, origin, points, error))
        return false;
      notes += points.notes;
      continue;
    }
    GridData& grid = grids[numGrids++];
    bool ok;
    if (!options.rawSize.empty() || isRawFile(file)) {
      if (options.rawSize.empty()) {
        error = file + " is a raw float32 grid: give its size with --size NIxNJ";
        return false;
      }
      struct stat info;
      const bool large = ::stat(file.c_str(), &info) == 0 &&
                         uint64_t(info.st_size) > rawMappingLimit();
      if (options.mapRaw == "on" || (options.mapRaw == "auto" && large))
        ok = mapRawGrid(file, rawI, rawJ, options.rawSpacing, numGrids == 2, grid, error);
      else
        ok = loadRawGrid(file, rawI, rawJ, options.rawSpacing, grid, error);
      if (ok)
        origin.takeFrom(0.0, 0.0);
    } else {
      ok = loadRasterGrid(file, options.band, origin, grid, error);
    }
    if (!ok)
      return false;
    notes += grid.notes;
    if (!grid.mapped && grid.numAbsent == grid.size()) {
      error = file + " holds no value: every one of its " + std::to_string(grid.size()) +
              " points is no-data";
      return false;
    }
  }
  if (gridFiles.size() == 2 && (grids[1].numI != grids[0].numI || grids[1].numJ != grids[0].numJ)) {
    error = "the property grid " + gridFiles[1] + " is " + std::to_string(grids[1].numI) + "x" +
            std::to_string(grids[1].numJ) + ", the grid " + gridFiles[0] + " is " +
            std::to_string(grids[0].numI) + "x" + std::to_string(grids[0].numJ);
    return false;
  }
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
      if (!parseGridSize(options.terrainSize, ni, nj) || ni < 2 || nj < 2) {
        error = "--terrain-size wants NIxNJ of at least 2x2, not \"" + options.terrainSize + "\"";
        return false;
      }
      makeSyntheticTerrain(ni, nj, grids[0]);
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
      if (points.count() == 0) {
        error = "not enough memory for " + std::to_string(options.cloudPoints) + " points";
        return false;
      }
    }
  }
  notes += options.optionNotes;
  const auto notApplied = [&notes](const std::vector<std::string>& given, const char* what) {
    for (const std::string& name : given)
      notes += name + " draws " + what + ", and there is none: it does nothing here\n";
  };
  if (grids[0].size() == 0)
    notApplied(options.gridOnlyOptions, "a grid");
  if (points.count() == 0)
    notApplied(options.cloudOnlyOptions, "a point cloud");
  if (grids[0].size() > 0)
    scene.setGrid(std::move(grids[0]), std::move(grids[1]));
  if (points.count() > 0) {
    scene.setPoints(std::move(points));
    std::string colourNote;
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
