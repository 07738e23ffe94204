#include "GridScenes.h"

#include "GLTestContext.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <limits>

namespace zelvik_test {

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

float absentValue()
{
  return std::numeric_limits<float>::quiet_NaN();
}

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
  for (SoNode* node : extra)
    root->addChild(node);
  root->addChild(shape);
  return root;
}

SoCamera* makePerspectiveCamera(const SbVec3f& position, const SbVec3f& target)
{
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  camera->position.setValue(position);
  camera->pointAt(target);
  camera->nearDistance.setValue(1.f);
  camera->farDistance.setValue(10000.f);
  camera->aspectRatio.setValue(1.f);
  camera->viewportMapping.setValue(SoCamera::LEAVE_ALONE);
  return camera;
}

bool pickAlongRay(SoNode* root, const SbViewportRegion& viewport, const SbVec3f& from,
                  const SbVec3f& direction, SbVec3f& hit)
{
  SoRayPickAction pick(viewport);
  pick.setRay(from, direction);
  pick.apply(root);
  const SoPickedPoint* picked = pick.getPickedPoint();
  if (picked == nullptr)
    return false;
  hit = picked->getPoint();
  return true;
}

} // namespace zelvik_test
