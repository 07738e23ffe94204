/*
 * Estimates how large a grid cell appears on screen by projecting the grid's box into the window
 * and dividing its larger side by the smaller point count. The overload taking a traversal state
 * gathers the matrix and window size, then calls the one that does the arithmetic.
 */
#include "grid/PixelsPerCell.h"

#include <Inventor/SbBox2f.h>
#include <Inventor/SbViewVolume.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>

#include <algorithm>

namespace ZelvikGrid {

float pixelsPerCell(const SbMatrix& mvp, const SbBox3f& box, int windowWidth, int windowHeight,
                    int numI, int numJ)
{
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  SbBox2f window;
  for (int c = 0; c < 8; ++c) {
    // The bits of c pick the corner: c = 5 takes the high x, low y and high z.
    const SbVec3f corner((c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]);
    SbVec3f projected;
    mvp.multVecMatrix(corner, projected);
    // Maps -1..1 to 0..1, so the sizes below are fractions of the window.
    window.extendBy(SbVec2f((projected[0] + 1.0f) * 0.5f, (projected[1] + 1.0f) * 0.5f));
  }
  float su = 0.0f, sv = 0.0f;
  if (!window.isEmpty())
    window.getSize(su, sv);
  const int n = std::max(std::min(numI, numJ), 1);
  // A 1000 x 800 window half covered each way, with 101 x 51 points, gives max(500, 400) / 51,
  // about 9.8.
  const float pixels = std::max(float(windowWidth) * su, float(windowHeight) * sv) / float(n);
  return std::min(pixels, MAX_PIXELS_PER_CELL);
}

SbMatrix modelViewProjection(SoState* state)
{
  SbMatrix mvp = SoModelMatrixElement::get(state);
  // Points multiply from the left as row vectors, so the model matrix applies first.
  mvp.multRight(SoViewVolumeElement::get(state).getMatrix());
  return mvp;
}

float pixelsPerCell(SoState* state, const SbBox3f& box, int numI, int numJ)
{
  const SbVec2s window = SoViewportRegionElement::get(state).getWindowSize();
  return pixelsPerCell(modelViewProjection(state), box, window[0], window[1], numI, numJ);
}

} // namespace ZelvikGrid
