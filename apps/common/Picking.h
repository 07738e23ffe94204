#ifndef ZELVIK_APPS_PICKING_H
#define ZELVIK_APPS_PICKING_H

#include "Crs.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SbViewportRegion.h>

#include <string>

namespace zelvik_apps {

class Scene;
struct InputOptions;

// What a click found: the picked position in the data's own coordinates (the local origin
// added back in double precision; for a cloud read from LAS, the record's own coordinates),
// in the scene's local metres for distances, and in the scene for drawing.
struct PickAnswer {
  bool found = false;
  double data[3] = {0.0, 0.0, 0.0};
  double local[3] = {0.0, 0.0, 0.0};
  SbVec3f world;
  // "grid i 12 j 40: value 301.5, property 3" or "cloud point 1234: rgb 10 20 30, ...".
  std::string what;
};

// Picks the nearest grid or cloud point under `pixel` (origin at the bottom left) of
// `viewport` through the nodes' own ray pick, with a pick radius of `radius` pixels.
PickAnswer pickAt(const Scene& scene, const SbViewportRegion& viewport, const SbVec2s& pixel,
                  float radius);

// "pick: X Y Z in CRS; what" (CRS is named when known).
std::string pickLine(const PickAnswer& pick, const std::string& crs);
// "distance: D m 3-D, H m horizontal, dZ m" between two picks, in the scene's metres.
std::string distanceLine(const PickAnswer& from, const PickAnswer& to);
// Horizontal and 3-D distance between two picks, in the scene's metres.
double horizontalDistance(const PickAnswer& from, const PickAnswer& to);
double spatialDistance(const PickAnswer& from, const PickAnswer& to);

// The CRS the scene is drawn in: the point file's when it states (or is given) a projected
// one, else the grid's (into which the grids were placed), else whatever the points state.
Crs sceneCrs(const InputOptions& inputs, const Scene& scene);
// The short name of a CRS's horizontal unit ("m", "ft", "US ft"), "m" for a geographic one
// (whose local frame is in metres) and for the built-in data; empty when unknown.
std::string crsUnits(const Crs& crs, const InputOptions& inputs);

// The ASPRS name of a LAS class (0 to 18), else "class N".
std::string className(int classification);

} // namespace zelvik_apps

#endif
