/*
 * Grows a box from the present points of two rows, then tests it against the pick volume.
 */
#include "pick/BandPreTest.h"

#include <ZelvikNodes/OivGrid2DView.h>

#include <Inventor/SbBox3f.h>
#include <Inventor/actions/SoRayPickAction.h>

namespace ZelvikPick {

bool BandPreTest::mayHit(int i0, int i1, int j0, int j1) const
{
  SbBox3f box;
  // Reads row j0, then j1, never rows between; equal rows are read once.
  for (int j = j0;; j = j1) {
    for (int i = i0; i <= i1; ++i) {
      float x, y, z;
      if (m_view->getVertex(i, j, x, y, z))
        box.extendBy(SbVec3f(x, y, z));
    }
    if (j == j1)
      break;
  }
  // Without a present point, the box stays empty and the band is skipped.
  return !box.isEmpty() && m_pick->intersect(box, TRUE) != FALSE;
}

} // namespace ZelvikPick
