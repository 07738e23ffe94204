/*
 * Supplies grid tests with data, scenes and checks. A generated grid fills an array from a
 * function and wraps it in a view; a scene puts camera, light and hints ahead of the shape, and a
 * ray can then be picked against it. The consistency check reads a view in bulk and compares the
 * results with point-by-point access, including absent points and ranges beyond the edges.
 */
#include "GridScenes.h"

#include "GLTestContext.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvik_test {

// The array gets its full size before the view is created on its address, and must not be resized
// while the view exists. Index i runs fastest: with numI = 64, point (2, 3) is element 194.
GeneratedGrid::GeneratedGrid(int numI, int numJ, const std::function<float(int, int)>& value,
                             float incI, float incJ, bool normalsCaching)
  : m_values(size_t(numI) * size_t(numJ))
{
  for (int j = 0; j < numJ; ++j)
    for (int i = 0; i < numI; ++i)
      m_values[size_t(i) + size_t(j) * size_t(numI)] = value(i, j);
  m_view.reset(
    new OivArrayToGrid2DAdaptor(m_values.data(), numI, numJ, incI, incJ, normalsCaching));
}

float flatValue(int, int)
{
  return 0.f;
}

// The last row range starts at numJ - 2, so the view needs at least two rows. A failed ASSERT
// leaves this function only; the calling test carries on.
void expectRowReadsMatchValues(OivGrid2DView& view)
{
  const int numI = view.getNumI(), numJ = view.getNumJ();
  const struct {
    int i0, i1, j0, j1;
  } ranges[] = {{0, numI, 0, numJ},
                {numI / 3, numI / 3 + 1, numJ / 2, numJ / 2 + 1},
                {numI / 2, numI, 0, 1},
                {1, numI - 1, numJ - 2, numJ}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(::testing::Message() << "[" << r.i0 << ", " << r.i1 << ") x [" << r.j0
                                      << ", " << r.j1 << ")");
    std::vector<float> row(size_t(r.i1 - r.i0));
    for (int j = r.j0; j < r.j1; ++j) {
      // An element that readRow leaves unwritten then shows this filler instead of a plausible
      // value from the previous row.
      std::fill(row.begin(), row.end(), 12345.0f);
      view.readRow(r.i0, r.i1, j, row.data());
      for (int i = r.i0; i < r.i1; ++i) {
        float value;
        const float read = row[size_t(i - r.i0)];
        // Where getValue reports no point, the row must hold NaN, which is tested with isnan
        // because NaN equals nothing, itself included.
        if (view.getValue(i, j, value))
          ASSERT_EQ(read, value) << i << ", " << j;
        else
          ASSERT_TRUE(std::isnan(read)) << i << ", " << j;
      }
    }
  }
  const struct {
    int i0, i1, j0, j1;
  } scans[] = {{0, numI, 0, numJ}, {-5, numI + 5, -3, numJ + 3}, {numI / 3, numI / 3 + 1, 1, 2},
               {numI / 2, numI, numJ - 2, numJ}, {numI, numI + 2, 0, numJ}};
  // The ranges include one that overlaps every edge and one wholly past the last column, so
  // clipping and empty results are compared as well.
  for (const auto& r : scans) {
    float min, max, pointMin, pointMax;
    int64_t absent, pointAbsent;
    view.scanGridRange(r.i0, r.i1, r.j0, r.j1, min, max, absent);
    // The qualified name bypasses virtual dispatch and runs the base class's scan, which serves as
    // the reference for an override.
    view.OivGrid2DView::scanGridRange(r.i0, r.i1, r.j0, r.j1, pointMin, pointMax, pointAbsent);
    EXPECT_EQ(min, pointMin);
    EXPECT_EQ(max, pointMax);
    EXPECT_EQ(absent, pointAbsent);
  }
}

float absentValue()
{
  return std::numeric_limits<float>::quiet_NaN();
}

// The root comes back with one reference, which the caller must release with unref; that also
// releases the nodes only it holds.
SoSeparator* makeGridScene(SoCamera* camera, SoNode* shape, const std::vector<SoNode*>& extra)
{
  initToolkit();
  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(camera);
  SoDirectionalLight* light = new SoDirectionalLight;
  light->direction.setValue(0.f, 0.f, -1.f);
  root->addChild(light);
  SoShapeHints* hints = new SoShapeHints;
  hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
  hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
  root->addChild(hints);
  // Properties apply to what is traversed after them, so the extra nodes go before the shape and
  // can override the hints above.
  for (SoNode* node : extra)
    root->addChild(node);
  root->addChild(shape);
  return root;
}

SoCamera* makePerspectiveCamera(const SbVec3f& position, const SbVec3f& target)
{
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  camera->position.setValue(position);
  // Derives the orientation from the current position, so the position must already be set.
  camera->pointAt(target);
  camera->nearDistance.setValue(1.f);
  camera->farDistance.setValue(10000.f);
  camera->aspectRatio.setValue(1.f);
  camera->viewportMapping.setValue(SoCamera::LEAVE_ALONE);
  return camera;
}

// On a miss it returns false and leaves hit untouched.
bool pickAlongRay(SoNode* root, const SbViewportRegion& viewport, const SbVec3f& from,
                  const SbVec3f& direction, SbVec3f& hit)
{
  SoRayPickAction pick(viewport);
  pick.setRay(from, direction);
  pick.apply(root);
  const SoPickedPoint* picked = pick.getPickedPoint();
  if (picked == nullptr)
    return false;
  // Copied out because the picked point belongs to the action and is destroyed with it.
  hit = picked->getPoint();
  return true;
}

} // namespace zelvik_test
