// A complete headless host: a height field, lit and seen at an angle, saved as a PNG.
// The README shows this file as it stands.
#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
  const std::string output = argc > 1 ? argv[1] : "grid.png";
  SoDB::init();
  ZelvikNodes::init();          // registers ZelvikGrid2D
  ZelvikPointSet::initClass();  // registers ZelvikPointSet

  // The host keeps `heights` (numI x numJ floats, i fastest) and the view alive while the
  // node uses them; OivGrid2DView::m_AbsentValue (or NaN) marks absent points.
  const int numI = 400, numJ = 300;
  std::vector<float> heights(size_t(numI) * numJ);
  for (int j = 0; j < numJ; ++j)
    for (int i = 0; i < numI; ++i)
      heights[size_t(i + j * numI)] = 200.f * std::sin(i * 0.03f) * std::cos(j * 0.02f);
  OivArrayToGrid2DAdaptor view(heights.data(), numI, numJ, /*incI*/ 10.f, /*incJ*/ 10.f,
                               /*normalsCaching*/ true);
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  grid->setGridView(&view);
  grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);

  // An OSMesa context and its 800 x 600 image. A program that links libGL before OSMesa
  // gets a message here instead of a crash later.
  ZelvikHeadlessRenderer renderer(800, 600);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "%s\n", renderer.getErrorMessage().c_str());
    return 1;
  }
  renderer.setBackgroundColor(SbColor(0.1f, 0.1f, 0.15f));

  SoSeparator* root = new SoSeparator;
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  // Tilted 0.8 radians (46 degrees) from looking straight down; viewAll places it.
  camera->orientation = SbRotation(SbVec3f(1.f, 0.f, 0.f), 0.8f);
  root->addChild(camera);
  SoDirectionalLight* light = new SoDirectionalLight;
  light->direction.setValue(0.4f, 0.6f, -1.f);
  root->addChild(light);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(0.75f, 0.65f, 0.45f);
  root->addChild(material);
  root->addChild(grid);
  camera->viewAll(root, renderer.getViewportRegion());

  renderer.render(root);
  std::string error;
  const bool saved = renderer.writePng(output, error);
  root->unref();  // the scene goes before the renderer and its context
  if (!saved) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", output.c_str());
  return 0;
}
