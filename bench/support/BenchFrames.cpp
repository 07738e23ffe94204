/*
 * Renders Open Inventor scenes offscreen and counts the pixels that are not black, so that a
 * benchmark can tell a drawn frame from an empty one. Node classes are initialised once per
 * process, before a renderer is constructed, be it the caller's own or the shared one. The scene
 * builder adds light and hints ahead of the shape because they affect only what is traversed after
 * them.
 */
#include "BenchFrames.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <cstdio>
#include <cstdlib>

namespace zelvik_bench {

void initNodes()
{
  static const bool initialised = [] {
    SoDB::init();
    ZelvikNodes::init();
    ZelvikPointSet::initClass();
    return true;
  }();
  (void)initialised;
}

ZelvikHeadlessRenderer* makeRenderer(int width, int height, const char* program)
{
  initNodes();
  ZelvikHeadlessRenderer* r = new ZelvikHeadlessRenderer(width, height);
  if (!r->isValid()) {
    std::fprintf(stderr, "%s: %s\n", program, r->getErrorMessage().c_str());
    std::exit(1);
  }
  return r;
}

ZelvikHeadlessRenderer& renderer()
{
  initNodes();
  static ZelvikHeadlessRenderer r(kFrameSize, kFrameSize);
  return r;
}

int renderLit(SoNode* root)
{
  ZelvikHeadlessRenderer& r = renderer();
  // A failed render returns 0, the same as an all-black frame.
  if (!r.render(root))
    return 0;
  return litPixels(r.getBuffer(), size_t(kFrameSize) * kFrameSize);
}

int litPixels(const unsigned char* rgba, size_t pixels)
{
  int lit = 0;
  // Alpha is ignored, so 0, 0, 0, 255 counts as unlit.
  for (size_t p = 0; p < pixels * 4; p += 4)
    lit += rgba[p] != 0 || rgba[p + 1] != 0 || rgba[p + 2] != 0;
  return lit;
}

SoShapeHints* addLightAndHints(SoSeparator* root, const SbVec3f& direction)
{
  SoDirectionalLight* light = new SoDirectionalLight;
  light->direction.setValue(direction);
  root->addChild(light);
  SoShapeHints* hints = new SoShapeHints;
  hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
  root->addChild(hints);
  return hints;
}

SoSeparator* makeObliqueScene(SoNode* shape, float w, float h)
{
  SoSeparator* root = new SoSeparator;
  // The caller takes over this reference and must unref the root to free the scene.
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  // For w = 100 and h = 50, d is 90: the camera stands at (50, -65, 90) and looks down at 45
  // degrees, about 127 from the centre, between the planes at 0.9 and 360.
  const float d = 0.9f * (w > h ? w : h);
  camera->position.setValue(0.5f * w, 0.5f * h - d, d);
  camera->pointAt(SbVec3f(0.5f * w, 0.5f * h, 0.f), SbVec3f(0.f, 0.f, 1.f));
  camera->nearDistance.setValue(0.01f * d);
  camera->farDistance.setValue(4.f * d);
  root->addChild(camera);
  addLightAndHints(root, SbVec3f(0.3f, 0.6f, -0.7f));
  root->addChild(shape);
  return root;
}

} // namespace zelvik_bench
