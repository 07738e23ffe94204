// Bad input at the grid node's entry points: no view, views that stop answering, degenerate
// shapes, absent data, zero colour tables, negative budgets. Whatever the input, the node
// does nothing it should not, never writes the host's arrays and leaks nothing.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"
#include "Reliability.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/SbColor.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/sensors/SoNodeSensor.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zelvik_test;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const ZelvikGrid2D::RenderingStyle kStyles[] = {
  ZelvikGrid2D::TILE_BBOX, ZelvikGrid2D::TILE_POINT_SET, ZelvikGrid2D::TILE_LINE_SET,
  ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET};

// An array view whose data can be made unreadable (resetGridReference answers false).
class SwitchableView : public OivArrayToGrid2DAdaptor {
public:
  SwitchableView(float* values, int numI, int numJ)
    : OivArrayToGrid2DAdaptor(values, numI, numJ, 1.f, 1.f, true)
  {
  }
  bool resetGridReference() override { return readable; }
  bool readable = true;
};

// A lit, two-sided scene looking down on [0, extent]^2 with the grid node last.
class GridScene {
public:
  explicit GridScene(float extent) : context(64, 64)
  {
    root = new SoSeparator;
    root->ref();
    camera = makeTopDownCamera(-0.5f, extent + 0.5f, -0.5f, extent + 0.5f);
    root->addChild(camera);
    SoShapeHints* hints = new SoShapeHints;
    hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
    hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
    root->addChild(hints);
    SoDirectionalLight* light = new SoDirectionalLight;
    light->direction.setValue(0.f, 0.f, -1.f);
    root->addChild(light);
    node = new ZelvikGrid2D;
    root->addChild(node);
  }
  ~GridScene() { root->unref(); }

  SbVec2s centre() const { return SbVec2s(32, 32); }

  // The node drew, picked, bounded, emitted and wrote nothing (an empty separator).
  void expectInert(const char* what)
  {
    SCOPED_TRACE(what);
    EXPECT_EQ(renderLitPixels(context, root), 0);
    EXPECT_EQ(pickCount(context, root, centre(), 5.f), 0);
    EXPECT_TRUE(boundingBox(context, root).isEmpty());
    EXPECT_EQ(primitiveCounts(context, root).total(), 0);
    bool readBack = false;
    const std::string text = writeScene(root, &readBack);
    EXPECT_TRUE(readBack);
    EXPECT_EQ(text.find("IndexedTriangleStripSet"), std::string::npos);
  }

  OffscreenContext context;
  SoSeparator* root;
  SoCamera* camera;
  ZelvikGrid2D* node;
};

std::vector<float> plane(int numI, int numJ, float z)
{
  return std::vector<float>(size_t(numI) * size_t(numJ), z);
}

TEST(GridWithoutView, nullViewAtEverySetterLeavesEveryActionInert)
{
  GridScene scene(7.f);
  scene.node->setGridView(nullptr);
  scene.node->setPropertyGridView(nullptr);
  scene.node->updateBoundingBoxes(0, 10, 0, 10);
  for (ZelvikGrid2D::RenderingStyle style : kStyles) {
    scene.node->setRenderingStyle(style);
    scene.expectInert("never had a view");
  }
}

TEST(GridWithoutView, detachedViewIsNeitherDrawnPickedNorBounded)
{
  GridScene scene(7.f);
  std::vector<float> values = plane(8, 8, 0.f);
  OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, true);
  const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
  scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  scene.node->setGridView(&view);
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 1000);
  EXPECT_GT(pickCount(scene.context, scene.root, scene.centre()), 0);

  scene.node->setGridView(nullptr);
  scene.node->setPropertyGridView(nullptr);
  scene.node->updateBoundingBoxes(0, 8, 0, 8);
  scene.expectInert("view detached");
  EXPECT_TRUE(guard.unchanged());
}

