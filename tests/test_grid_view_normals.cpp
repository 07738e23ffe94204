#include "GLTestContext.h"
#include "GridScenes.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivCartesianGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/errors/SoDebugError.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

// The cache-allocation test asks for far more memory than exists; under ASan that must come
// back as a null pointer, as it does without it.
extern "C" const char* __asan_default_options()
{
  return "allocator_may_return_null=1";
}

namespace {

const float kHalfRoot = std::sqrt(0.5f);

// Adaptor with the normal computation reachable from the tests.
class NormalsProbe : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  using OivGrid2DView::computeNormal;
};

// Adaptor whose data cannot be read now.
class UnreachableProbe : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  bool resetGridReference() override { return false; }
};

// A view so large that no cache fits in memory; it never reads a value.
class HugeView : public OivCartesianGrid2DView {
public:
  explicit HugeView(int num) : OivCartesianGrid2DView(num, num, 1.f, 1.f) {}
  bool isValidAt(int, int) override { return true; }
  bool isCellValidAt(int, int) override { return true; }
  bool getValue(int, int, float& value) override
  {
    value = 0.f;
    return true;
  }
  void getVertex2(int i, int j, float& x, float& y) override
  {
    x = float(i);
    y = float(j);
  }
  bool getLimit2(int, int, int, int, float&, float&, float&, float&) override { return false; }
};

// numI x numJ values z(x, y) at the positions i * incI, j * incJ.
std::vector<float> sampled(int numI, int numJ, float incI, float incJ,
                           const std::function<float(float, float)>& z)
{
  std::vector<float> values(size_t(numI) * size_t(numJ));
  for (int j = 0; j < numJ; ++j)
    for (int i = 0; i < numI; ++i)
      values[size_t(i) + size_t(j) * size_t(numI)] = z(float(i) * incI, float(j) * incJ);
  return values;
}

struct Normal {
  float x, y, z;
};

Normal computed(NormalsProbe& view, int i, int j, int step)
{
  Normal n{-7.f, -7.f, -7.f};
  EXPECT_TRUE(view.computeNormal(i, j, n.x, n.y, n.z, step));
  return n;
}

Normal served(OivGrid2DView& view, int i, int j, int step)
{
  Normal n{-7.f, -7.f, -7.f};
  view.getNormal(i, j, n.x, n.y, n.z, step);
  return n;
}

