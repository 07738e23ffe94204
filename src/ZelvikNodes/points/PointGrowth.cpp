/*
 * Tells whether a box, one of the visible buckets or the whole cloud reaches into the eye-space
 * depths from -reference to reference. The overload taking the state builds the model-view matrix
 * and picks buckets or view bounds; each path ends in the single-box test.
 */
#include "points/PointGrowth.h"

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/OivPointSetView.h>

#include <Inventor/SbBox3f.h>
#include <Inventor/SbMatrix.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoViewingMatrixElement.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cmath>

namespace ZelvikPoints {

bool mayGrow(const SbMatrix& modelView, const SbBox3f& box, double reference)
{
  if (box.isEmpty())
    return false;
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  double zMin = HUGE_VAL, zMax = -HUGE_VAL;
  // An affine transform puts the extreme depths of a box at its corners, so eight z values
  // suffice; x and y are not needed.
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    const double z = p[0] * modelView[0][2] + p[1] * modelView[1][2] + p[2] * modelView[2][2] +
                     modelView[3][2];
    zMin = std::min(zMin, z);
    zMax = std::max(zMax, z);
  }
  // With reference 10, depths -30 to -12 give false, while -30 to -8 overlap and give true.
  return !(zMax < -reference || zMin > reference);
}

bool mayGrow(const SbMatrix& modelView, const SbPList& buckets, const int* visible,
             int numVisible, double reference)
{
  // Entries of `visible` index `buckets`; the first hit ends the search, and no visible bucket
  // gives false.
  for (int v = 0; v < numVisible; ++v)
    if (mayGrow(modelView, static_cast<const OivPSBucket*>(buckets[visible[v]])->m_bbox, reference))
      return true;
  return false;
}

bool mayGrow(SoState* state, const SbPList* buckets, const int* visible, int numVisible,
             const OivPointSetView& view, double reference)
{
  SbMatrix modelView = SoModelMatrixElement::get(state);
  // Inventor multiplies row vectors, so the viewing matrix goes on the right to apply after the
  // model matrix.
  modelView.multRight(SoViewingMatrixElement::get(state));
  if (buckets != nullptr)
    return mayGrow(modelView, *buckets, visible, numVisible, reference);
  float x0, y0, z0, x1, y1, z1;
  view.getBounds(x0, y0, z0, x1, y1, z1);
  return mayGrow(modelView, SbBox3f(x0, y0, z0, x1, y1, z1), reference);
}

} // namespace ZelvikPoints
