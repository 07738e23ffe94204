/*
 * Rounds the shared origin to values that a float holds exactly and writes it out as text.
 */
#include "Origin.h"

#include <cmath>
#include <cstdio>

namespace zelvik_apps {

double floatExactFloor(double v)
{
  if (!std::isfinite(v))
    return 0.0;
  // The step doubles until v is below 2^24 steps: 16777217 needs a step of 2 and gives 16777216,
  // while -16777217 gives -16777218.
  double step = 1.0;
  while (std::fabs(v) / step >= 16777216.0)
    step *= 2.0;
  return std::floor(v / step) * step;
}

void LocalOrigin::takeFrom(double px, double py)
{
  if (set)
    return;
  // Degrees are kept unrounded, so geographic must be set before this call.
  x = geographic ? px : floatExactFloor(px);
  y = geographic ? py : floatExactFloor(py);
  z = 0.0;
  set = true;
}

std::string LocalOrigin::coordinates() const
{
  char text[128];
  std::snprintf(text, sizeof(text), "%.17g %.17g %.17g", x, y, z);
  return text;
}

std::string LocalOrigin::describe() const
{
  char text[256];
  if (geographic)
    std::snprintf(text, sizeof(text),
                  "local origin: longitude %.9g, latitude %.9g (degrees; %.6g m per degree "
                  "east, %.6g m per degree north)",
                  x, y, metresPerUnitX, metresPerUnitY);
  else
    std::snprintf(text, sizeof(text), "local origin: %.17g %.17g %.17g subtracted from every input",
                  x, y, z);
  return text;
}

} // namespace zelvik_apps
