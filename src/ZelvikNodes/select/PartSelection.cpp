#include "select/PartSelection.h"

#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/OivPSBucket.h>
#include "util/sortIndicesByKey.h"

#include <Inventor/SbBox3f.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cassert>
#include <climits>

namespace ZelvikSelect {
namespace {

const float PIXEL_FACTOR = 0.5f;
// Bounds the pixel step where no tile size does.
const int UNLIMITED_STEP = 1 << 30;

int64_t pointsOf(const OivHFTile& tile)
{
  return tile.m_numValid;
}

int64_t pointsOf(const OivPSBucket& bucket)
{
  return bucket.m_numPoints;
}

int toInt(int64_t step)
{
  return step > INT_MAX ? INT_MAX : int(step);
}

// The points a step keeps of `count`: one division per thinned direction.
int64_t kept(int64_t count, int64_t step, int thinning)
{
  for (int d = 0; d < thinning; ++d)
    count /= step;
  return count;
}

// Steps are powers of two, as are the limits: a step at or above a limit becomes half of it.
int64_t limited(int64_t step, const Rules& rules)
{
  if (rules.stepLimitI > 0 && step >= rules.stepLimitI)
    step = rules.stepLimitI / 2;
  if (rules.stepLimitJ > 0 && step >= rules.stepLimitJ)
    step = rules.stepLimitJ / 2;
  return step;
}

template <class Part> Part& partAt(const SbPList& parts, int position)
{
  return *static_cast<Part*>(parts.get(position));
}

// The working state the passes hand on.
struct Pass {
  const SbPList& parts;
  int* selected;
  int numSelected;
  int64_t samplingStep;
  bool budgetForced;
};

// Cull: a part without points is never drawn; the others start at step 1 and are drawn
// when culling is off or their box meets the view volume.
template <class Part> void cull(Pass& pass, const Rules& rules, const Camera& camera)
{
  const int count = pass.parts.getLength();
  pass.numSelected = 0;
  for (int k = 0; k < count; ++k) {
    Part& part = partAt<Part>(pass.parts, k);
    if (pointsOf(part) == 0)
      continue;
    part.m_step = 1;
    part.m_visible = !rules.culling || !outside(part.m_bbox, camera.cull);
    if (part.m_visible)
      pass.selected[pass.numSelected++] = k;
  }
}

// Pixel step: the smallest power of two at or above half the pixels a cell should cover
// over the pixels it does cover, so that no drawn cell is smaller on screen than asked.
template <class Part> void pixelStep(Pass& pass, const Rules& rules)
{
  if (!rules.pixelStep)
    return;
  const float p = rules.pixelsPerCell;
  const float ratio = p == 0.0f ? 1.0f : float(rules.pixelsPerTriangle) / p;
  const float x = ratio * PIXEL_FACTOR;
  const int largest = std::max(rules.stepLimitI, rules.stepLimitJ);
  const int bound = largest > 0 ? largest : UNLIMITED_STEP;
  int step = 1;
  while (step < x && step < bound)
    step *= 2;
  pass.samplingStep = limited(step, rules);
  for (int v = 0; v < pass.numSelected; ++v) {
    Part& part = partAt<Part>(pass.parts, pass.selected[v]);
    part.m_step = std::max<int>(part.m_step, toInt(pass.samplingStep));
  }
}

// Budget step: while the selected parts keep more points than the budget, double the step
// (each doubling keeps 1 / 2^thinning of them); a forced step takes the extra coarsening.
template <class Part> void budgetStep(Pass& pass, const Rules& rules)
{
  if (!rules.budgetStep)
    return;
  int64_t total = 0;
  for (int v = 0; v < pass.numSelected; ++v) {
    const Part& part = partAt<Part>(pass.parts, pass.selected[v]);
    total += kept(pointsOf(part), part.m_step, rules.thinning);
  }
  if (total <= rules.budget)
    return;
  const int64_t perDoubling = int64_t(1) << rules.thinning;
  int64_t step = pass.samplingStep;
  do {
    total /= perDoubling;
    step *= 2;
  } while (total > rules.budget);
  pass.samplingStep = limited(step * rules.coarsening, rules);
  for (int v = 0; v < pass.numSelected; ++v) {
    Part& part = partAt<Part>(pass.parts, pass.selected[v]);
    part.m_step = std::max<int>(part.m_step, toInt(pass.samplingStep));
  }
  pass.budgetForced = true;
}

// Near-first refinement: order the selected parts by the distance of their centres from
// the eye, give the nearest half the forced step until they hold two thirds of the budget,
// and the rest four times that.
template <class Part>
void nearFirst(Pass& pass, const Rules& rules, const Camera& camera, const Scratch& scratch)
{
  if (!rules.nearFirst || !pass.budgetForced)
    return;
  const int n = pass.numSelected;
  for (int v = 0; v < n; ++v) {
    SbVec3f centre = partAt<Part>(pass.parts, pass.selected[v]).m_bbox.getCenter();
    if (camera.centreTransform != nullptr)
      camera.centreTransform->multVecMatrix(SbVec3f(centre), centre);
    scratch.distances[v] = (centre - camera.eye).length();
  }
  // The reorder storage is free until the order is applied.
  ZelvikUtil::sortIndicesByKey(scratch.distances, scratch.order, n, scratch.reorder);
  for (int v = 0; v < n; ++v)
    scratch.reorder[v] = pass.selected[scratch.order[v]];
  for (int v = 0; v < n; ++v)
    pass.selected[v] = scratch.reorder[v];

  int64_t step = std::max<int64_t>(pass.samplingStep / 2, 1);
  const int64_t share = (2 * rules.budget) / 3;
  int64_t sum = 0;
  bool refining = true;
  for (int v = 0; v < n; ++v) {
    Part& part = partAt<Part>(pass.parts, pass.selected[v]);
    part.m_step = toInt(step);
    if (!refining)
      continue;
    sum += kept(pointsOf(part), step, rules.thinning);
    if (sum > share) {
      step *= 4;
      refining = false;
    }
  }
  pass.samplingStep = step;
}

} // namespace

// The toolkit's test (SbBox3f::outside with all cull bits) in double precision: a box may
// reach coordinates near the float limits, whose clip coordinates overflow a float and
// then fail every comparison, culling a box that the view volume meets.
bool outside(const SbBox3f& box, const SbMatrix& cull)
{
  if (box.isEmpty())
    return true;
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  int below[3] = {0, 0, 0};
  int above[3] = {0, 0, 0};
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    double clip[4];
    for (int k = 0; k < 4; ++k)
      clip[k] = p[0] * cull[0][k] + p[1] * cull[1][k] + p[2] * cull[2][k] + cull[3][k];
    for (int axis = 0; axis < 3; ++axis) {
      if (clip[axis] < -clip[3])
        ++below[axis];
      else if (clip[axis] > clip[3])
        ++above[axis];
    }
  }
  for (int axis = 0; axis < 3; ++axis)
    if (below[axis] == 8 || above[axis] == 8)
      return true;
  return false;
}