TEST(UnreadableGridView, actionsDoNothingWhileItAnswersFalseAndResumeAfter)
{
  GridScene scene(7.f);
  std::vector<float> values = plane(8, 8, 1.f);
  SwitchableView view(values.data(), 8, 8);
  const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
  scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  scene.node->setGridView(&view);
  const int lit = renderLitPixels(scene.context, scene.root);
  EXPECT_GT(lit, 1000);
  const SbBox3f box = boundingBox(scene.context, scene.root);

  view.readable = false;
  scene.node->touch(); // the host tells the toolkit, whose cached box would outlive the change
  scene.node->updateBoundingBoxes(0, 8, 0, 8);
  scene.expectInert("view unreadable");

  view.readable = true;
  scene.node->touch();
  EXPECT_EQ(renderLitPixels(scene.context, scene.root), lit);
  EXPECT_EQ(boundingBox(scene.context, scene.root).getMin(), box.getMin());
  EXPECT_EQ(boundingBox(scene.context, scene.root).getMax(), box.getMax());
  EXPECT_GT(pickCount(scene.context, scene.root, scene.centre()), 0);
  EXPECT_TRUE(guard.unchanged());
}

struct Shape {
  int numI, numJ;
};

// No point at all: no tile, nothing to show. A negative dimension makes an empty view (it
// made the node size its arrays from it and abort).
TEST(DegenerateGridShapes, gridsWithoutAPointAreInertInEveryStyle)
{
  const Shape shapes[] = {{0, 5},      {5, 0},      {0, 0},   {200, -100},
                          {-100, 200}, {-3, -3},    {INT_MIN, 5}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.numI << " x " << shape.numJ);
    GridScene scene(7.f);
    const bool negative = shape.numI < 0 || shape.numJ < 0;
    std::vector<float> values = plane(negative ? 0 : shape.numI, negative ? 0 : shape.numJ, 0.f);
    values.push_back(0.f); // data() of an empty grid still points somewhere
    OivArrayToGrid2DAdaptor view(values.data(), shape.numI, shape.numJ, 1.f, 1.f, true);
    const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
    if (negative) {
      EXPECT_EQ(view.getNumI(), 0);
      EXPECT_EQ(view.getNumJ(), 0);
    }
    view.generateDefaultNormals();
    scene.node->setGridView(&view);
    scene.node->setPropertyGridView(&view);
    scene.node->updateBoundingBoxes(0, 8, 0, 8);
    for (ZelvikGrid2D::RenderingStyle style : kStyles) {
      scene.node->setRenderingStyle(style);
      scene.expectInert("degenerate grid");
    }
    EXPECT_TRUE(guard.unchanged());
  }
}

struct OneRowCase {
  const char* name;
  int numI, numJ;
  ZelvikGrid2D::RenderingStyle style;
  bool draws;
};

