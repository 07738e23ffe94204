#include "grid/StepErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ZelvikGrid {

namespace {

// The coarse lattice line below p along a direction of `count` points at step s, and the
// one above (the same line where p lies on the last one).
inline void bracket(int p, int s, int count, int& low, int& high)
{
  low = (p / s) * s;
  if (p == count - 1)
    low = p;
  high = std::min(low + s, count - 1);
}

// Error of row j at step s against the coarse rows ja and jb: the row's points against the
// coarse surface of each cell they fall in.
float rowError(const float* heights, int numI, int j, int ja, int jb, int s)
{
  const float v = jb > ja ? float(j - ja) / float(jb - ja) : 0.0f;
  const float* rowA = heights + int64_t(ja) * numI;
  const float* rowB = heights + int64_t(jb) * numI;
  const float* row = heights + int64_t(j) * numI;
  const float infinite = std::numeric_limits<float>::infinity();
  float worst = 0.0f;
  for (int ia = 0; ia < numI; ia += s) {
    const int ib = std::min(ia + s, numI - 1);
    // The last cell also holds the last column, on its right edge.
    const bool last = ib == numI - 1;
    const int iEnd = last ? ib + 1 : ib;
    const float z00 = rowA[ia], z10 = rowA[ib], z01 = rowB[ia], z11 = rowB[ib];
    const bool corners = !std::isnan(z00) && !std::isnan(z10) && !std::isnan(z01) &&
                         !std::isnan(z11);
    const float inv = ib > ia ? 1.0f / float(ib - ia) : 0.0f;
    for (int i = ia; i < iEnd; ++i) {
      const float h = row[i];
      if (std::isnan(h))
        continue;
      if (!corners)
        return infinite;
      const float u = float(i - ia) * inv;
      const float surface = u + v <= 1.0f
                              ? z00 + u * (z10 - z00) + v * (z01 - z00)
                              : z11 + (1.0f - u) * (z01 - z11) + (1.0f - v) * (z10 - z11);
      worst = std::max(worst, std::fabs(h - surface));
    }
    if (last)
      break;
  }
  return worst;
}

float levelError(const float* heights, int numI, int numJ, int s)
{
  float worst = 0.0f;
  for (int j = 0; j < numJ; ++j) {
    int ja, jb;
    bracket(j, s, numJ, ja, jb);
    worst = std::max(worst, rowError(heights, numI, j, ja, jb, s));
    if (std::isinf(worst))
      break;
  }
  return worst;
}

} // namespace

void stepErrors(const float* heights, int numI, int numJ, float* errors)
{
  errors[0] = 0.0f;
  const int span = std::max(numI, numJ) - 1;
  for (int k = 1; k < STEP_LEVELS; ++k) {
    const int s = 1 << k;
    // Once a step covers the whole tile, every coarser one draws the same single cell.
    errors[k] = s / 2 >= span && k > 1 ? errors[k - 1] : levelError(heights, numI, numJ, s);
  }
}

} // namespace ZelvikGrid
