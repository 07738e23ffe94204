#include "grid/StepErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ZelvikGrid {

namespace {

// Four floats and four ints in vector lanes (GCC and Clang vector extensions).
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// Largest distance of the valid heights of row[i0, i1) from the surface of one cell whose
// corners are all valid: lower triangle a0 + u a1, upper b0 + (1 - u) b1, u = (i - ia) inv;
// `absent` is set where the row holds an absent height, which the cell draws over. Four
// points at a time in vector lanes, each through the same operations as one alone.
float cellError(const float* row, int ia, int i0, int i1, float inv, float v, float a0, float a1,
                float b0, float b1, bool& absent)
{
  const Int4 signless = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const Int4 lanes = {0, 1, 2, 3};
  Float4 worst4 = {0.0f, 0.0f, 0.0f, 0.0f};
  Int4 nan4 = {0, 0, 0, 0};
  int i = i0;
  for (; i + 4 <= i1; i += 4) {
    Float4 h;
    __builtin_memcpy(&h, row + i, sizeof h);
    const Float4 u = __builtin_convertvector(lanes + (i - ia), Float4) * inv;
    const Float4 surface = u + v <= 1.0f ? a0 + u * a1 : b0 + (1.0f - u) * b1;
    const Float4 d = reinterpret_cast<Float4>(reinterpret_cast<Int4>(h - surface) & signless);
    // A NaN height compares false and leaves the worst as it is.
    worst4 = d > worst4 ? d : worst4;
    nan4 |= h != h;
  }
  float worst = 0.0f;
  int nan = 0;
  for (int k = 0; k < 4; ++k) {
    worst = worst4[k] > worst ? worst4[k] : worst;
    nan |= nan4[k];
  }
  for (; i < i1; ++i) {
    const float h = row[i];
    const float u = float(i - ia) * inv;
    const float surface = u + v <= 1.0f ? a0 + u * a1 : b0 + (1.0f - u) * b1;
    const float d = std::fabs(h - surface);
    worst = d > worst ? d : worst;
    nan |= std::isnan(h) ? 1 : 0;
  }
  absent = absent || nan != 0;
  return worst;
}

// Whether row[i0, i1) holds a valid height.
bool anyValid(const float* row, int i0, int i1)
{
  for (int i = i0; i < i1; ++i)
    if (!std::isnan(row[i]))
      return true;
  return false;
}

// Error of row j at step s against the coarse rows ja and jb: the row's points against the
// coarse surface of each cell they fall in. A valid point in a cell with an absent corner,
// which the step does not draw, and an absent point in a cell without one, which the step
// draws over, set `meetsAbsent` instead.
float rowError(const float* heights, int64_t pitch, int numI, int j, int ja, int jb, int s,
               bool& meetsAbsent)
{
  const float v = jb > ja ? float(j - ja) / float(jb - ja) : 0.0f;
  const float* rowA = heights + ja * pitch;
  const float* rowB = heights + jb * pitch;
  const float* row = heights + j * pitch;
  float worst = 0.0f;
  for (int ia = 0; ia < numI; ia += s) {
    const int ib = std::min(ia + s, numI - 1);
    // The last cell also holds the last column, on its right edge.
    const bool last = ib == numI - 1;
    const int iEnd = last ? ib + 1 : ib;
    const float z00 = rowA[ia], z10 = rowA[ib], z01 = rowB[ia], z11 = rowB[ib];
    const bool corners = !std::isnan(z00) && !std::isnan(z10) && !std::isnan(z01) &&
                         !std::isnan(z11);
    if (!corners) {
      meetsAbsent = meetsAbsent || anyValid(row, ia, iEnd);
    } else {
      const float inv = ib > ia ? 1.0f / float(ib - ia) : 0.0f;
      worst = std::max(worst, cellError(row, ia, ia, iEnd, inv, v, z00 + v * (z01 - z00),
                                        z10 - z00, z11 + (1.0f - v) * (z10 - z11), z01 - z11,
                                        meetsAbsent));
    }
    if (last)
      break;
  }
  return worst;
}

} // namespace

int stepLevels(int numI, int numJ)
{
  const int span = std::max(numI, numJ) - 1;
  int levels = 1;
  while (levels < STEP_LEVELS && !((1 << levels) / 2 >= span && levels > 1))
    ++levels;
  return levels;
}

void stepErrorLevels(const float* heights, int64_t pitch, int numI, int numJ, int kFirst,
                     int kEnd, float* errors)
{
  kEnd = std::min(kEnd, stepLevels(numI, numJ));
  if (kFirst >= kEnd)
    return;
  bool meetsAbsent[STEP_LEVELS] = {};
  for (int k = kFirst; k < kEnd; ++k)
    errors[k] = 0.0f;
  // Row by row through every level, so that each row is read from memory once.
  for (int j = 0; j < numJ; ++j)
    for (int k = kFirst; k < kEnd; ++k) {
      int ja, jb;
      bracket(j, 1 << k, numJ, ja, jb);
      errors[k] = std::max(errors[k], rowError(heights, pitch, numI, j, ja, jb, 1 << k,
                                               meetsAbsent[k]));
    }
  for (int k = kFirst; k < kEnd; ++k)
    errors[k] = meetsAbsent[k] ? -errors[k] : errors[k];
}

void stepErrors(const float* heights, int numI, int numJ, float* errors)
{
  errors[0] = 0.0f;
  const int levels = stepLevels(numI, numJ);
  stepErrorLevels(heights, numI, numI, numJ, 1, levels, errors);
  for (int k = std::max(levels, 2); k < STEP_LEVELS; ++k)
    errors[k] = errors[k - 1];
}

} // namespace ZelvikGrid