// A grid one point wide or high has points but no cell: its points and lines styles draw,
// its tile outlines show, its box holds its points; its strips style draws nothing and it is
// written as an empty separator (such grids had no tile and showed nothing at all).
TEST(DegenerateGridShapes, gridOnePointWideOrHighDrawsItsPointsAndLines)
{
  const OneRowCase cases[] = {
    {"1 x 7 points", 1, 7, ZelvikGrid2D::TILE_POINT_SET, true},
    {"7 x 1 points", 7, 1, ZelvikGrid2D::TILE_POINT_SET, true},
    {"1 x 1 points", 1, 1, ZelvikGrid2D::TILE_POINT_SET, true},
    {"1 x 7 lines", 1, 7, ZelvikGrid2D::TILE_LINE_SET, true},
    {"7 x 1 lines", 7, 1, ZelvikGrid2D::TILE_LINE_SET, true},
    {"7 x 1 outlines", 7, 1, ZelvikGrid2D::TILE_BBOX, true},
    {"1 x 7 strips", 1, 7, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false},
    {"7 x 1 strips", 7, 1, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false},
    {"1 x 1 strips", 1, 1, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false},
  };
  for (const OneRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    GridScene scene(7.f);
    std::vector<float> values(size_t(c.numI) * size_t(c.numJ));
    for (size_t k = 0; k < values.size(); ++k)
      values[k] = float(k % 3);
    OivArrayToGrid2DAdaptor view(values.data(), c.numI, c.numJ, 1.f, 1.f, true);
    const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
    scene.node->setRenderingStyle(c.style);
    scene.node->setGridView(&view);
    const SbBox3f box = boundingBox(scene.context, scene.root);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(box.getMin(), SbVec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(box.getMax(), SbVec3f(float(c.numI - 1), float(c.numJ - 1), c.numI * c.numJ > 2 ? 2.f : float(c.numI * c.numJ - 1)));
    EXPECT_EQ(renderLitPixels(scene.context, scene.root) > 0, c.draws);
    EXPECT_EQ(primitiveCounts(scene.context, scene.root).total() > 0, c.draws);
    bool readBack = false;
    EXPECT_EQ(writeScene(scene.root, &readBack).find("IndexedTriangleStripSet"), std::string::npos);
    EXPECT_TRUE(readBack);
    EXPECT_TRUE(guard.unchanged());
  }
}

// A host's view that sets its dimensions itself, past the view's own check.
class SelfSizedView : public OivArrayToGrid2DAdaptor {
public:
  SelfSizedView(float* values, int numI, int numJ)
    : OivArrayToGrid2DAdaptor(values, 1, 1, 1.f, 1.f, true)
  {
    m_numI = numI;
    m_numJ = numJ;
  }
};

TEST(DegenerateGridShapes, viewThatSetsANegativeDimensionItselfIsInert)
{
  const Shape shapes[] = {{200, -100}, {-100, 200}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.numI << " x " << shape.numJ);
    GridScene scene(7.f);
    std::vector<float> values(1, 0.f);
    SelfSizedView view(values.data(), shape.numI, shape.numJ);
    const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
    scene.node->setGridView(&view);
    scene.node->updateBoundingBoxes(0, 8, 0, 8);
    for (ZelvikGrid2D::RenderingStyle style : kStyles) {
      scene.node->setRenderingStyle(style);
      scene.expectInert("negative dimension");
    }
    EXPECT_TRUE(guard.unchanged());
  }
}

TEST(DegenerateGridShapes, resetToANegativeDimensionEmptiesTheView)
{
  GridScene scene(7.f);
  std::vector<float> values = plane(8, 8, 1.f);
  OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, true);
  scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  scene.node->setGridView(&view);
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 1000);

  view.reset(200, -100);
  EXPECT_EQ(view.getNumI(), 0);
  EXPECT_EQ(view.getNumJ(), 0);
  scene.node->setGridView(&view);
  scene.expectInert("reset to 200 x -100");
}

TEST(DegenerateGridShapes, twoByTwoIsTheSmallestGridThatDraws)
{
  GridScene scene(1.f);
  std::vector<float> values = plane(2, 2, 0.f);
  OivArrayToGrid2DAdaptor view(values.data(), 2, 2, 1.f, 1.f, true);
  scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  scene.node->setGridView(&view);
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 1000);
  EXPECT_GT(pickCount(scene.context, scene.root, scene.centre()), 0);
}

TEST(AllAbsentGrid, isInertInEveryStyleForNaNAndForTheAbsentValue)
{
  const float absent[] = {kNaN, OivGrid2DView::m_AbsentValue};
  for (float a : absent) {
    GridScene scene(7.f);
    std::vector<float> values = plane(8, 8, a);
    OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, true);
    const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
    scene.node->setGridView(&view);
    for (ZelvikGrid2D::RenderingStyle style : kStyles) {
      scene.node->setRenderingStyle(style);
      SCOPED_TRACE(int(style));
      EXPECT_EQ(renderLitPixels(scene.context, scene.root), 0);
      EXPECT_EQ(pickCount(scene.context, scene.root, scene.centre(), 5.f), 0);
      EXPECT_TRUE(boundingBox(scene.context, scene.root).isEmpty());
      EXPECT_EQ(primitiveCounts(scene.context, scene.root).total(), 0);
      bool readBack = false;
      writeScene(scene.root, &readBack);
      EXPECT_TRUE(readBack);
    }
    EXPECT_TRUE(guard.unchanged());
  }
}

int countNotifications(SoNode* node, const std::function<void()>& action)
{
  int count = 0;
  SoNodeSensor sensor([](void* data, SoSensor*) { ++*static_cast<int*>(data); }, &count);
  sensor.setPriority(0);
  sensor.attach(node);
  action();
  sensor.detach();
  return count;
}