::testing::AssertionResult near(const Normal& n, float x, float y, float z)
{
  const float tolerance = 1e-5f;
  if (std::fabs(n.x - x) <= tolerance && std::fabs(n.y - y) <= tolerance &&
      std::fabs(n.z - z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << n.x << ", " << n.y << ", " << n.z << ") instead of (" << x << ", " << y
         << ", " << z << ")";
}

// ---- the computation

TEST(GridViewNormals, surfacesAndSpacings)
{
  struct Case {
    const char* name;
    float incI, incJ;
    bool plane; // z = x, else flat
    bool interiorOnly;
    Normal expected;
  };
  const Case cases[] = {
    {"flatUnitSpacing", 1.f, 1.f, false, false, {0.f, 0.f, 1.f}},
    {"planeUnitSpacing", 1.f, 1.f, true, true, {-kHalfRoot, 0.f, kHalfRoot}},
    {"planeSpacing0.2", 0.2f, 0.2f, true, true, {-kHalfRoot, 0.f, kHalfRoot}},
    // The four cross products sum to a squared length of about 0.0066: below the tolerance.
    {"planeSpacing0.12", 0.12f, 0.12f, true, true, {0.f, 0.f, 1.f}},
    // Every neighbour lies within 0.1 of the centre and is ignored.
    {"planeSpacing0.05", 0.05f, 0.05f, true, false, {0.f, 0.f, 1.f}},
    {"flatNegativeSpacingJ", 1.f, -1.f, false, false, {0.f, 0.f, -1.f}},
    {"flatNegativeSpacingI", -1.f, 1.f, false, false, {0.f, 0.f, -1.f}},
  };
  const int num = 6;
  for (const Case& c : cases) {
    std::vector<float> values =
      sampled(num, num, c.incI, c.incJ, [&](float x, float) { return c.plane ? x : 2.5f; });
    NormalsProbe view(values.data(), num, num, c.incI, c.incJ, false);
    const int first = c.interiorOnly ? 1 : 0;
    const int last = c.interiorOnly ? num - 2 : num - 1;
    for (int j = first; j <= last; ++j)
      for (int i = first; i <= last; ++i)
        EXPECT_TRUE(near(computed(view, i, j, 1), c.expected.x, c.expected.y, c.expected.z))
          << c.name << " at " << i << ", " << j;
  }
}

TEST(GridViewNormals, missingNeighbours)
{
  const float A = FLT_MAX;
  // 3 x 3 around the centre (1, 1) of a plane z = x; A marks absent points.
  struct Case {
    const char* name;
    float values[9];
    Normal expected;
  };
  const Case cases[] = {
    {"onlyLeftAndRight", {A, A, A, 0.f, 1.f, 2.f, A, A, A}, {0.f, 0.f, 1.f}},
    {"onlyDownAndUp", {A, 1.f, A, A, 1.f, A, A, 1.f, A}, {0.f, 0.f, 1.f}},
    {"allFourAbsent", {0.f, A, 2.f, A, 1.f, A, 0.f, A, 2.f}, {0.f, 0.f, 1.f}},
    // Left and down remain: one pair, the plane's normal.
    {"onlyLeftAndDown", {A, 1.f, A, 0.f, 1.f, A, A, A, A}, {-kHalfRoot, 0.f, kHalfRoot}},
    {"nanNeighboursSkipped", {A, NAN, A, 0.f, 1.f, NAN, A, 1.f, A}, {-kHalfRoot, 0.f, kHalfRoot}},
  };
  for (const Case& c : cases) {
    std::vector<float> values(c.values, c.values + 9);
    NormalsProbe view(values.data(), 3, 3, 1.f, 1.f, false);
    EXPECT_TRUE(near(computed(view, 1, 1, 1), c.expected.x, c.expected.y, c.expected.z))
      << c.name;
  }
}

TEST(GridViewNormals, absentCentreLeavesOutputsAsTheyWere)
{
  std::vector<float> values(9, 0.f);
  values[4] = FLT_MAX;
  NormalsProbe view(values.data(), 3, 3, 1.f, 1.f, false);
  EXPECT_TRUE(near(computed(view, 1, 1, 1), -7.f, -7.f, -7.f));
  EXPECT_TRUE(near(served(view, 1, 1, 1), -7.f, -7.f, -7.f));
}

TEST(GridViewNormals, stepTwoOneLineFromTheEdgeSkipsTheNeighbourBeyond)
{
  // Flat inside, with walls of 100 on columns 0 and 4: the index of a neighbour beyond the
  // left or right edge lands on a wall point of the row before or after.
  std::vector<float> walls = sampled(5, 5, 1.f, 1.f, [](float x, float) {
    return (x == 0.f || x == 4.f) ? 100.f : 0.f;
  });
  NormalsProbe walled(walls.data(), 5, 5, 1.f, 1.f, false);
  EXPECT_TRUE(near(computed(walled, 1, 2, 2), 0.f, 0.f, 1.f));
  EXPECT_TRUE(near(computed(walled, 3, 2, 2), 0.f, 0.f, 1.f));

  // On a plane the three remaining neighbours still give its normal, at every edge.
  std::vector<float> plane = sampled(5, 5, 1.f, 1.f, [](float x, float) { return x; });
  NormalsProbe view(plane.data(), 5, 5, 1.f, 1.f, false);
  const int points[4][2] = {{1, 2}, {3, 2}, {2, 1}, {2, 3}};
  for (const auto& p : points)
    EXPECT_TRUE(near(computed(view, p[0], p[1], 2), -kHalfRoot, 0.f, kHalfRoot))
      << p[0] << ", " << p[1];
}

TEST(GridViewNormals, crossProductsSumUnnormalised)
{
  // Centre (1, 1) at height 0 with only its left neighbour raised by 1:
  // left = (-1, 0, 1), down = (0, -1, 0), right = (1, 0, 0), up = (0, 1, 0), and the sum
  // (1, 0, 1) + (0, 0, 1) + (0, 0, 1) + (1, 0, 1) = (2, 0, 4), the tilted pairs weighing more.
  std::vector<float> values = {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f};
  NormalsProbe view(values.data(), 3, 3, 1.f, 1.f, false);
  const float length = std::sqrt(20.f);
  EXPECT_TRUE(near(computed(view, 1, 1, 1), 2.f / length, 0.f, 4.f / length));
}

// ---- the cache

TEST(GridViewNormals, cacheStates)
{
  std::vector<float> values = sampled(4, 3, 1.f, 1.f, [](float x, float) { return x; });
  OivArrayToGrid2DAdaptor view(values.data(), 4, 3, 1.f, 1.f, false);
  // Computing.
  EXPECT_FALSE(view.getNormalsCaching());
  EXPECT_TRUE(view.areNormalsUpdated());
  view.generateDefaultNormals();
  EXPECT_TRUE(view.areNormalsUpdated());

  // Caching, empty: switching on allocates nothing.
  view.setNormalsCaching(true);
  EXPECT_TRUE(view.getNormalsCaching());
  EXPECT_FALSE(view.areNormalsUpdated());
  view.setNormalsCaching(true);
  EXPECT_FALSE(view.areNormalsUpdated());

  // Caching, filled, by any range.
  view.updateNormals(1, 2, 1, 2);
  EXPECT_TRUE(view.areNormalsUpdated());
  view.reset(4, 3);
  EXPECT_TRUE(view.getNormalsCaching());
  EXPECT_FALSE(view.areNormalsUpdated());
  view.generateDefaultNormals();
  EXPECT_TRUE(view.areNormalsUpdated());

  // Back to computing: the cache is released.
  view.setNormalsCaching(false);
  EXPECT_FALSE(view.getNormalsCaching());
  EXPECT_TRUE(view.areNormalsUpdated());
  view.setNormalsCaching(true);
  EXPECT_FALSE(view.areNormalsUpdated());
}

TEST(GridViewNormals, unreachableDataFillsNoCache)
{
  std::vector<float> values(9, 0.f);
  UnreachableProbe view(values.data(), 3, 3, 1.f, 1.f, true);
  view.generateDefaultNormals();
  view.updateNormals(0, 3, 0, 3);
  EXPECT_TRUE(view.getNormalsCaching());
  EXPECT_FALSE(view.areNormalsUpdated());
}

TEST(GridViewNormals, cachedNormalIsTheStepOneNormalForAnyStep)
{
  // A cubic along x: the normal at a point depends on how far apart its neighbours are taken.
  std::vector<float> values =
    sampled(9, 9, 1.f, 1.f, [](float x, float y) { return 0.02f * x * x * x + 0.1f * y * y; });
  NormalsProbe view(values.data(), 9, 9, 1.f, 1.f, true);
  std::vector<Normal> stepOne;
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i)
      stepOne.push_back(computed(view, i, j, 1));
  const Normal stepFour = computed(view, 4, 4, 4);
  ASSERT_FALSE(near(stepFour, stepOne[4 + 4 * 9].x, stepOne[4 + 4 * 9].y, stepOne[4 + 4 * 9].z));

  view.generateDefaultNormals();
  // Values changed behind the cache are not seen until the host updates the range.
  for (float& v : values)
    v = -v;
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) {
      const Normal& n = stepOne[size_t(i + j * 9)];
      for (int step : {1, 2, 4})
        EXPECT_TRUE(near(served(view, i, j, step), n.x, n.y, n.z)) << i << ", " << j;
    }

  view.updateNormals(0, 9, 4, 5);
  const Normal flipped = computed(view, 6, 4, 1);
  EXPECT_TRUE(near(served(view, 6, 4, 4), flipped.x, flipped.y, flipped.z));
  EXPECT_TRUE(near(served(view, 6, 5, 4), stepOne[6 + 5 * 9].x, stepOne[6 + 5 * 9].y,
                   stepOne[6 + 5 * 9].z));
}

