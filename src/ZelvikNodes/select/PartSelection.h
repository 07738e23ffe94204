#ifndef ZELVIKNODES_PARTSELECTION_H
#define ZELVIKNODES_PARTSELECTION_H

// The per-render choice of both nodes: which parts (grid tiles or cloud buckets) to draw,
// in which order and at which sampling step. A pure function of the parts' boxes and point
// counts, the camera and the node's switches; it reads no view and makes no GL call.

#include <Inventor/SbLinear.h>

#include <cstdint>

class SbBox3f;
class SbPList;
class OivHFTile;
class OivPSBucket;

namespace ZelvikSelect {

// The node's switches and limits for one render.
struct Rules {
  // Drop parts whose box lies outside the view volume.
  bool culling = true;
  // Derive a step from the on-screen size of a grid cell.
  bool pixelStep = false;
  // Estimated pixels per grid cell, and the pixels a cell should cover at least.
  float pixelsPerCell = 0.0f;
  int pixelsPerTriangle = 2;
  // Coarsen the step until the points kept fit the budget.
  bool budgetStep = false;
  int64_t budget = 0;
  // Extra factor on a step the budget forced (low complexity).
  int coarsening = 1;
  // When the budget forced a step: near parts first and finer, far parts coarser.
  bool nearFirst = false;
  // A step s keeps count / s^thinning points of a part: 2 where a step thins rows and
  // columns, 1 where it thins a list.
  int thinning = 2;
  // A step at or above a limit becomes half of it (the tile sizes); 0 is no limit.
  int stepLimitI = 0;
  int stepLimitJ = 0;
  // Screen-space error in pixels; above 0, each grid tile takes the coarsest step whose
  // recorded height error, projected at the tile's nearest depth, stays within it, in place
  // of the pixel step, and the budget only caps the steps so chosen.
  float maxError = 0.0f;
  // Under a screen-space error, where above 0: a step must also keep the slope error (its
  // height error over one grid spacing, the narrowest bump it may skip) within shadingSlope,
  // or cells no wider on screen than shadingCellPixels, so that the shading of bumps too low
  // to move a pixel is not flattened where it shows.
  float shadingSlope = 0.0f;
  float shadingCellPixels = 0.0f;
  // Where the lights' directions are known in the part's object space: a step's shading
  // holds where weightH times its change of the normals' horizontal part, plus weightV times
  // that of their vertical part, stays within shadeLimit (lit colour, 0 to 1), in place of
  // the slope error; weights of 0 where nothing is lit.
  bool normalWeights = false;
  float weightH = 0.0f;
  float weightV = 0.0f;
  float shadeLimit = 0.0f;
};

// The camera as the selection needs it.
struct Camera {
  // Object space to normalised device coordinates, for the culling test.
  SbMatrix cull;
  // Applied to a box centre before its distance to `eye` is measured; null for none.
  const SbMatrix* centreTransform = nullptr;
  SbVec3f eye;
  // For the screen-space error: the unit view direction, the near distance, and pixels per
  // world unit at depth 1 (perspective) or at every depth (orthographic).
  SbVec3f viewDirection = SbVec3f(0.0f, 0.0f, -1.0f);
  float nearDistance = 1.0f;
  float pixelsPerUnit = 0.0f;
  bool perspective = true;
};

// Storage the near-first pass works in, one entry per part; the node allocates it when its
// parts are built.
struct Scratch {
  float* distances;
  int* order;
  int* reorder;
};

// What one selection decided.
struct Outcome {
  // Parts selected, written to the front of `selected`.
  int numSelected = 0;
  // Points the selected parts hold.
  int64_t selectedPoints = 0;
  // The node-wide step the passes left (the coarse step after a near-first pass).
  int samplingStep = 1;
  // The budget made the step coarser.
  bool budgetForced = false;
  // Points kept: each selected part's count over its step to the power of thinning.
  int64_t pointsKept = 0;
};

// Runs cull, pixel step, budget step and near-first refinement (or, under a screen-space
// error, cull, error step and the budget's cap) over `parts`, a list of
// `Part*` (OivHFTile or OivPSBucket): writes each part's m_visible and m_step (parts
// without points keep theirs) and the positions of the selected parts, in drawing order,
// to `selected`, which holds one entry per part.
template <class Part>
Outcome select(const Rules& rules, const Camera& camera, const SbPList& parts, int* selected,
               const Scratch& scratch);

extern template Outcome select<OivHFTile>(const Rules&, const Camera&, const SbPList&, int*,
                                          const Scratch&);
extern template Outcome select<OivPSBucket>(const Rules&, const Camera&, const SbPList&, int*,
                                            const Scratch&);

// What a part (or a part of a grid tile) records of its steps: levels of height errors as
// OivHFTile::m_stepErrors, and of normal changes as QuadNode's (null where not recorded);
// steps stop below `span` points, where above 0.
struct StepErrors {
  const float* height;
  const float* normalH;
  const float* normalV;
  int levels;
  int span;
};

// The coarsest step within the limits of `rules` whose height error, in pixels at the
// nearest depth of `box` (object space), stays within maxError, whose outline of absent
// points does, and whose shading holds the shading rules: the slope error over the world
// `spacing` of the points, or the normal changes under the lights. `depth` receives that
// depth, and `coarsest`, where given, whether every step up to the limit held.
int coarsestStep(const Rules& rules, const Camera& camera, const SbBox3f& box, float spacing,
                 const StepErrors& errors, float& depth, bool* coarsest = nullptr);

// Depth along the view as an affine function of object coordinates, and the world length of
// a unit of height: the depth of a part within a tile costs no transformed box.
struct ViewDepth {
  float origin;
  float axis[3];
  float heightScale;
};
ViewDepth viewDepthOf(const Camera& camera);

// coarsestStep for a box whose nearest depth is known, with a unit of height `heightScale`
// world units long.
int coarsestStepAt(const Rules& rules, const Camera& camera, float depth, float heightScale,
                   float spacing, const StepErrors& errors, bool* coarsest = nullptr);

// The nearest depth of an object-space box along the view, exact for the box (its transformed
// corners, not their bounds), at least the near distance.
float nearestDepthIn(const ViewDepth& view, const SbBox3f& box, const Camera& camera);

// The nearest depth of `box` along the view, at least the near distance.
float nearestDepthOf(const SbBox3f& box, const Camera& camera);

// World length of one grid spacing of `tile`.
float worldSpacing(const OivHFTile& tile, const Camera& camera);

// Whether `box` lies wholly outside the view volume of `cull`.
bool outside(const SbBox3f& box, const SbMatrix& cull);

} // namespace ZelvikSelect

#endif