// Red for texture coordinates below 0.5, green above, replacing the surface colour.
SoTexture2* redToGreen()
{
  SoTexture2* texture = new SoTexture2;
  unsigned char texels[8 * 3] = {};
  for (int k = 0; k < 8; ++k)
    texels[k * 3 + (k < 4 ? 0 : 1)] = 255;
  texture->image.setValue(SbVec2s(8, 1), 3, texels);
  texture->model = SoTexture2::DECAL;
  texture->wrapS = SoTexture2::CLAMP;
  return texture;
}

bool isGreen(const Rgba& c)
{
  return c.g > 150 && c.r < 60;
}

enum class Traversal { RENDER, PICK, WRITE };

// The property values ramp from 0 to 1 along i, so the right of the surface is green; the
// geometry values are flat, so without the property view all of it is red. The property
// view is dropped, with a notification, by whichever traversal meets it unreadable, and
// stays dropped when it becomes readable again.
TEST(UnreadablePropertyView, isDroppedWithANotificationByRenderPickAndWrite)
{
  const Traversal traversals[] = {Traversal::RENDER, Traversal::PICK, Traversal::WRITE};
  for (Traversal traversal : traversals) {
    SCOPED_TRACE(int(traversal));
    GridScene scene(7.f);
    scene.root->insertChild(redToGreen(), scene.root->findChild(scene.node));
    std::vector<float> heights = plane(8, 8, 0.f);
    std::vector<float> properties(64);
    for (int k = 0; k < 64; ++k)
      properties[size_t(k)] = float(k % 8) / 7.f;
    OivArrayToGrid2DAdaptor geometry(heights.data(), 8, 8, 1.f, 1.f, true);
    SwitchableView property(properties.data(), 8, 8);
    const HostArrayGuard heightGuard(heights.data(), heights.size() * sizeof(float));
    const HostArrayGuard propertyGuard(properties.data(), properties.size() * sizeof(float));
    scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    scene.node->setGridView(&geometry);
    scene.node->setPropertyGridView(&property);
    scene.context.render(scene.root);
    EXPECT_TRUE(isGreen(scene.context.pixel(52, 32)));

    property.readable = false;
    const int notified = countNotifications(scene.node, [&] {
      switch (traversal) {
      case Traversal::RENDER: scene.context.render(scene.root); break;
      case Traversal::PICK: pickCount(scene.context, scene.root, scene.centre()); break;
      case Traversal::WRITE: writeScene(scene.root); break;
      }
    });
    EXPECT_GE(notified, 1);
    if (traversal == Traversal::RENDER) {
      EXPECT_FALSE(isGreen(scene.context.pixel(52, 32)));
    }

    property.readable = true;
    scene.context.render(scene.root);
    EXPECT_FALSE(isGreen(scene.context.pixel(52, 32)));
    EXPECT_GT(pickCount(scene.context, scene.root, scene.centre()), 0);
    EXPECT_TRUE(heightGuard.unchanged());
    EXPECT_TRUE(propertyGuard.unchanged());
  }
}

// Found by fuzzing (fuzz/regressions/fuzz_grid/detach-then-other-size-keeps-property-view):
// a view of other dimensions must remove the property view also after a detach, or the node
// reads the old property view with the new view's indices, beyond the host's array.
TEST(StalePropertyView, viewOfOtherSizeAfterADetachDropsThePropertyView)
{
  GridScene scene(15.f);
  TestGrid* node = new TestGrid;
  scene.root->replaceChild(scene.node, node);
  std::vector<float> small = plane(4, 4, 0.f);
  std::vector<float> smallProperty = plane(4, 4, 1.f);
  std::vector<float> large = plane(16, 16, 0.f);
  OivArrayToGrid2DAdaptor geometry(small.data(), 4, 4, 1.f, 1.f, true);
  OivArrayToGrid2DAdaptor property(smallProperty.data(), 4, 4, 1.f, 1.f, true);
  OivArrayToGrid2DAdaptor other(large.data(), 16, 16, 1.f, 1.f, true);
  node->setGridView(&geometry);
  node->setPropertyGridView(&property);
  scene.context.render(scene.root);

  node->setGridView(nullptr);
  node->setGridView(&other);
  ASSERT_EQ(node->m_propertyGridView, nullptr);
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 0);
}