TEST(GridViewNormals, computingViewFollowsTheDataAndTheStep)
{
  std::vector<float> values =
    sampled(9, 9, 1.f, 1.f, [](float x, float y) { return 0.02f * x * x * x + 0.1f * y * y; });
  NormalsProbe view(values.data(), 9, 9, 1.f, 1.f, false);
  view.generateDefaultNormals();
  const Normal stepFour = computed(view, 4, 4, 4);
  EXPECT_TRUE(near(served(view, 4, 4, 4), stepFour.x, stepFour.y, stepFour.z));
  for (float& v : values)
    v = -v;
  const Normal flipped = computed(view, 6, 5, 1);
  EXPECT_TRUE(near(served(view, 6, 5, 1), flipped.x, flipped.y, flipped.z));
}

TEST(GridViewNormals, cachingWithoutCacheComputesInstead)
{
  std::vector<float> values = sampled(5, 5, 1.f, 1.f, [](float x, float) { return x; });
  OivArrayToGrid2DAdaptor view(values.data(), 5, 5, 1.f, 1.f, true);
  ASSERT_FALSE(view.areNormalsUpdated());
  EXPECT_TRUE(near(served(view, 2, 2, 2), -kHalfRoot, 0.f, kHalfRoot));
}

TEST(GridViewNormals, partialFirstUpdateFillsOnlyItsRange)
{
  std::vector<float> values = sampled(6, 4, 1.f, 1.f, [](float x, float) { return x; });
  OivArrayToGrid2DAdaptor view(values.data(), 6, 4, 1.f, 1.f, true);
  // Clamped to the grid: rows 0 and 1, columns 0 to 2.
  view.updateNormals(-3, 3, -1, 2);
  ASSERT_TRUE(view.areNormalsUpdated());
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) {
      const bool filled = i < 3 && j < 2;
      // Entries not yet computed hold the fallback normal.
      EXPECT_TRUE(near(served(view, i, j, 1), filled ? -kHalfRoot : 0.f, 0.f,
                       filled ? kHalfRoot : 1.f))
        << i << ", " << j;
    }
}

