// Point-set views: bounds of the array adaptor, copies and the 64-bit point index.

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Minima of x, y and z sit at 0 to 2 and maxima at 3 to 5, so axis a has its range in v[a] and v[a
// + 3].
struct Bounds {
  float v[6];
};

Bounds boundsOf(const OivPointSetView& view)
{
  Bounds b;
  view.getBounds(b.v[0], b.v[1], b.v[2], b.v[3], b.v[4], b.v[5]);
  return b;
}

struct BoundsCase {
  const char* name;
  std::vector<float> points;
  Bounds expected;
};

TEST(PointSetViewBounds, boundsPerAxisInMinimaThenMaximaOrder)
{
  // NaN is dropped coordinate by coordinate, not point by point: with {nan, 1, 1} first, x takes
  // its range 2 to 4 from the later points, while the two 1s still set the minima of y and z. An
  // axis without a number gives 0 to 0, as an empty set does.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BoundsCase cases[] = {
    {"three points", {1, 5, 2, -3, 0, 9, 4, -1, 2}, {{-3, -1, 2, 4, 5, 9}}},
    {"one point gives min of one axis and max of another",
     {0, 10, 0, 10, 0, 0, 5, 5, 5}, {{0, 0, 0, 10, 10, 5}}},
    {"all points equal", {2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4}, {{2, 3, 4, 2, 3, 4}}},
    {"undefined point moves bounds", {-100, 0, 0, 1, 1, 1, 2, 2, 2}, {{-100, 0, 0, 2, 2, 2}}},
    {"two points", {1, 2, 3, -1, 5, 0}, {{-1, 2, 0, 1, 5, 3}}},
    {"one point", {7, 8, 9}, {{7, 8, 9, 7, 8, 9}}},
    {"no point", {}, {{0, 0, 0, 0, 0, 0}}},
    {"NaN in first point is ignored", {nan, 1, 1, 2, nan, 3, 4, 5, 6}, {{2, 1, 1, 4, 5, 6}}},
    {"axis of NaN only reports zero", {nan, 1, 1, nan, 2, 2, nan, 3, 3}, {{0, 1, 1, 0, 3, 3}}},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values = c.points;
    OivArrayToPointSetAdaptor view(values.data(), int(values.size() / 3));
    EXPECT_EQ(view.getNum(), int(values.size() / 3));
    const Bounds b = boundsOf(view);
    for (int a = 0; a < 6; ++a)
      EXPECT_EQ(b.v[a], c.expected.v[a]) << "bound " << a;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(view.getMinValue()[a], c.expected.v[a]);
      EXPECT_EQ(view.getMaxValue()[a], c.expected.v[a + 3]);
    }
  }
}

TEST(PointSetViewBounds, changingHostArrayChangesPointsButNotBounds)
{
  std::vector<float> values = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  OivArrayToPointSetAdaptor view(values.data(), 3);
  // Index 3 is the x of point 1. Points are read from the host's array at each call, but the
  // bounds stay as computed before the change, so the largest x is still 2, from point 2.
  values[3] = 50.0f;
  EXPECT_EQ(view.getPoint(1)[0], 50.0f);
  EXPECT_EQ(boundsOf(view).v[3], 2.0f);
}

TEST(PointSetViewCopies, copyAndAssignmentShareTheHostArrayAndBounds)
{
  std::vector<float> values = {1, 5, 2, -3, 0, 9, 4, -1, 2};
  OivArrayToPointSetAdaptor source(values.data(), 3);
  OivArrayToPointSetAdaptor copy(source);
  std::vector<float> other = {0, 0, 0};
  // Starts on another array with one point, so the assignment has to replace pointer, count and
  // bounds together.
  OivArrayToPointSetAdaptor assigned(other.data(), 1);
  assigned = source;
  for (const OivArrayToPointSetAdaptor* view : {&copy, &assigned}) {
    EXPECT_EQ(view->getNum(), 3);
    // getPoint returns an address, so equality here shows one shared array, not merely equal
    // values.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(view->getPoint(i), source.getPoint(i));
    const Bounds b = boundsOf(*view);
    const Bounds s = boundsOf(source);
    for (int a = 0; a < 6; ++a)
      EXPECT_EQ(b.v[a], s.v[a]);
  }
  EXPECT_EQ(copy.getValues(), values.data());
}

TEST(PointSetViewIndex, pointIndexAboveOneThirdOfIntRangeDoesNotWrap)
{
  // Only addresses are compared: no point beyond the first is read.
  std::vector<float> values = {0, 0, 0};
  OivArrayToPointSetAdaptor view(values.data(), 1);
  // At three floats a point this is float 6,000,000,000, past the 2,147,483,647 an int holds; a
  // 32-bit product would overflow from point 715,827,883 on. The expected distance is
  // 24,000,000,000 bytes.
  const int index = 2000000000;
  const uintptr_t base = reinterpret_cast<uintptr_t>(values.data());
  const uintptr_t at = reinterpret_cast<uintptr_t>(view.getPoint(index));
  EXPECT_EQ(at - base, uint64_t(index) * 3u * sizeof(float));
}

} // namespace