enum class Mismatch { AT_ATTACH, PROPERTY_RESIZED, GRID_RESIZED };

// A property view of other dimensions than the grid's is never read (it was read with the
// grid's indices, beyond the host's array: the sanitizer build catches any such read),
// whether it came so or either view changed later; the grid is coloured from its heights,
// or, while the grid view itself has dimensions the tiles were not built for, not drawn
// until the host attaches it again.
TEST(MismatchedPropertyView, isNotReadByAnyActionWhicheverViewChanged)
{
  for (Mismatch mismatch : {Mismatch::AT_ATTACH, Mismatch::PROPERTY_RESIZED, Mismatch::GRID_RESIZED}) {
    SCOPED_TRACE(int(mismatch));
    GridScene scene(7.f);
    scene.root->insertChild(redToGreen(), scene.root->findChild(scene.node));
    // Room for the 16 x 16 the host gives the grid view later; exactly as many property
    // values as the property view's dimensions ask for.
    std::vector<float> heights = plane(16, 16, 0.f);
    const int propertySide = mismatch == Mismatch::AT_ATTACH ? 4 : 8;
    std::vector<float> properties(size_t(propertySide * propertySide));
    for (size_t k = 0; k < properties.size(); ++k)
      properties[k] = float(int(k) % propertySide) / float(propertySide - 1);
    OivArrayToGrid2DAdaptor geometry(heights.data(), 8, 8, 1.f, 1.f, true);
    OivArrayToGrid2DAdaptor property(properties.data(), propertySide, propertySide, 1.f, 1.f, true);
    scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    scene.node->setGridView(&geometry);
    scene.node->setPropertyGridView(&property);
    if (mismatch != Mismatch::AT_ATTACH) {
      scene.context.render(scene.root);
      EXPECT_TRUE(isGreen(scene.context.pixel(52, 32)));
    }
    if (mismatch == Mismatch::PROPERTY_RESIZED)
      property.reset(4, 4);
    if (mismatch == Mismatch::GRID_RESIZED)
      geometry.reset(16, 16);
    scene.node->touch();

    const bool drawn = mismatch != Mismatch::GRID_RESIZED;
    EXPECT_EQ(renderLitPixels(scene.context, scene.root) > 1000, drawn);
    EXPECT_FALSE(isGreen(scene.context.pixel(52, 32)));
    EXPECT_EQ(pickCount(scene.context, scene.root, scene.centre()) > 0, drawn);
    primitiveCounts(scene.context, scene.root);
    bool readBack = false;
    const std::string text = writeScene(scene.root, &readBack);
    EXPECT_TRUE(readBack);
    EXPECT_EQ(text.find("IndexedTriangleStripSet") != std::string::npos, drawn);
  }
}

TEST(ZeroColourTable, isSafeInEveryActionAndKeepsColourTableMode)
{
  const int counts[] = {0, -3};
  for (int numColors : counts) {
    for (ZelvikGrid2D::RenderingStyle style : kStyles) {
      GridScene scene(7.f);
      std::vector<float> values = plane(8, 8, 0.f);
      OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, true);
      const SbColor unused(0.f, 1.f, 0.f);
      view.setColorTable(numColors, &unused, 0);
      const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
      scene.node->setRenderingStyle(style);
      scene.node->setGridView(&view);
      EXPECT_GT(renderLitPixels(scene.context, scene.root), 0);
      pickCount(scene.context, scene.root, scene.centre());
      EXPECT_FALSE(boundingBox(scene.context, scene.root).isEmpty());
      primitiveCounts(scene.context, scene.root);
      bool readBack = false;
      writeScene(scene.root, &readBack);
      EXPECT_TRUE(readBack);
      EXPECT_TRUE(view.isColorTableMode());
      EXPECT_TRUE(guard.unchanged());
    }
  }
}

struct TableCase {
  int numColors;
  Rgba expected; // dominant channel of the lit surface
};