TEST(GridViewNormals, cacheThatCannotBeAllocatedSwitchesCachingOff)
{
  // 2^60 points fail in the allocator; (2^31 - 1)^2 exceed what an array-new may ask for.
  for (int num : {1 << 30, INT32_MAX}) {
    HugeView view(num);
    ASSERT_TRUE(view.getNormalsCaching());
    view.updateNormals(0, 1, 0, 1);
    EXPECT_FALSE(view.getNormalsCaching()) << num;
    EXPECT_TRUE(view.areNormalsUpdated()) << num;
    // It stays off, and normals are computed.
    view.generateDefaultNormals();
    EXPECT_FALSE(view.getNormalsCaching()) << num;
    EXPECT_TRUE(near(served(view, 5, 5, 1), 0.f, 0.f, 1.f)) << num;
  }
}

TEST(GridViewNormals, copyStartsWithoutCacheAndBuildsItsOwn)
{
  std::vector<float> values = sampled(5, 5, 1.f, 1.f, [](float x, float) { return x; });
  OivArrayToGrid2DAdaptor source(values.data(), 5, 5, 1.f, 1.f, true);
  source.generateDefaultNormals();
  OivArrayToGrid2DAdaptor copy(source);
  EXPECT_TRUE(copy.getNormalsCaching());
  EXPECT_FALSE(copy.areNormalsUpdated());
  copy.generateDefaultNormals();
  source.setNormalsCaching(false);
  EXPECT_TRUE(near(served(copy, 2, 2, 1), -kHalfRoot, 0.f, kHalfRoot));
}

} // namespace

namespace {

// Counts the toolkit's warnings that come from the normals cache while it lives, and sets a
// host limit on the cache (negative: none) that it removes again.
class CacheLimitScope {
public:
  explicit CacheLimitScope(int64_t bytes)
    : m_callback(SoDebugError::getHandlerCallback()), m_data(SoDebugError::getHandlerData())
  {
    SoDebugError::setHandlerCallback(&CacheLimitScope::count, this);
    OivGrid2DView::setNormalsCacheLimit(bytes);
  }
  ~CacheLimitScope()
  {
    OivGrid2DView::setNormalsCacheLimit(-1);
    SoDebugError::setHandlerCallback(m_callback, m_data);
  }
  int warnings = 0;

private:
  static void count(const SoError* error, void* data)
  {
    const std::string text = error->getDebugString().getString();
    if (text.find("normals cache") != std::string::npos)
      ++static_cast<CacheLimitScope*>(data)->warnings;
  }
  SoErrorCB* m_callback;
  void* m_data;
};

int64_t quarterOfPhysicalMemory()
{
  return int64_t(sysconf(_SC_PHYS_PAGES)) * int64_t(sysconf(_SC_PAGESIZE)) / 4;
}

} // namespace

