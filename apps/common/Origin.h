#ifndef ZELVIK_APPS_ORIGIN_H
#define ZELVIK_APPS_ORIGIN_H

#include <string>

namespace zelvik_apps {

// The scene's local origin. Real coordinates are large (UTM northings of millions of
// metres) and a float keeps only about half a metre there, so every input is shifted by
// this one origin, in double precision, before its values become floats. The first input
// that has coordinates sets it; heights are not shifted (z stays 0).
//
// A geographic first input (a raster in degrees) sets an origin in degrees with the
// metres per degree at that raster's centre latitude; later geographic rasters are placed
// through the same factors, so the local frame is in metres either way.
struct LocalOrigin {
  bool set = false;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool geographic = false;
  double metresPerUnitX = 1.0;
  double metresPerUnitY = 1.0;

  // Sets the origin from (x, y), rounded down to whole values that a float holds exactly,
  // so that a translation written as floats (a scene file) places the data exactly.
  // Does nothing once the origin is set.
  void takeFrom(double px, double py);
  // The local x and y of a position in the input's own units.
  double localX(double px) const { return (px - x) * metresPerUnitX; }
  double localY(double py) const { return (py - y) * metresPerUnitY; }
  // "x y z" in full precision, and a sentence for the programs' output.
  std::string coordinates() const;
  std::string describe() const;
};

// The largest value at most `v` that a float represents exactly and that is whole (or a
// multiple of a power of two beyond 2^24).
double floatExactFloor(double v);

} // namespace zelvik_apps

#endif
