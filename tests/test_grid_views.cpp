/*
 * Checks grid views against small arrays with known answers: absent values, range scans, colours
 * and texture coordinates, copying, extents, drawable cells and linear indexing. The tests mostly
 * wrap a local vector in the array adaptor, call the view and compare both its answers and the
 * state it keeps, such as its value range. Small subclasses replace single answers to show which
 * virtual method the base code goes through. Views read the vector through a pointer, so it has to
 * outlive them and must not be reallocated. The absent value is shared by all views in the
 * process, and the fixture restores it after each test.
 */
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivCartesianGrid2DView.h>
#include <ZelvikNodes/OivGrid2DView.h>

#include <Inventor/SoDB.h>

#include "GridScenes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Puts the process-wide absent value back, so that no test leaks its choice.
class AbsentValueGuard {
public:
  AbsentValueGuard() : m_saved(OivGrid2DView::m_AbsentValue) {}
  ~AbsentValueGuard() { OivGrid2DView::setAbsentValue(m_saved); }

private:
  float m_saved;
};

// Cartesian view over a vector, values at i + j * numI; the subclass a host would write.
class VectorCartesianView : public OivCartesianGrid2DView {
public:
  // Only the vector's data pointer is kept. The base constructor receives dimensions and spacing
  // alone, so no value is read here.
  VectorCartesianView(std::vector<float>& values, int numI, int numJ, float incI, float incJ)
    : OivCartesianGrid2DView(numI, numJ, incI, incJ), m_data(values.data())
  {
  }
  bool isValidAt(int i, int j) override { return isValid(m_data[getIndex(i, j)]); }
  bool isCellValidAt(int, int) override { return true; }
  // The value is written even when it is absent; the result tells the caller whether to use it.
  bool getValue(int i, int j, float& value) override
  {
    value = m_data[getIndex(i, j)];
    return isValid(value);
  }
  void getVertex2(int i, int j, float& x, float& y) override
  {
    x = float(i) * m_incI;
    y = float(j) * m_incJ;
  }
  bool getLimit2(int, int, int, int, float&, float&, float&, float&) override { return false; }

private:
  float* m_data;
};

// A view whose data cannot be read now.
class UnreachableAdaptor : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  // While the adaptor's constructor runs, virtual calls do not reach this override, so it takes
  // effect only once the view is complete.
  bool resetGridReference() override { return false; }
};

// Reports the block of undrawable cells between a fifth and a third of the grid, crossed by
// drawable cells on every tenth i and every thirtieth j.
class BlockedCellsAdaptor : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  // Integer division sets the block's inclusive bounds: with 100 points it runs from 20 to 33
  // along both directions. Cell (25, 25) is then undrawable, while (30, 25) lies on a tenth i and
  // (25, 30) on a thirtieth j, and both stay drawable.
  bool isCellValidAt(int i, int j) override
  {
    const bool inI = m_numI / 5 <= i && i <= m_numI / 3;
    const bool inJ = m_numJ / 5 <= j && j <= m_numJ / 3;
    return !(inI && inJ && i % 10 != 0 && j % 30 != 0);
  }
};

// Exposes the linear index without any data behind the view.
class IndexProbe : public OivCartesianGrid2DView {
public:
  // Nothing is allocated for the points, so a test can ask for billions of them.
  IndexProbe(int numI, int numJ) : OivCartesianGrid2DView(numI, numJ, 1.f, 1.f) {}
  using OivGrid2DView::getIndex;
  bool isValidAt(int, int) override { return false; }
  bool isCellValidAt(int, int) override { return false; }
  bool getValue(int, int, float&) override { return false; }
  void getVertex2(int, int, float&, float&) override {}
  bool getLimit2(int, int, int, int, float&, float&, float&, float&) override { return false; }
};

