// Degraded behaviour speaks once: each kind posts one toolkit warning per node, the first
// time it happens, and not again on later frames; a render that lacks nothing posts none.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"
#include "WarningCapture.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include <Inventor/errors/SoDebugError.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace zelvik_test;

using Warnings = WarningCapture;

// An adaptor that can be told to answer that it cannot be read now.
class FailingView : public OivArrayToGrid2DAdaptor {
public:
  FailingView(float* values, int numI, int numJ)
    : OivArrayToGrid2DAdaptor(values, numI, numJ, 1.f, 1.f, true)
  {
  }
  bool resetGridReference() override
  {
    // While the flag is false the base class is not asked at all, and the node gets the same
    // answer as from a view whose reset failed.
    return readable && OivArrayToGrid2DAdaptor::resetGridReference();
  }
  bool readable = true;
};

// A 32 x 32 grid with unit steps, which fills the camera's 0 to 31 range. Member order matters:
// geometry points into values, so values is built first and destroyed last of the two.
struct Scene {
  explicit Scene(ZelvikGrid2D::RenderingStyle style = ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET)
    : context(64, 64)
    , values(size_t(32) * 32, 1.f)
    , geometry(values.data(), 32, 32)
    , grid(new TestGrid)
  {
    // The scene keeps its own reference to the grid beside the one its parent holds, so tests can
    // use the pointer freely.
    grid->ref();
    grid->setRenderingStyle(style);
    grid->setGridView(&geometry);
    root = makeGridScene(makeTopDownCamera(0.f, 31.f, 0.f, 31.f), grid);
  }
  ~Scene()
  {
    // This matches no ref() here: it relies on makeGridScene() returning a root that is already
    // referenced. Both nodes are released before the members, so the view and its values outlive
    // them.
    root->unref();
    grid->unref();
  }
  void renderFrames(int count)
  {
    for (int k = 0; k < count; ++k)
      context.render(root);
  }

  OffscreenContext context;
  std::vector<float> values;
  FailingView geometry;
  TestGrid* grid;
  SoSeparator* root;
};

// The control for the other tests: lit pixels prove that the frames did draw, so the silence is
// not that of an empty render.
TEST(DegradedWarnings, aRenderThatLacksNothingPostsNone)
{
  Scene scene;
  Warnings warnings;
  scene.renderFrames(2);
  EXPECT_GT(scene.context.countPixelsNot(), 0);
  EXPECT_TRUE(warnings.messages.empty());
}

TEST(DegradedWarnings, propertyViewOfOtherDimensionsIsDroppedWithOneWarningPerNode)
{
  Scene scene;
  Warnings warnings;
  std::vector<float> property(size_t(32) * 32, 2.f);
  FailingView propertyView(property.data(), 32, 32);
  std::vector<float> wider(size_t(40) * 32, 1.f);
  FailingView widerView(wider.data(), 40, 32);
  for (int k = 0; k < 2; ++k) {
    // Going back to 32 x 32 lets the property view fit again, so the second round drops it a
    // second time. The count of 1 below thus shows one warning per node, not one per drop.
    scene.grid->setGridView(&scene.geometry);
    scene.grid->setPropertyGridView(&propertyView);
    scene.grid->setGridView(&widerView);
    EXPECT_EQ(scene.grid->getPropertyGridView(), nullptr);
    scene.renderFrames(2);
  }
  EXPECT_EQ(warnings.count("property view was sized for another grid"), 1);

  // Another node tells its own host once too.
  TestGrid* other = new TestGrid;
  other->ref();
  other->setGridView(&scene.geometry);
  other->setPropertyGridView(&propertyView);
  // No frame is rendered for this node, so its warning comes from attaching the wider view.
  other->setGridView(&widerView);
  other->unref();
  EXPECT_EQ(warnings.count("property view was sized for another grid"), 2);
  EXPECT_EQ(warnings.messages.size(), 2u);
}

TEST(DegradedWarnings, propertyViewOrGridViewOfOtherDimensionsIsNotReadWithOneWarning)
{
  Scene scene;
  Warnings warnings;
  std::vector<float> property(size_t(16) * 16, 2.f);
  FailingView propertyView(property.data(), 16, 16);
  scene.grid->setPropertyGridView(&propertyView);
  scene.renderFrames(3);
  // Unlike a change of grid view, which drops a property view that no longer fits, attaching a 16
  // x 16 one to a 32 x 32 grid keeps it and draws without it.
  EXPECT_EQ(scene.grid->getPropertyGridView(), &propertyView) << "kept, for when it fits again";
  EXPECT_GT(scene.context.countPixelsNot(), 0);
  EXPECT_EQ(warnings.count("property view has other dimensions"), 1);

  // The host gives its grid view other dimensions and does not attach it again.
  scene.geometry.reset(16, 16);
  // Resetting the view does not go through the node, so touch() marks it as changed before the
  // next frames.
  scene.grid->touch();
  scene.renderFrames(3);
  EXPECT_EQ(scene.context.countPixelsNot(), 0);
  EXPECT_EQ(warnings.count("grid view has other dimensions"), 1);
  // Six frames in two degraded states give two messages, one for each kind.
  EXPECT_EQ(warnings.messages.size(), 2u);
}

// Degraded cases met on every frame: three frames, one warning.
struct FrameCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters and digits.
  const char* name;
  // Degrades the scene before the frames.
  void (*degrade)(Scene& scene, FailingView& spare);
  // Text the one posted warning must contain.
  const char* message;
  // Whether the degraded scene should still light any pixel.
  bool draws;
};

// Found by GoogleTest through the parameter's namespace; without it a failure would print the
// struct's raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os)
{
  *os << c.name;
}

class DegradedFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DegradedFrames, warnOnceOverFrames)
{
  const FrameCase& c = GetParam();
  Scene scene;
  std::vector<float> spareValues(size_t(32) * 32, 2.f);
  FailingView spare(spareValues.data(), 32, 32);
  Warnings warnings;
  // Degrading after the capture has started counts a warning posted while attaching as well as one
  // posted by a frame.
  c.degrade(scene, spare);
  scene.renderFrames(3);
  EXPECT_EQ(scene.context.countPixelsNot() > 0, c.draws);
  EXPECT_EQ(warnings.count(c.message), 1);
  EXPECT_EQ(warnings.messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
  Grid, DegradedFrames,
  ::testing::Values(
    FrameCase{"unreadableGridViewDrawsNothing",
              [](Scene& scene, FailingView&) { scene.geometry.readable = false; },
              "grid view cannot be read", false},
    FrameCase{"unreadablePropertyViewIsDropped",
              [](Scene& scene, FailingView& spare) {
                // Made unreadable before it is attached, so the node does not get to read it even
                // once.
                spare.readable = false;
                scene.grid->setPropertyGridView(&spare);
              },
              "property view cannot be read", true}),
  [](const ::testing::TestParamInfo<FrameCase>& caseInfo) { return caseInfo.param.name; });

} // namespace