// Colour material tracks the diffuse colour, and OpenGL ignores glMaterialfv(GL_DIFFUSE)
// for a tracked parameter: table colours, and the view's default colour for a table of
// zero colours, must still reach the pixels.
TEST(ZeroColourTable, tableAndDefaultColoursReachThePixels)
{
  const TableCase cases[] = {{1, {0, 255, 0, 255}}, {0, {255, 0, 0, 255}}, {-3, {255, 0, 0, 255}}};
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.numColors);
    GridScene scene(7.f);
    std::vector<float> values = plane(8, 8, 0.f);
    OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, true);
    const SbColor green(0.f, 1.f, 0.f);
    view.setColorTable(c.numColors, &green, 0);
    view.setDefaultColor(1.f, 0.f, 0.f);
    scene.node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    scene.node->setGridView(&view);
    scene.context.render(scene.root);
    const Rgba p = scene.context.pixel(32, 32);
    EXPECT_EQ(p.r > 100, c.expected.r > 100) << int(p.r) << " " << int(p.g) << " " << int(p.b);
    EXPECT_EQ(p.g > 100, c.expected.g > 100) << int(p.r) << " " << int(p.g) << " " << int(p.b);
    EXPECT_LT(p.b, 40);
  }
}

// With budget sub-sampling the step doubles until the points fit: a budget below zero
// must end that search as a budget of zero does.
TEST(NegativeBudget, drawsWhatABudgetOfZeroDraws)
{
  GridScene scene(63.f);
  std::vector<float> values = plane(64, 64, 0.f);
  OivArrayToGrid2DAdaptor view(values.data(), 64, 64, 1.f, 1.f, true);
  scene.node->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
  scene.node->setPixelSubSampling(false, 2);
  scene.node->setSubSampling(true);
  scene.node->setGridView(&view);
  auto pointsDrawn = [&](int budget) {
    scene.node->setDrawingTarget(budget);
    size_t n = 0;
    for (const FeedbackPrimitive& p : captureFeedback([&] { scene.context.render(scene.root); }))
      n += p.kind == FeedbackPrimitive::POINT;
    return n;
  };
  const size_t atZero = pointsDrawn(0);
  EXPECT_GT(atZero, 0u);
  EXPECT_EQ(pointsDrawn(-1), atZero);
  EXPECT_EQ(pointsDrawn(INT_MIN), atZero);
}

// Finite values near the float limits among ordinary ones: the boxes reach them, and the
// culling test of a box that wide must not overflow and cull the whole node.
TEST(HugeValues, finiteExtremesAmongOrdinaryValuesKeepTheGridDrawn)
{
  // FLT_MAX itself is the absent value.
  const float extremes[][2] = {{3e38f, -3e38f}, {3.4e38f, -FLT_MAX}, {3e38f, 3e38f}};
  for (const auto& extreme : extremes) {
    for (ZelvikGrid2D::RenderingStyle style :
         {ZelvikGrid2D::TILE_POINT_SET, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET}) {
      SCOPED_TRACE(testing::Message() << extreme[0] << ", " << extreme[1] << ", style "
                                      << int(style));
      GridScene scene(63.f);
      // Seen from above at a slant: a perspective matrix takes a coordinate of 3e38 beyond
      // the float range.
      SoCamera* camera = makePerspectiveCamera(SbVec3f(32.f, -40.f, 90.f), SbVec3f(32.f, 32.f, 0.f));
      scene.root->replaceChild(scene.camera, camera);
      scene.camera = camera;
      std::vector<float> values = plane(64, 64, 0.f);
      values[64 * 10 + 10] = extreme[0];
      values[64 * 50 + 50] = extreme[1];
      OivArrayToGrid2DAdaptor view(values.data(), 64, 64, 1.f, 1.f, false);
      scene.node->setRenderingStyle(style);
      scene.node->setPixelSubSampling(false, 2);
      scene.node->setGridView(&view);
      SoGetBoundingBoxAction bounds(scene.context.viewport());
      bounds.apply(scene.root);
      EXPECT_EQ(bounds.getBoundingBox().getMax()[2], std::max(extreme[0], extreme[1]));
      EXPECT_TRUE(std::isfinite(bounds.getCenter()[2]));
      // The far corner of the grid, away from the raised points, is drawn.
      scene.context.render(scene.root);
      const SbVec3f corner = toWindow(camera, scene.context.viewport(), SbVec3f(60.f, 4.f, 0.f));
      EXPECT_NE(scene.context.pixel(int(corner[0]), int(corner[1])), (Rgba{0, 0, 0, 255}));
      EXPECT_GT(scene.context.countPixelsNot(), 64 * 64 / 8);
    }
  }
  // The centre of a box whose bounds both lie near the limit.
  GridScene scene(7.f);
  std::vector<float> values = plane(8, 8, 3e38f);
  values[9] = 3.4e38f;
  OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, false);
  scene.node->setGridView(&view);
  SoGetBoundingBoxAction bounds(scene.context.viewport());
  bounds.apply(scene.root);
  EXPECT_TRUE(std::isfinite(bounds.getCenter()[2]));
}

