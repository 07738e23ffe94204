// Draws a grid surface and a point cloud, each in its own frame, into an OSMesa buffer
// and checks that each frame lit the middle of the image. Exit 0 when both did.
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <GL/osmesa.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Side of the square image. The middle half is then 100 x 100, the 10000 pixels given as the total
// in the closing message.
const int kSize = 200;

// Pixels of the middle half of the image that are not the black background.
int litPixelsInMiddle(const std::vector<unsigned char>& rgba)
{
  int lit = 0;
  for (int y = kSize / 4; y < 3 * kSize / 4; ++y)
    for (int x = kSize / 4; x < 3 * kSize / 4; ++x) {
      // Four bytes per pixel, rows packed without padding. For x = 50, y = 50 the offset is 4 *
      // (50 + 50 * 200) = 40200.
      const unsigned char* p = &rgba[size_t(4 * (x + y * kSize))];
      lit += (p[0] > 20 || p[1] > 20 || p[2] > 20) ? 1 : 0;
    }
  return lit;
}

// Renders into whatever buffer the current OSMesa context is bound to, so rgba must be that same
// buffer. The scene holds the only reference to the shape: once the root is released the shape is
// gone too, and the caller must not use its pointer again.
int renderAndCount(SoNode* shape, std::vector<unsigned char>& rgba)
{
  SoSeparator* root = new SoSeparator;
  // Nodes start with a count of zero, so an action applied to an unreferenced root could delete it
  // when it finishes.
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  // Set before viewAll, which keeps the orientation and only moves the camera along it to fit the
  // scene.
  camera->orientation = SbRotation(SbVec3f(1.f, 0.f, 0.f), 0.5f);
  root->addChild(camera);
  root->addChild(new SoDirectionalLight);
  SoShapeHints* hints = new SoShapeHints;
  hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
  hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
  root->addChild(hints);
  SoDrawStyle* style = new SoDrawStyle;
  style->pointSize = 3.f;
  root->addChild(style);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(0.9f, 0.8f, 0.5f);
  root->addChild(material);
  root->addChild(shape);
  const SbViewportRegion viewport(kSize, kSize);
  // Fits the bounding box of what is in the scene by now, so the shape has to be added first.
  camera->viewAll(root, viewport);

  glClearColor(0.f, 0.f, 0.f, 1.f);
  // Both renders share one buffer. Without this clear the grid's pixels would still be there and
  // count for the cloud.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  SoGLRenderAction render(viewport);
  render.setCacheContext(SoGLCacheContextElement::getUniqueCacheContext());
  render.apply(root);
  glFinish();
  root->unref();
  return litPixelsInMiddle(rgba);
}

} // namespace

int main()
{
  SoDB::init();
  // The node classes register with the toolkit's type system, so SoDB::init has to come first.
  ZelvikNodes::init();
  ZelvikPointSet::initClass();

  std::vector<unsigned char> rgba(size_t(kSize) * kSize * 4);
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (context == nullptr || !OSMesaMakeCurrent(context, rgba.data(), GL_UNSIGNED_BYTE, kSize, kSize)) {
    std::fprintf(stderr, "zelvik-consumer: no OSMesa context\n");
    return 1;
  }

  // A 64 x 64 grid: a gentle dome.
  const int n = 64;
  std::vector<float> heights(size_t(n) * n);
  // Peaks at 10 where i = j = 32 and falls to about 0.8 at (0, 0), where both angles are -1.28.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      heights[size_t(i + j * n)] = 10.f * std::cos((i - n / 2) * 0.04f) * std::cos((j - n / 2) * 0.04f);
  OivArrayToGrid2DAdaptor gridView(heights.data(), n, n, 1.f, 1.f, true);
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  grid->setGridView(&gridView);
  grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  const int gridPixels = renderAndCount(grid, rgba);

  // A cube of 20 x 20 x 20 points.
  std::vector<float> xyz;
  for (int k = 0; k < 20; ++k)
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 20; ++i) {
        xyz.push_back(float(i));
        xyz.push_back(float(j));
        xyz.push_back(float(k));
      }
  // Taken once all 8000 points are in, since push_back can move the storage and leave an earlier
  // pointer dangling.
  OivArrayToPointSetAdaptor pointView(xyz.data(), int(xyz.size() / 3));
  ZelvikPointSet* cloud = new ZelvikPointSet;
  cloud->setPointSetView(&pointView);
  const int cloudPixels = renderAndCount(cloud, rgba);

  // Released before it is destroyed: Mesa 22 can crash destroying a current context.
  OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
  OSMesaDestroyContext(context);
  std::printf("zelvik-consumer: grid lit %d, point cloud lit %d of %d middle pixels\n", gridPixels,
              cloudPixels, (kSize / 2) * (kSize / 2));
  return gridPixels > 1000 && cloudPixels > 100 ? 0 : 1;
}
