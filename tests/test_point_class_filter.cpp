// A point set's class filter: the points of hidden classes are neither drawn nor picked, and
// the budget goes to the points shown.
#include "GLTestContext.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using zelvik_test::OffscreenContext;

const int kSize = 64;
const int kSide = 200;

class ClassFilter : public ::testing::Test {
protected:
  void SetUp() override
  {
    ctx.reset(new OffscreenContext(kSize, kSize));
    ASSERT_TRUE(ctx->valid());
    // A flat cloud over [0, 1]²: ground (class 2) on the left half, buildings (6) on the right.
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        xyz.insert(xyz.end(), {(i + 0.5f) / kSide, (j + 0.5f) / kSide, 0.f});
        classes.push_back(i < kSide / 2 ? 2 : 6);
      }
    view.reset(new OivArrayToPointSetAdaptor(xyz.data(), int(xyz.size() / 3)));
    root = new SoSeparator;
    root->ref();
    root->addChild(zelvik_test::makeTopDownCamera(0.f, 1.f, 0.f, 1.f));
    node = new ZelvikPointSet;
    node->setFrameStatisticsPrinted(false);
    node->setPointSizeAttenuation(1000.f, 2.f);
    node->setPointSetView(view.get());
    root->addChild(node);
  }
  void TearDown() override { root->unref(); }

  // Lit pixels of the left and the right half of the picture.
  void litHalves(int& left, int& right)
  {
    ctx->render(root);
    left = right = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        (x < kSize / 2 ? left : right) += ctx->pixel(x, y).r > 0;
  }

  // The class of the point a pick at pixel (x, y) finds, or -1.
  int pickedClass(int x, int y)
  {
    SoRayPickAction pick(ctx->viewport());
    pick.setPoint(SbVec2s(short(x), short(y)));
    pick.setRadius(3.f);
    pick.apply(root);
    const SoPickedPoint* picked = pick.getPickedPoint();
    if (picked == nullptr)
      return -1;
    const SoPointDetail* detail = static_cast<const SoPointDetail*>(picked->getDetail());
    return classes[size_t(detail->getCoordinateIndex())];
  }

  std::unique_ptr<OffscreenContext> ctx;
  std::vector<float> xyz;
  std::vector<uint8_t> classes;
  std::unique_ptr<OivArrayToPointSetAdaptor> view;
  SoSeparator* root = nullptr;
  ZelvikPointSet* node = nullptr;
};

TEST_F(ClassFilter, hiddenClassesAreNeitherDrawnNorPickedInAnyStyle)
{
  const uint32_t buildingsOnly[8] = {1u << 6, 0, 0, 0, 0, 0, 0, 0};
  node->setMaxPoint(kSide * kSide);
  node->setClassFilter(classes.data(), buildingsOnly);
  for (ZelvikPointSet::RenderingStyle style :
       {ZelvikPointSet::BUCKET_POINT_SET, ZelvikPointSet::FULL_POINT_SET}) {
    SCOPED_TRACE(int(style));
    node->setRenderingStyle(style);
    int left = 0, right = 0;
    litHalves(left, right);
    EXPECT_EQ(left, 0);
    EXPECT_GT(right, kSize * kSize / 2 - kSize);
    EXPECT_EQ(pickedClass(kSize / 4, kSize / 2), -1);
    EXPECT_EQ(pickedClass(3 * kSize / 4, kSize / 2), 6);
  }
  node->setClassFilter(nullptr, nullptr);
  int left = 0, right = 0;
  litHalves(left, right);
  EXPECT_GT(left, kSize * kSize / 2 - kSize);
  EXPECT_EQ(pickedClass(kSize / 4, kSize / 2), 2);
}

// The budget goes to the points shown: a budget of half the cloud draws every point of the
// half that is shown.
TEST_F(ClassFilter, theBudgetIsSharedAmongThePointsShown)
{
  node->setSubSampling(true);
  node->setMaxPoint(kSide * kSide / 2);
  ctx->render(root);
  EXPECT_TRUE(node->getFrameStatistics().budgetForced);
  const uint32_t groundOnly[8] = {1u << 2, 0, 0, 0, 0, 0, 0, 0};
  node->setClassFilter(classes.data(), groundOnly);
  ctx->render(root);
  const ZelvikPointSet::FrameStatistics& frame = node->getFrameStatistics();
  EXPECT_EQ(frame.pointsSelected, kSide * kSide / 2);
  EXPECT_EQ(frame.pointsKept, kSide * kSide / 2);
  EXPECT_FALSE(frame.budgetForced);
}

} // namespace