struct Spacing {
  float incI, incJ;
};

TEST(DegenerateSpacing, zeroNegativeAndNaNSpacingsKeepActionsSafe)
{
  const Spacing spacings[] = {{0.f, 1.f}, {1.f, 0.f}, {0.f, 0.f}, {-1.f, -1.f}, {kNaN, 1.f},
                              {FLT_MAX, FLT_MAX}};
  for (const Spacing& s : spacings) {
    SCOPED_TRACE(testing::Message() << s.incI << ", " << s.incJ);
    for (ZelvikGrid2D::RenderingStyle style : kStyles) {
      GridScene scene(7.f);
      std::vector<float> values = plane(8, 8, 0.f);
      OivArrayToGrid2DAdaptor view(values.data(), 8, 8, s.incI, s.incJ, true);
      const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
      scene.node->setRenderingStyle(style);
      scene.node->setGridView(&view);
      renderLitPixels(scene.context, scene.root);
      pickCount(scene.context, scene.root, scene.centre());
      const SbBox3f box = boundingBox(scene.context, scene.root);
      if (s.incI == 0.f && !box.isEmpty()) {
        EXPECT_EQ(box.getMin()[0], 0.f);
        EXPECT_EQ(box.getMax()[0], 0.f);
      }
      primitiveCounts(scene.context, scene.root);
      bool readBack = false;
      writeScene(scene.root, &readBack);
      // Coin writes non-finite positions as text it cannot read back.
      if (std::isfinite(7.f * s.incI) && std::isfinite(7.f * s.incJ)) {
        EXPECT_TRUE(readBack);
      }
      EXPECT_TRUE(guard.unchanged());
    }
  }
}

// Copies share the views but own tiles, arrays and buffers: either node can go first.
TEST(GridCopies, copyAndAssignedNodeOutliveTheirSource)
{
  GridScene scene(7.f);
  std::vector<float> values = plane(8, 8, 0.f);
  OivArrayToGrid2DAdaptor view(values.data(), 8, 8, 1.f, 1.f, true);
  OivArrayToGrid2DAdaptor viewCopy(view);
  const SbColor green(0.f, 1.f, 0.f);
  view.setColorTable(1, &green, 0);
  viewCopy = view;
  const HostArrayGuard guard(values.data(), values.size() * sizeof(float));
  ZelvikGrid2D* source = new ZelvikGrid2D;
  source->ref();
  source->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  source->setGridView(&viewCopy);
  ZelvikGrid2D* copy = new ZelvikGrid2D(*source);
  ZelvikGrid2D* assigned = new ZelvikGrid2D;
  assigned->ref();
  *assigned = *source;
  source->unref();
  scene.root->replaceChild(scene.node, copy);
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 1000);
  EXPECT_GT(pickCount(scene.context, scene.root, scene.centre()), 0);
  scene.root->replaceChild(copy, assigned);
  assigned->unref();
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 1000);
  bool readBack = false;
  EXPECT_NE(writeScene(scene.root, &readBack).find("IndexedTriangleStripSet"), std::string::npos);
  EXPECT_TRUE(readBack);
  EXPECT_TRUE(guard.unchanged());
}

} // namespace
