#ifndef ZELVIKNODES_STEPERRORS_H
#define ZELVIKNODES_STEPERRORS_H

// The height error of drawing a tile at a coarser step: for each power-of-two step, the
// largest distance of a grid point the step skips from the surface the step draws.

#include <ZelvikNodes/OivHFTile.h>

#include <cstdint>

namespace ZelvikGrid {

// Levels a tile records: level k is the step 2^k, level 0 the full resolution.
const int STEP_LEVELS = OivHFTile::NUM_STEP_LEVELS;

// The coarse lattice line below p along a direction of `count` points at step s, and the
// one above (the same line where p lies on the last one).
inline void bracket(int p, int s, int count, int& low, int& high)
{
  low = (p / s) * s;
  if (p == count - 1)
    low = p;
  high = low + s < count - 1 ? low + s : count - 1;
}

// `errors` receives STEP_LEVELS values: errors[k] is the largest |h - s| over the valid
// heights h of `heights` (numI x numJ values, i fastest, NaN where absent), s the surface
// that step 2^k draws over the same points: the columns 0, 2^k, ... and the last one, the
// rows likewise, each cell split along its diagonal from (i0, j1) to (i1, j0) as the strips
// are. A cell with an absent corner is not drawn: where one holds a valid point, or a drawn
// cell an absent one, the level's error is negative, minus the error of the valid points of
// the drawn cells (its sign bit is set, also for an error of 0): the step moves the outline
// of the absent points by up to a cell.
void stepErrors(const float* heights, int numI, int numJ, float* errors);

// The levels stepErrors computes for numI x numJ points: those below the first whose step
// covers them in one cell; each level from there on repeats the one before.
int stepLevels(int numI, int numJ);

// stepErrors' levels [kFirst, kEnd) (those below stepLevels) into `errors`, of numI x numJ
// heights whose rows lie `pitch` values apart; the other levels are left as they are.
void stepErrorLevels(const float* heights, int64_t pitch, int numI, int numJ, int kFirst,
                     int kEnd, float* errors);

} // namespace ZelvikGrid

#endif