// The 3 x 2 grid with values 1 to 6, incI 2 and incJ 3.
std::vector<float> threeByTwo()
{
  // The value at (i, j) is 1 + i + 3 * j, so point (2, 1) holds 6 and lies at x = 4, y = 3.
  return {1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
}

struct Rgb {
  float r, g, b;
};

// Starts from -1, which is in none of the tables, so a lookup that writes nothing cannot pass for
// a colour.
Rgb colorAt(OivGrid2DView& view, int i, int j)
{
  Rgb c{-1.f, -1.f, -1.f};
  view.getColor(i, j, c.r, c.g, c.b);
  return c;
}

void expectColor(const Rgb& actual, const SbColor& expected, const char* name)
{
  EXPECT_FLOAT_EQ(actual.r, expected[0]) << name;
  EXPECT_FLOAT_EQ(actual.g, expected[1]) << name;
  EXPECT_FLOAT_EQ(actual.b, expected[2]) << name;
}

class GridViews : public ::testing::Test {
protected:
  // Open Inventor has to be initialised before its classes are used; once for the whole suite is
  // enough.
  static void SetUpTestSuite() { SoDB::init(); }
  // A member of the fixture, so it is built anew for each test and restores the value even when a
  // fatal assertion ends the test early.
  AbsentValueGuard m_absentGuard;
};

// ---- absent values

TEST_F(GridViews, initialAbsentValueIsLargestFiniteFloatAndNaN)
{
  struct Case {
    float value;
    bool valid;
  };
  // Only the exact absent value and NaN are rejected. Infinities and -FLT_MAX are ordinary values
  // to isValid(), so code that does arithmetic on valid values can still meet them.
  const Case cases[] = {
    {FLT_MAX, false}, {kNaN, false}, {-FLT_MAX, true}, {kInf, true}, {-kInf, true}, {0.f, true},
  };
  uint32_t bits;
  // Comparing the bits pins the exact float, without going through a comparison of floating-point
  // values.
  std::memcpy(&bits, &OivGrid2DView::m_AbsentValue, sizeof bits);
  EXPECT_EQ(bits, 0x7F7FFFFFu);
  for (const Case& c : cases)
    EXPECT_EQ(OivGrid2DView::isValid(c.value), c.valid) << c.value;
}

TEST_F(GridViews, setAbsentValueAppliesToEveryViewAtOnce)
{
  std::vector<float> adapted = {-999.25f, kNaN, FLT_MAX, 0.f};
  std::vector<float> cartesian = adapted;
  OivArrayToGrid2DAdaptor adaptor(adapted.data(), 2, 2, 1.f, 1.f, false);
  VectorCartesianView view(cartesian, 2, 2, 1.f, 1.f);

  // Both views exist before the change, so they must look the absent value up at each query and
  // not keep their own. FLT_MAX becomes an ordinary value from here on, while NaN stays absent.
  OivGrid2DView::setAbsentValue(-999.25f);
  const bool expected[4] = {false, false, true, true};
  for (int k = 0; k < 4; ++k) {
    float v;
    EXPECT_EQ(adaptor.isValidAt(k % 2, k / 2), expected[k]) << k;
    EXPECT_EQ(adaptor.getValue(k % 2, k / 2, v), expected[k]) << k;
    EXPECT_EQ(view.isValidAt(k % 2, k / 2), expected[k]) << k;
    EXPECT_EQ(view.getValue(k % 2, k / 2, v), expected[k]) << k;
  }
}

TEST_F(GridViews, nanAbsentValueLeavesOnlyNaNsAbsent)
{
  // No value compares equal to NaN, so an equality test alone would find nothing absent here; NaN
  // has to be recognised separately.
  OivGrid2DView::setAbsentValue(kNaN);
  EXPECT_FALSE(OivGrid2DView::isValid(kNaN));
  EXPECT_TRUE(OivGrid2DView::isValid(FLT_MAX));
  EXPECT_TRUE(OivGrid2DView::isValid(-1.f));
}

// ---- range scans

TEST_F(GridViews, rangeScanCases)
{
  // A 4 x 3 grid; row j = 2 holds both kinds of absent value.
  std::vector<float> values = {
    1.f, 2.f, 3.f, 9.f, //
    3.f, 2.f, 1.f, 5.f, //
    7.f, FLT_MAX, kNaN, 6.f,
  };
  struct Case {
    const char* name;
    int i0, i1, j0, j1;
    float min, max;
    int numAbsent;
  };
  // The upper bounds are exclusive: columns 0 to 3 of row 0 read 1, 2, 3 and leave out the 9.
  // Ranges are clamped to the grid, and one that ends up empty or holds only absent points returns
  // the inverted pair FLT_MAX, -FLT_MAX. Absent points are counted only inside the range.
  const Case cases[] = {
    {"increasing", 0, 3, 0, 1, 1.f, 3.f, 0},
    {"decreasing", 0, 3, 1, 2, 1.f, 3.f, 0},
    {"singleValid", 3, 4, 1, 2, 5.f, 5.f, 0},
    {"clampedToWholeGrid", -5, 4 + 5, -5, 3 + 5, 1.f, 9.f, 2},
    {"emptyAlongI", 2, 2, 0, 3, FLT_MAX, -FLT_MAX, 0},
    {"invertedAlongJ", 0, 4, 2, 1, FLT_MAX, -FLT_MAX, 0},
    {"validBesideAbsent", 0, 3, 2, 3, 7.f, 7.f, 2},
    {"allAbsent", 1, 3, 2, 3, FLT_MAX, -FLT_MAX, 2},
    {"beyondTheGrid", 10, 20, 0, 3, FLT_MAX, -FLT_MAX, 0},
  };
  for (const Case& c : cases) {
    // A new view for each case, because a scan also changes the range the view itself keeps.
    OivArrayToGrid2DAdaptor view(values.data(), 4, 3, 1.f, 1.f, false);
    view.setGridMinMax(100.f, -100.f);
    float min = 0.f, max = 0.f;
    int numAbsent = -1;
    view.findGridMinMax(c.i0, c.i1, c.j0, c.j1, min, max, numAbsent);
    EXPECT_EQ(min, c.min) << c.name;
    EXPECT_EQ(max, c.max) << c.name;
    EXPECT_EQ(numAbsent, c.numAbsent) << c.name;
    // Starting from an inverted range, the view's range becomes exactly what was found.
    EXPECT_EQ(view.getMinValue(), c.min < 100.f ? c.min : 100.f) << c.name;
    // With nothing valid found, max is -FLT_MAX, which does not exceed -100, so the view keeps the
    // bound it had.
    EXPECT_EQ(view.getMaxValue(), c.max > -100.f ? c.max : -100.f) << c.name;
  }
}

TEST_F(GridViews, rangeScanOnlyWidensTheViewRange)
{
  std::vector<float> values = {4.f, 5.f, -5.f, 20.f};
  OivArrayToGrid2DAdaptor view(values.data(), 2, 2, 1.f, 1.f, false);
  // Row 0 holds 4 and 5, inside this range, so scanning it changes nothing; row 1 holds -5 and 20
  // and pushes out both bounds.
  view.setGridMinMax(0.f, 10.f);
  float min, max;
  int numAbsent;
  view.findGridMinMax(0, 2, 0, 1, min, max, numAbsent);
  EXPECT_EQ(view.getMinValue(), 0.f);
  EXPECT_EQ(view.getMaxValue(), 10.f);

  view.findGridMinMax(0, 2, 1, 2, min, max, numAbsent);
  EXPECT_EQ(view.getMinValue(), -5.f);
  EXPECT_EQ(view.getMaxValue(), 20.f);

  // A later scan of inner values narrows nothing.
  view.findGridMinMax(0, 2, 0, 1, min, max, numAbsent);
  EXPECT_EQ(min, 4.f);
  EXPECT_EQ(view.getMinValue(), -5.f);
  EXPECT_EQ(view.getMaxValue(), 20.f);
}

TEST_F(GridViews, setGridMinMaxStoresAnInvertedPairUnchanged)
{
  std::vector<float> values = threeByTwo();
  OivArrayToGrid2DAdaptor view(values.data(), 3, 2, 2.f, 3.f, false);
  // The two bounds are taken as given, neither sorted nor merged with the range found at
  // construction.
  view.setGridMinMax(7.f, -3.f);
  EXPECT_EQ(view.getMinValue(), 7.f);
  EXPECT_EQ(view.getMaxValue(), -3.f);
}

TEST_F(GridViews, unreachableDataLeavesScanOutputsUntouched)
{
  std::vector<float> values = threeByTwo();
  UnreachableAdaptor view(values.data(), 3, 2, 2.f, 3.f, false);
  // Constructed as an adaptor, whose scan could still read the data.
  EXPECT_EQ(view.getMinValue(), 1.f);

  // Numbers no scan of this grid would give, so any write to the outputs shows.
  float min = 42.f, max = 43.f;
  int numAbsent = 44;
  view.findGridMinMax(0, 3, 0, 2, min, max, numAbsent);
  EXPECT_EQ(min, 42.f);
  EXPECT_EQ(max, 43.f);
  EXPECT_EQ(numAbsent, 44);
  EXPECT_EQ(view.getMinValue(), 1.f);

  values[0] = FLT_MAX;
  // The form without arguments sets the view's range to the inverted pair and its absent count to
  // 0, and leaves them so when the data cannot be reached. A scan that did run would have counted
  // the absent value just stored and found a minimum of 2.
  view.findGridMinMax();
  EXPECT_EQ(view.getMinValue(), FLT_MAX);
  EXPECT_EQ(view.getMaxValue(), -FLT_MAX);
  EXPECT_EQ(view.getNumAbsentValues(), 0);
}

TEST_F(GridViews, cartesianViewStartsWithInvertedRangeAndCachingOn)
{
  std::vector<float> values = threeByTwo();
  VectorCartesianView view(values, 3, 2, 2.f, 3.f);
  // Unlike the adaptor, this view does not scan when it is built; its host has to call
  // findGridMinMax() before the range means anything.
  EXPECT_EQ(view.getMinValue(), FLT_MAX);
  EXPECT_EQ(view.getMaxValue(), -FLT_MAX);
  EXPECT_TRUE(view.getNormalsCaching());
  EXPECT_FALSE(view.areNormalsUpdated());
  view.findGridMinMax();
  EXPECT_EQ(view.getMinValue(), 1.f);
  EXPECT_EQ(view.getMaxValue(), 6.f);

  float x, y, z;
  // x and y are 2 * 2 and 1 * 3, as getVertex2() gives them, and z is the point's value.
  EXPECT_TRUE(view.getVertex(2, 1, x, y, z));
  EXPECT_EQ(x, 4.f);
  EXPECT_EQ(y, 3.f);
  EXPECT_EQ(z, 6.f);
}

// ---- colour table and texture coordinates

TEST_F(GridViews, colorLookupAtTheTableBorders)
{
  const SbColor table[5] = {SbColor(1, 0, 0), SbColor(0, 1, 0), SbColor(0, 0, 1),
                            SbColor(1, 1, 0), SbColor(0, 1, 1)};
  // No default colour is set in this test, so this is the one a view starts with.
  const SbColor fallback(0.75f, 0.75f, 0.75f);
  struct Case {
    const char* name;
    int numColors;
    int offset;
    float value;
    int colorIndex; // -1: the default colour
  };
  // The index is the value minus the offset, truncated: 14.99 - 10 gives 4, the last entry, and
  // -2.5 + 3 gives 0. The bounds must be tested before truncating, since 9.99 - 10 and -0.1 would
  // both truncate to 0 and wrongly pick the first colour. An infinity has no integer value to
  // convert to, so it too must be turned away first.
  const Case cases[] = {
    {"offsetGivesFirst", 5, 10, 10.f, 0},
    {"justBelowEndGivesLast", 5, 10, 14.99f, 4},
    {"endGivesDefault", 5, 10, 15.f, -1},
    {"belowOffsetGivesDefault", 5, 10, 9.99f, -1},
    {"truncatesTowardZero", 4, 0, 2.7f, 2},
    {"slightlyNegativeGivesDefault", 4, 0, -0.1f, -1},
    {"negativeOffset", 4, -3, -2.5f, 0},
    {"infinityGivesDefault", 4, 0, kInf, -1},
    {"minusInfinityGivesDefault", 4, 0, -kInf, -1},
    {"emptyTableGivesDefault", 0, 0, 0.f, -1},
    {"absentGivesDefault", 5, 0, FLT_MAX, -1},
    {"nanGivesDefault", 5, 0, kNaN, -1},
  };
  for (const Case& c : cases) {
    std::vector<float> values = {c.value};
    OivArrayToGrid2DAdaptor view(values.data(), 1, 1, 1.f, 1.f, false);
    view.setColorTable(c.numColors, table, c.offset);
    // Even a table without colours switches the mode on; its lookups then fall back to the default
    // colour.
    EXPECT_TRUE(view.isColorTableMode()) << c.name;
    expectColor(colorAt(view, 0, 0), c.colorIndex < 0 ? fallback : table[c.colorIndex], c.name);
  }
}

TEST_F(GridViews, colorTableIsCopiedAndDropped)
{
  std::vector<float> values = {0.f, 1.f};
  OivArrayToGrid2DAdaptor view(values.data(), 2, 1, 1.f, 1.f, false);
  EXPECT_FALSE(view.isColorTableMode());
  view.setDefaultColor(0.1f, 0.2f, 0.3f);
  expectColor(colorAt(view, 1, 0), SbColor(0.1f, 0.2f, 0.3f), "noTable");

  SbColor table[2] = {SbColor(1, 0, 0), SbColor(0, 1, 0)};
  view.setColorTable(2, table, 0);
  // Changing the caller's entry after the call must not show in the view, which holds a copy.
  table[1] = SbColor(0, 0, 1);
  expectColor(colorAt(view, 1, 0), SbColor(0, 1, 0), "callerKeepsItsArray");

  // With one colour and offset 1, the value 1 maps to index 0, while the value 0 falls below the
  // table and takes the default colour.
  view.setColorTable(1, table, 1);
  expectColor(colorAt(view, 1, 0), SbColor(1, 0, 0), "replaced");
  expectColor(colorAt(view, 0, 0), SbColor(0.1f, 0.2f, 0.3f), "replacedOffset");

  view.resetColorTable();
  EXPECT_FALSE(view.isColorTableMode());
  expectColor(colorAt(view, 1, 0), SbColor(0.1f, 0.2f, 0.3f), "dropped");
}

TEST_F(GridViews, textureCoordinatesFollowValidityAndMode)
{
  std::vector<float> values = {3.f, FLT_MAX};
  OivArrayToGrid2DAdaptor view(values.data(), 2, 1, 1.f, 1.f, false);
  struct Case {
    bool texture1D;
    int i;
    float st;
  };
  // Only a valid point in 1D texture mode gets a coordinate other than 0. The adaptor scanned a
  // single valid value, so its minimum and maximum are both 3, and the expected coordinate is 1.
  const Case cases[] = {{true, 0, 1.f}, {true, 1, 0.f}, {false, 0, 0.f}, {false, 1, 0.f}};
  for (const Case& c : cases) {
    view.setTexture1D(c.texture1D);
    float s = -1.f, t = -1.f;
    view.getTextureCoordinates(c.i, 0, s, t);
    EXPECT_EQ(s, c.st) << c.texture1D << " " << c.i;
    EXPECT_EQ(t, c.st) << c.texture1D << " " << c.i;
  }
}

// ---- reset and copies

TEST_F(GridViews, resetKeepsRangeAndDropsTableAndCache)
{
  // Twelve values although the first grid uses six, so that the reset to 4 x 3 stays within the
  // array.
  std::vector<float> values(12, 2.f);
  values[5] = FLT_MAX;
  OivArrayToGrid2DAdaptor view(values.data(), 3, 2, 1.f, 1.f, true);
  const SbColor table[1] = {SbColor(1, 0, 0)};
  view.setColorTable(1, table, 0);
  view.generateDefaultNormals();
  ASSERT_TRUE(view.areNormalsUpdated());
  ASSERT_EQ(view.getNumAbsentValues(), 1);

  view.reset(4, 3);
  EXPECT_EQ(view.getNumI(), 4);
  EXPECT_EQ(view.getNumJ(), 3);
  // reset() does not scan: the range is the one found before, and the absent count goes to 0
  // although values[5] is still absent. A host that needs current figures has to scan again.
  EXPECT_EQ(view.getMinValue(), 2.f);
  EXPECT_EQ(view.getMaxValue(), 2.f);
  EXPECT_EQ(view.getNumAbsentValues(), 0);
  EXPECT_FALSE(view.isColorTableMode());
  EXPECT_TRUE(view.getNormalsCaching());
  // Caching stays switched on, but the normals of the old dimensions are gone and must be
  // generated again.
  EXPECT_FALSE(view.areNormalsUpdated());
  expectColor(colorAt(view, 0, 0), SbColor(0.75f, 0.75f, 0.75f), "afterReset");
}

TEST_F(GridViews, copyReportsEveryMemberOfItsSource)
{
  std::vector<float> values = {1.f, FLT_MAX, 3.f, 4.f, 5.f, 6.f};
  OivArrayToGrid2DAdaptor source(values.data(), 3, 2, 2.f, 3.f, true);
  const SbColor table[2] = {SbColor(1, 0, 0), SbColor(0, 1, 0)};
  // With offset 3, the value 3 at (2, 0) takes the first colour and the value 1 at (0, 0) lies
  // below the table; a copy that lost the offset would give other colours.
  source.setColorTable(2, table, 3);
  source.setDefaultColor(0.1f, 0.2f, 0.3f);
  source.setTexture1D(false);

  std::vector<float> other = {9.f};
  // Differs from the source in dimensions, spacing, array and caching, so a member that assignment
  // leaves out keeps a value the checks below reject.
  OivArrayToGrid2DAdaptor assigned(other.data(), 1, 1, 5.f, 5.f, false);
  assigned = source;
  OivArrayToGrid2DAdaptor constructed(source);
  for (OivArrayToGrid2DAdaptor* copy : {&constructed, &assigned}) {
    OivArrayToGrid2DAdaptor& view = *copy;
    EXPECT_EQ(view.getNumI(), 3);
    EXPECT_EQ(view.getNumJ(), 2);
    EXPECT_EQ(view.getMinValue(), 1.f);
    EXPECT_EQ(view.getMaxValue(), 6.f);
    EXPECT_EQ(view.getNumAbsentValues(), 1);
    EXPECT_TRUE(view.isColorTableMode());
    EXPECT_TRUE(view.getNormalsCaching());
    EXPECT_EQ(view.getIncI(), 2.f);
    EXPECT_EQ(view.getIncJ(), 3.f);
    EXPECT_EQ(view.getValues(), values.data());
    expectColor(colorAt(view, 2, 0), SbColor(1, 0, 0), "offsetCopied");
    expectColor(colorAt(view, 0, 0), SbColor(0.1f, 0.2f, 0.3f), "defaultColorCopied");
    float s, t;
    view.getTextureCoordinates(0, 0, s, t);
    EXPECT_EQ(s, 0.f) << "texture flag copied";
  }
}

TEST_F(GridViews, copiesOwnTheirColorTables)
{
  std::vector<float> values = {0.f, 1.f};
  const SbColor table[2] = {SbColor(1, 0, 0), SbColor(0, 1, 0)};
  // Held by pointer so that the source can be destroyed while its copies are still in use.
  auto source = std::make_unique<OivArrayToGrid2DAdaptor>(values.data(), 2, 1, 1.f, 1.f, true);
  source->setColorTable(2, table, 0);
  source->generateDefaultNormals();

  OivArrayToGrid2DAdaptor copy(*source);
  OivArrayToGrid2DAdaptor assigned(values.data(), 2, 1, 1.f, 1.f, true);
  const SbColor previous[1] = {SbColor(0, 0, 1)};
  // The target already has a table and a cache of its own, which the assignment must replace, not
  // keep.
  assigned.setColorTable(1, previous, 0);
  assigned.generateDefaultNormals();
  assigned = *source;
  // A copy builds its own normals cache rather than sharing the source's.
  EXPECT_FALSE(copy.areNormalsUpdated());
  EXPECT_FALSE(assigned.areNormalsUpdated());

  source->resetColorTable();
  expectColor(colorAt(copy, 1, 0), SbColor(0, 1, 0), "copyAfterSourceReset");
  source.reset();
  expectColor(colorAt(copy, 1, 0), SbColor(0, 1, 0), "copyAfterSourceDeleted");
  expectColor(colorAt(assigned, 1, 0), SbColor(0, 1, 0), "assignedAfterSourceDeleted");

  const OivArrayToGrid2DAdaptor& alias = assigned;
  // On self-assignment, releasing the old table before copying would destroy the very colours to
  // be copied.
  assigned = alias;
  expectColor(colorAt(assigned, 1, 0), SbColor(0, 1, 0), "selfAssigned");

  OivGrid2DView* base = new OivArrayToGrid2DAdaptor(copy);
  // Deletes through the base class, which needs a virtual destructor to run the adaptor's part. If
  // the table were shared, this would also free the one `copy` still uses.
  delete base;
  expectColor(colorAt(copy, 0, 0), SbColor(1, 0, 0), "copyAfterItsCopyDeleted");
}

TEST_F(GridViews, copiesShareTheCallersArray)
{
  std::vector<float> values = threeByTwo();
  OivArrayToGrid2DAdaptor source(values.data(), 3, 2, 2.f, 3.f, false);
  OivArrayToGrid2DAdaptor copy(source);
  // Point (1, 1) is element 1 + 1 * 3 = 4 of the array. Only views' own state is duplicated, so a
  // write through one copy is seen by the source and by the caller.
  copy.setValue(1, 1, 42.0);
  EXPECT_EQ(values[4], 42.f);
  EXPECT_EQ(source.getValue(1, 1), 42.f);
}

// ---- the array adaptor

TEST_F(GridViews, adaptorThreeByTwoExample)
{
  std::vector<float> values = threeByTwo();
  OivArrayToGrid2DAdaptor view(values.data(), 3, 2, 2.f, 3.f, true);
  float v = 0.f, x = 0.f, y = 0.f, z = 0.f;
  EXPECT_EQ(view.getValue(2, 1), 6.f);
  EXPECT_TRUE(view.getValue(2, 1, v));
  EXPECT_EQ(v, 6.f);
  EXPECT_TRUE(view.getVertex(2, 1, x, y, z));
  EXPECT_EQ(x, 4.f);
  EXPECT_EQ(y, 3.f);
  EXPECT_EQ(z, 6.f);
  view.getVertex2(2, 1, x, y);
  EXPECT_EQ(x, 4.f);
  EXPECT_EQ(y, 3.f);
  EXPECT_EQ(view.getMinValue(), 1.f);
  EXPECT_EQ(view.getMaxValue(), 6.f);
  EXPECT_EQ(view.getNumAbsentValues(), 0);
  EXPECT_TRUE(view.getNormalsCaching());
}

TEST_F(GridViews, adaptorAbsentPointStillHasItsPosition)
{
  std::vector<float> values = threeByTwo();
  values[1] = FLT_MAX;
  values[5] = kNaN;
  OivArrayToGrid2DAdaptor view(values.data(), 3, 2, 2.f, 3.f, false);
  float x = -1.f, y = -1.f, z = 0.f;
  // The result is false, yet x and y are filled in: the position comes from the indices and the
  // spacing, not from the value.
  EXPECT_FALSE(view.getVertex(1, 0, x, y, z));
  EXPECT_EQ(x, 2.f);
  EXPECT_EQ(y, 0.f);
  EXPECT_FALSE(view.isValidAt(1, 0));
  EXPECT_EQ(view.getValue(1, 0), FLT_MAX);
  EXPECT_EQ(view.getMinValue(), 1.f);
  // The 2 and the 6 were overwritten, so the largest value left is the 5 at (1, 1).
  EXPECT_EQ(view.getMaxValue(), 5.f);
  EXPECT_EQ(view.getNumAbsentValues(), 2);
}

TEST_F(GridViews, setValueDoesNotRescan)
{
  std::vector<float> values = threeByTwo();
  OivArrayToGrid2DAdaptor view(values.data(), 3, 2, 2.f, 3.f, false);
  view.setValue(0, 0, -4.0);
  EXPECT_EQ(values[0], -4.f);
  float v;
  EXPECT_TRUE(view.getValue(0, 0, v));
  EXPECT_EQ(v, -4.f);
  // The range still describes the array as it was at construction; after writing values the caller
  // has to scan again.
  EXPECT_EQ(view.getMinValue(), 1.f);
  view.findGridMinMax();
  EXPECT_EQ(view.getMinValue(), -4.f);
  // Rounded to float on the way in.
  view.setValue(1, 0, 0.1);
  EXPECT_EQ(values[1], 0.1f);
}

TEST_F(GridViews, isValidAtGoesThroughTheOneValueForm)
{
  class Overriding : public OivArrayToGrid2DAdaptor {
  public:
    using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
    using OivArrayToGrid2DAdaptor::getValue;
    // Replaces only the one-value form. isValidAt() must follow it and report the point absent,
    // while the form with an output argument still reads the 1 in the array and reports it valid.
    float getValue(int, int) override { return FLT_MAX; }
  };
  std::vector<float> values = threeByTwo();
  Overriding view(values.data(), 3, 2, 1.f, 1.f, false);
  float v;
  EXPECT_FALSE(view.isValidAt(0, 0));
  EXPECT_TRUE(view.getValue(0, 0, v));
}

TEST_F(GridViews, rowReadsAndRangeScansAnswerAsTheValuesDo)
{
  // NaN and the absent value among the values; rows longer than a range scan's part.
  const int numI = 1500, numJ = 7;
  std::vector<float> values(size_t(numI) * numJ);
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = k % 97 == 5 ? std::nanf("") : k % 89 == 3 ? FLT_MAX : float(k % 1013) - 400.f;
  OivArrayToGrid2DAdaptor view(values.data(), numI, numJ, 1.f, 1.f, false);
  zelvik_test::expectRowReadsMatchValues(view);
  // A subclass's own values are what the scans read.
  class Doubling : public OivArrayToGrid2DAdaptor {
  public:
    using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
    using OivArrayToGrid2DAdaptor::getValue;
    bool getValue(int i, int j, float& value) override
    {
      value = getValue(i, j);
      // An absent value is passed on undoubled: twice FLT_MAX overflows to infinity, which
      // isValid() accepts, and the point would no longer be absent.
      value = isValid(value) ? 2.f * value : value;
      return isValid(value);
    }
  };
  Doubling doubling(values.data(), numI, numJ, 1.f, 1.f, false);
  zelvik_test::expectRowReadsMatchValues(doubling);
  float min, max;
  int64_t absent;
  doubling.scanGridRange(0, numI, 0, numJ, min, max, absent);
  // The remainder of k by 1013 is at most 1012, so the largest plain value is 612. The doubled
  // result shows that the scan went through the override and did not read the array directly.
  EXPECT_EQ(max, 2.f * 612.f);
}

TEST_F(GridViews, getLimit2ComparesAllFourCorners)
{
  struct Case {
    const char* name;
    float incI, incJ;
    int i0, i1, j0, j1;
    float xMin, xMax, yMin, yMax;
  };
  // The end indices are inclusive here, unlike in the range scans. With spacing -2, indices 0 to
  // 10 run from x = 0 down to -20, so the larger index gives the minimum; swapped indices reverse
  // the order in the same way. Hence the extent must compare corners and cannot rely on their
  // order.
  const Case cases[] = {
    {"negativeSpacingI", -2.f, 1.f, 0, 10, 0, 5, -20.f, 0.f, 0.f, 5.f},
    {"negativeSpacingJ", 1.f, -0.5f, 2, 4, 2, 6, 2.f, 4.f, -3.f, -1.f},
    {"positive", 2.f, 3.f, 1, 2, 0, 1, 2.f, 4.f, 0.f, 3.f},
    {"swappedCorners", 1.f, 1.f, 4, 1, 3, 0, 1.f, 4.f, 0.f, 3.f},
    {"singlePoint", 2.f, 3.f, 1, 1, 1, 1, 2.f, 2.f, 3.f, 3.f},
  };
  // The extent reads positions only: an absent array value changes nothing.
  std::vector<float> values(11 * 7, FLT_MAX);
  for (const Case& c : cases) {
    OivArrayToGrid2DAdaptor view(values.data(), 11, 7, c.incI, c.incJ, false);
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    EXPECT_TRUE(view.getLimit2(c.i0, c.i1, c.j0, c.j1, xMin, xMax, yMin, yMax)) << c.name;
    EXPECT_EQ(xMin, c.xMin) << c.name;
    EXPECT_EQ(xMax, c.xMax) << c.name;
    EXPECT_EQ(yMin, c.yMin) << c.name;
    EXPECT_EQ(yMax, c.yMax) << c.name;
  }
}

TEST_F(GridViews, adaptorDrawsEveryCell)
{
  std::vector<float> values(100 * 100, 0.f);
  OivArrayToGrid2DAdaptor view(values.data(), 100, 100, 1.f, 1.f, false);
  // A cell lies between a point and the next one, so 100 points make 99 cells along each
  // direction.
  for (int j = 0; j < 99; ++j)
    for (int i = 0; i < 99; ++i)
      ASSERT_TRUE(view.isCellValidAt(i, j)) << i << " " << j;
}

TEST_F(GridViews, derivedViewReportsABlockOfUndrawableCells)
{
  struct Case {
    int num;
    int i, j;
    bool valid;
  };
  const Case cases[] = {
    {100, 25, 25, false}, {100, 20, 25, true}, {100, 30, 25, true}, {100, 25, 30, true},
    {100, 19, 25, true},  {100, 34, 25, true}, {100, 25, 20, false}, {100, 33, 33, false},
  };
  for (const Case& c : cases) {
    std::vector<float> values(size_t(c.num) * size_t(c.num), 0.f);
    BlockedCellsAdaptor view(values.data(), c.num, c.num, 1.f, 1.f, false);
    EXPECT_EQ(view.isCellValidAt(c.i, c.j), c.valid) << c.i << " " << c.j;
  }

  std::vector<float> small(16, 0.f);
  // With 4 points the block's bounds are 4 / 5 = 0 and 4 / 3 = 1. Indices of 0 are multiples of 10
  // and 30 and stay drawable, which leaves (1, 1) as the only undrawable cell.
  BlockedCellsAdaptor four(small.data(), 4, 4, 1.f, 1.f, false);
  OivGrid2DView& view = four;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(view.isCellValidAt(i, j), !(i == 1 && j == 1)) << i << " " << j;
}

TEST_F(GridViews, triangleTypeBlocksOfFiftyCells)
{
  struct Case {
    int i, j;
    bool counterClock;
  };
  // Dividing by 50 gives the block: in these cases the answer is false exactly where both block
  // numbers are odd. (150, 50) is in block (3, 1) and gives false, (100, 50) in block (2, 1) gives
  // true.
  const Case cases[] = {
    {0, 0, true},     {49, 49, true},  {50, 49, true},   {100, 100, true},  {50, 50, false},
    {99, 99, false},  {150, 50, false}, {49, 50, true},  {150, 150, false}, {100, 50, true},
  };
  // A single value is enough, because the answer depends on the indices alone, even far outside
  // the grid.
  std::vector<float> values(1, 0.f);
  OivArrayToGrid2DAdaptor view(values.data(), 1, 1, 1.f, 1.f, false);
  for (const Case& c : cases)
    EXPECT_EQ(view.isTriangleTypeCounterClock(c.i, c.j), c.counterClock) << c.i << " " << c.j;

  VectorCartesianView base(values, 1, 1, 1.f, 1.f);
  // The Cartesian base answers true where the adaptor, at the same indices, answers false.
  EXPECT_TRUE(base.isTriangleTypeCounterClock(50, 50));
}

// ---- 64-bit indexing

TEST_F(GridViews, indexBeyondTwoToTheThirtyOneDoesNotOverflow)
{
  const int numI = 70000;
  const int numJ = 40000;
  IndexProbe view(numI, numJ);
  // 70000 * 40000 is 2.8 billion, more than a 32-bit int can hold, so the factors are widened
  // before they are multiplied; widening the product afterwards would come too late.
  EXPECT_EQ(view.getIndex(numI - 1, numJ - 1), int64_t(numI) * int64_t(numJ) - 1);
  EXPECT_EQ(view.getIndex(12345, 30678), int64_t(12345) + int64_t(30678) * int64_t(numI));
  EXPECT_GT(view.getIndex(0, numJ - 1), int64_t(INT32_MAX));
}

} // namespace
