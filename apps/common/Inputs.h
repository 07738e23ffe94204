#ifndef ZELVIK_APPS_INPUTS_H
#define ZELVIK_APPS_INPUTS_H

#include "Scene.h"

#include <string>
#include <vector>

namespace zelvik_apps {

// What the programs read: files named on the command line, or the built-in data.
struct InputOptions {
  std::vector<std::string> files;
  // "NIxNJ" for raw float32 grids; empty when none was given.
  std::string rawSize;
  // "XMIN,YMIN,XMAX,YMAX" that keeps the cloud's points inside it; empty for all.
  std::string bounds;
  // Where LAZ files too large for memory keep their decoded points; empty for the default.
  std::string cacheDirectory;
  // Where the nodes keep their indexes of input files (empty for the default), or none.
  std::string indexDirectory;
  bool keepIndex = true;
  float rawSpacing = 1.f;
  // Raw grids read in place through a memory mapping: "auto" for files larger than
  // rawMappingLimit(), "on" always, "off" never.
  std::string mapRaw = "auto";
  // Raster band to read; 0 reads band 1 (and says so when there are more).
  int band = 0;
  // Coordinate systems the user states for the grids and for the point file (EPSG:CODE,
  // WKT or a .prj file), replacing the files' own; empty: the files'.
  std::string crs;
  std::string pointCrs;
  // How the cloud is coloured (its colours are made once, as it is loaded).
  PointColouring pointColouring = PointColouring::AUTO;
  // Built-in data when no file is named: "terrain", "cloud" or "both".
  std::string synthetic = "terrain";
  std::string terrainSize = "4096x3072";
  int64_t cloudPoints = 3000000;
  // The synthetic terrain gets its synthetic property grid when colouring is asked for.
  bool wantProperty = false;
  // Options given that apply to a grid only or a cloud only, noted where there is none.
  std::vector<std::string> gridOnlyOptions;
  std::vector<std::string> cloudOnlyOptions;
  // What the options themselves call for saying, one line each.
  std::string optionNotes;
};

// Whether `path` names a point file (by extension).
bool isPointFile(const std::string& path);

// Loads the inputs into `scene`, in the order given: the first grid file is the geometry
// grid, a second one the property grid; a point file is the cloud. The first input sets
// the scene's local origin, which every input is shifted by. A point file in a projected
// CRS sets the scene's: grids in another CRS are warped into it. Where the grid or the
// points have no CRS, their extents must allow them to be of the same ground, else the
// error names the option to give. What the readers noticed
// (bands, units, the origin) goes to `notes`, one line each. False with a message naming
// the file and the cause in `error`.
bool loadInputs(const InputOptions& options, Scene& scene, std::string& notes,
                std::string& error);

} // namespace zelvik_apps

#endif