TEST(NormalsCacheLimit, isTheHostsLimitOrAQuarterOfPhysicalMemoryWhicheverIsLower)
{
  CacheLimitScope scope(-1);
  EXPECT_EQ(OivGrid2DView::getNormalsCacheLimit(), quarterOfPhysicalMemory());
  OivGrid2DView::setNormalsCacheLimit(INT64_MAX);
  EXPECT_EQ(OivGrid2DView::getNormalsCacheLimit(), quarterOfPhysicalMemory());
  OivGrid2DView::setNormalsCacheLimit(4800);
  EXPECT_EQ(OivGrid2DView::getNormalsCacheLimit(), 4800);
  OivGrid2DView::setNormalsCacheLimit(0);
  EXPECT_EQ(OivGrid2DView::getNormalsCacheLimit(), 0);
}

TEST(NormalsCacheLimit, cacheOverTheLimitIsNotBuiltAndNormalsAreComputedWithOneWarning)
{
  std::vector<float> values =
    sampled(20, 20, 1.f, 1.f, [](float x, float y) { return 0.02f * x * x * x + 0.1f * y * y; });
  // 20 x 20 points take 4800 bytes of cache.
  CacheLimitScope scope(4799);
  NormalsProbe view(values.data(), 20, 20, 1.f, 1.f, true);
  view.generateDefaultNormals();
  EXPECT_FALSE(view.getNormalsCaching());
  EXPECT_TRUE(view.areNormalsUpdated());
  EXPECT_EQ(scope.warnings, 1);
  for (int step : {1, 3}) {
    const Normal expected = computed(view, 7, 9, step);
    EXPECT_TRUE(near(served(view, 7, 9, step), expected.x, expected.y, expected.z));
  }

  // Asked again, the view refuses again without a second warning.
  view.setNormalsCaching(true);
  view.updateNormals(0, 5, 0, 5);
  EXPECT_FALSE(view.getNormalsCaching());
  EXPECT_EQ(scope.warnings, 1);

  // Another view warns for itself; a cache exactly at the limit is built.
  NormalsProbe other(values.data(), 20, 20, 1.f, 1.f, true);
  other.generateDefaultNormals();
  EXPECT_EQ(scope.warnings, 2);
  OivGrid2DView::setNormalsCacheLimit(4800);
  NormalsProbe fits(values.data(), 20, 20, 1.f, 1.f, true);
  fits.generateDefaultNormals();
  EXPECT_TRUE(fits.getNormalsCaching());
  EXPECT_TRUE(fits.areNormalsUpdated());
  EXPECT_EQ(scope.warnings, 2);
}

TEST(NormalsCacheLimit, latticeViewOf70000SquaredPointsBuildsNoCache)
{
  // Three arrays of 19.6 GB: more than a quarter of this machine's memory, with no host limit.
  const int64_t bytes = int64_t(70000) * 70000 * 12;
  if (bytes <= quarterOfPhysicalMemory())
    GTEST_SKIP() << "a machine with more than 235 GB of memory";
  CacheLimitScope scope(-1);
  HugeView view(70000);
  ASSERT_TRUE(view.getNormalsCaching());
  view.generateDefaultNormals();
  EXPECT_FALSE(view.getNormalsCaching());
  EXPECT_EQ(scope.warnings, 1);
  EXPECT_TRUE(near(served(view, 5, 5, 1), 0.f, 0.f, 1.f));
}

TEST(NormalsCacheLimit, surfaceWithARefusedCacheDrawsTheSamePicture)
{
  using namespace zelvik_test;
  OffscreenContext context(128, 128);
  auto hill = [](int i, int j) {
    const float x = float(i) - 24.f, y = float(j) - 24.f;
    return 12.f * std::exp(-(x * x + y * y) / 200.f);
  };
  std::vector<Rgba> pictures[2];
  for (int refused = 0; refused < 2; ++refused) {
    CacheLimitScope scope(refused ? 0 : -1);
    GeneratedGrid grid(49, 49, hill);
    ZelvikGrid2D* node = new ZelvikGrid2D;
    node->setGridView(grid.view());
    node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 48.f, 0.f, 48.f), node);
    context.render(root);
    EXPECT_EQ(grid.view()->getNormalsCaching(), !refused);
    EXPECT_EQ(scope.warnings, refused);
    for (int y = 0; y < context.height(); ++y)
      for (int x = 0; x < context.width(); ++x)
        pictures[refused].push_back(context.pixel(x, y));
    root->unref();
  }
  EXPECT_GT(context.countPixelsNot(), 8000);
  EXPECT_TRUE(pictures[0] == pictures[1]);
}
