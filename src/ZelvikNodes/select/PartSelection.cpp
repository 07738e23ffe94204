#include "select/PartSelection.h"

#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/OivPSBucket.h>
#include "grid/TileQuadtree.h"
#include "util/sortIndicesByKey.h"

#include <Inventor/SbBox3f.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>

namespace ZelvikSelect {
namespace {

const float PIXEL_FACTOR = 0.5f;
const float CELL_DIAGONAL = 1.41421356f;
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

// The step errors a part records: only grid tiles do.
const float* stepErrorsOf(const OivHFTile& tile)
{
  return tile.m_stepErrors;
}

const float* stepErrorsOf(const OivPSBucket&)
{
  return nullptr;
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

// Smallest depth along the view of `box` (object space) in world space, at least the near
// distance; and the world length of a unit of height.
float nearestDepth(const SbBox3f& objectBox, const Camera& camera, float& heightScale)
{
  SbBox3f box = objectBox;
  SbVec3f up(0.0f, 0.0f, 1.0f);
  if (camera.centreTransform != nullptr) {
    box.transform(*camera.centreTransform);
    camera.centreTransform->multDirMatrix(SbVec3f(0.0f, 0.0f, 1.0f), up);
  }
  heightScale = up.length();
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  float depth = FLT_MAX;
  for (int c = 0; c < 8; ++c) {
    const SbVec3f corner((c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]);
    depth = std::min(depth, (corner - camera.eye).dot(camera.viewDirection));
  }
  return std::max(depth, camera.nearDistance);
}

// World length of one grid spacing of `tile` (the smaller of its box's extents over its
// points along i and j).
float spacingOf(const OivHFTile& tile, const Camera& camera)
{
  const SbVec3f& lo = tile.m_bbox.getMin();
  const SbVec3f& hi = tile.m_bbox.getMax();
  const float si = (hi[0] - lo[0]) / float(std::max(tile.m_sizeI, 1));
  const float sj = (hi[1] - lo[1]) / float(std::max(tile.m_sizeJ, 1));
  SbVec3f i(si, 0.0f, 0.0f), j(0.0f, sj, 0.0f);
  if (camera.centreTransform != nullptr) {
    camera.centreTransform->multDirMatrix(SbVec3f(i), i);
    camera.centreTransform->multDirMatrix(SbVec3f(j), j);
  }
  return std::min(i.length(), j.length());
}

float spacingOf(const OivPSBucket&, const Camera&)
{
  return 0.0f;
}

// The normal changes a part records for its steps: a grid tile's root, where it has parts.
const float* normalChangesOf(const OivHFTile& tile, bool vertical)
{
  if (tile.m_quadtree == nullptr)
    return nullptr;
  return vertical ? tile.m_quadtree->rootNormalV : tile.m_quadtree->rootNormalH;
}

const float* normalChangesOf(const OivPSBucket&, bool)
{
  return nullptr;
}

} // namespace

float nearestDepthOf(const SbBox3f& box, const Camera& camera)
{
  float heightScale = 1.0f;
  return nearestDepth(box, camera, heightScale);
}

float worldSpacing(const OivHFTile& tile, const Camera& camera)
{
  return spacingOf(tile, camera);
}

int coarsestStep(const Rules& rules, const Camera& camera, const SbBox3f& box, float spacing,
                 const StepErrors& errors, float& depth, bool* coarsest)
{
  float heightScale = 1.0f;
  depth = nearestDepth(box, camera, heightScale);
  return coarsestStepAt(rules, camera, depth, heightScale, spacing, errors, coarsest);
}

ViewDepth viewDepthOf(const Camera& camera)
{
  SbVec3f origin(0.0f, 0.0f, 0.0f);
  SbVec3f axes[3] = {SbVec3f(1.0f, 0.0f, 0.0f), SbVec3f(0.0f, 1.0f, 0.0f),
                     SbVec3f(0.0f, 0.0f, 1.0f)};
  if (camera.centreTransform != nullptr) {
    camera.centreTransform->multVecMatrix(SbVec3f(origin), origin);
    for (SbVec3f& axis : axes)
      camera.centreTransform->multDirMatrix(SbVec3f(axis), axis);
  }
  return ViewDepth{(origin - camera.eye).dot(camera.viewDirection),
                   {axes[0].dot(camera.viewDirection), axes[1].dot(camera.viewDirection),
                    axes[2].dot(camera.viewDirection)},
                   axes[2].length()};
}

float nearestDepthIn(const ViewDepth& view, const SbBox3f& box, const Camera& camera)
{
  // Affine: its least over a box is the sum of each axis's least term.
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  float depth = view.origin;
  for (int axis = 0; axis < 3; ++axis)
    depth += std::min(view.axis[axis] * lo[axis], view.axis[axis] * hi[axis]);
  return std::max(depth, camera.nearDistance);
}

int coarsestStepAt(const Rules& rules, const Camera& camera, float depth, float heightScale,
                   float spacing, const StepErrors& errors, bool* coarsest)
{
  const float perUnit = camera.pixelsPerUnit / (camera.perspective ? depth : 1.0f);
  const float perHeight = heightScale * perUnit;
  const bool shading = rules.shadingSlope > 0.0f && spacing > 0.0f;
  const bool byNormals = rules.normalWeights && errors.normalH != nullptr && errors.normalV != nullptr;
  int step = 1;
  bool reachedLast = true;
  for (int k = 1; k < errors.levels; ++k) {
    const int64_t candidate = int64_t(1) << k;
    if (limited(candidate, rules) != candidate || (errors.span > 0 && candidate / 2 >= errors.span))
      break;
    const float cell = float(candidate) * spacing;
    // A step that leaves out points beside absent ones moves their outline by up to the
    // diagonal of one of its cells: within the bound when that is.
    const float error = std::fabs(errors.height[k]);
    const bool outline =
      !std::signbit(errors.height[k]) || CELL_DIAGONAL * cell * perUnit <= rules.maxError;
    // Where the lights are known, what they show of the step's change of the normals; else
    // a skipped bump may be one grid spacing wide, its slope against the coarse surface up
    // to its height over that.
    const bool shadeHolds =
      byNormals ? rules.weightH * errors.normalH[k] + rules.weightV * errors.normalV[k] <=
                    rules.shadeLimit
                : error * heightScale <= rules.shadingSlope * spacing;
    const bool shaded = !shading || cell * perUnit <= rules.shadingCellPixels || shadeHolds;
    if (error * perHeight <= rules.maxError && outline && shaded) {
      step = int(candidate);
    } else {
      reachedLast = false;
    }
  }
  if (coarsest != nullptr)
    *coarsest = reachedLast;
  return step;
}

namespace {

// Error step: each selected part with recorded errors takes coarsestStep's step. The depths
// are left in the scratch distances, by selected position.
template <class Part>
void errorStep(Pass& pass, const Rules& rules, const Camera& camera, const Scratch& scratch)
{
  for (int v = 0; v < pass.numSelected; ++v) {
    Part& part = partAt<Part>(pass.parts, pass.selected[v]);
    const float* normalH = normalChangesOf(part, false);
    // A tile with a quadtree has all its steps within the quadtree's levels.
    const int levels = normalH != nullptr ? ZelvikGrid::QUAD_LEVELS : OivHFTile::NUM_STEP_LEVELS;
    const StepErrors errors{stepErrorsOf(part), normalH, normalChangesOf(part, true), levels, 0};
    float depth = 0.0f;
    const int step = errors.height != nullptr
                       ? coarsestStep(rules, camera, part.m_bbox, spacingOf(part, camera),
                                      errors, depth)
                       : (depth = nearestDepthOf(part.m_bbox, camera), 1);
    scratch.distances[v] = depth;
    if (errors.height != nullptr)
      part.m_step = step;
  }
}

// The points the selected parts keep at their error steps raised to at least `floor`.
template <class Part> int64_t keptAtFloor(const Pass& pass, const Rules& rules, int64_t floor)
{
  int64_t total = 0;
  for (int v = 0; v < pass.numSelected; ++v) {
    const Part& part = partAt<Part>(pass.parts, pass.selected[v]);
    total += kept(pointsOf(part), std::max<int64_t>(part.m_step, floor), rules.thinning);
  }
  return total;
}

// The budget as a cap on the error steps: the smallest power-of-two floor under which they
// fit (times the coarsening), then, nearest parts first, half that floor for each part
// while the total still fits. The parts are put in near-first order when asked.
template <class Part> void errorCap(Pass& pass, const Rules& rules, const Scratch& scratch)
{
  const int n = pass.numSelected;
  ZelvikUtil::sortIndicesByKey(scratch.distances, scratch.order, n, scratch.reorder);
  if (rules.nearFirst) {
    for (int v = 0; v < n; ++v)
      scratch.reorder[v] = pass.selected[scratch.order[v]];
    for (int v = 0; v < n; ++v) {
      pass.selected[v] = scratch.reorder[v];
      scratch.order[v] = v;
    }
  }
  if (!rules.budgetStep)
    return;
  int64_t total = keptAtFloor<Part>(pass, rules, 1);
  if (total <= rules.budget)
    return;
  const int largest = std::max(rules.stepLimitI, rules.stepLimitJ);
  const int64_t bound = largest > 0 ? largest / 2 : UNLIMITED_STEP;
  int64_t floor = 1;
  while (total > rules.budget && floor < bound) {
    floor *= 2;
    total = keptAtFloor<Part>(pass, rules, floor);
  }
  floor = std::min<int64_t>(floor * rules.coarsening, bound);
  total = keptAtFloor<Part>(pass, rules, floor);
  const int64_t finer = std::max<int64_t>(floor / 2, 1);
  for (int v = 0; v < n; ++v) {
    Part& part = partAt<Part>(pass.parts, pass.selected[scratch.order[v]]);
    const int64_t coarse = std::max<int64_t>(part.m_step, floor);
    const int64_t fine = std::max<int64_t>(part.m_step, finer);
    const int64_t more = kept(pointsOf(part), fine, rules.thinning) -
                         kept(pointsOf(part), coarse, rules.thinning);
    const bool refine = total + more <= rules.budget;
    total += refine ? more : 0;
    part.m_step = toInt(refine ? fine : coarse);
  }
  pass.samplingStep = floor;
  pass.budgetForced = true;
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
  assert((!rules.nearFirst && rules.maxError <= 0.0f) || parts.getLength() == 0 ||
         (scratch.distances != nullptr && scratch.order != nullptr && scratch.reorder != nullptr));
  assert(rules.thinning >= 1 && rules.coarsening >= 1);
  Pass pass{parts, selected, 0, 1, false};
  cull<Part>(pass, rules, camera);
  if (rules.maxError > 0.0f) {
    errorStep<Part>(pass, rules, camera, scratch);
    errorCap<Part>(pass, rules, scratch);
  } else {
    pixelStep<Part>(pass, rules);
    budgetStep<Part>(pass, rules);
    nearFirst<Part>(pass, rules, camera, scratch);
  }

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