template <class Part>
Outcome select(const Rules& rules, const Camera& camera, const SbPList& parts, int* selected,
               const Scratch& scratch)
{
  assert(selected != nullptr || parts.getLength() == 0);
  assert(!rules.nearFirst || parts.getLength() == 0 ||
         (scratch.distances != nullptr && scratch.order != nullptr && scratch.reorder != nullptr));
  assert(rules.thinning >= 1 && rules.coarsening >= 1);
  Pass pass{parts, selected, 0, 1, false};
  cull<Part>(pass, rules, camera);
  pixelStep<Part>(pass, rules);
  budgetStep<Part>(pass, rules);
  nearFirst<Part>(pass, rules, camera, scratch);

  Outcome outcome;
  outcome.numSelected = pass.numSelected;
  outcome.samplingStep = toInt(pass.samplingStep);
  outcome.budgetForced = pass.budgetForced;
  for (int v = 0; v < pass.numSelected; ++v) {
    const Part& part = partAt<Part>(parts, selected[v]);
    outcome.selectedPoints += pointsOf(part);
    outcome.pointsKept += kept(pointsOf(part), part.m_step, rules.thinning);
  }
  return outcome;
}

template Outcome select<OivHFTile>(const Rules&, const Camera&, const SbPList&, int*,
                                   const Scratch&);
template Outcome select<OivPSBucket>(const Rules&, const Camera&, const SbPList&, int*,
                                     const Scratch&);

} // namespace ZelvikSelect
