// The per-render selection of tiles and buckets as a pure function: tables of parts (boxes
// and point counts), switches and budgets in; visibility, steps and drawing order out. No
// OpenGL context and no view is needed.

#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/OivPSBucket.h>
#include "select/PartSelection.h"

#include <Inventor/lists/SbPList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace {

using ZelvikSelect::Rules;

// Parts lie along x, part k with its centre at x = 10 k, inside a view volume that covers
// |x| < 1000; a part at x >= 1000 is outside.
const float kSpacing = 10.f;
const float kViewHalfWidth = 1000.f;

SbBox3f boxAt(float x)
{
  return SbBox3f(x - 1.f, -1.f, -1.f, x + 1.f, 1.f, 1.f);
}

ZelvikSelect::Camera cameraAt(float eyeX)
{
  ZelvikSelect::Camera camera;
  camera.cull.setScale(1.f / kViewHalfWidth);
  camera.eye.setValue(eyeX, 0.f, 0.f);
  return camera;
}

struct SelectionCase {
  const char* name;
  Rules rules;
  std::vector<int> counts; // points of each part; a negative count puts the part out of view
  float eyeX;
  std::vector<int> order; // expected selection, in drawing order
  std::vector<int> steps; // expected step of each selected part, in drawing order
  int samplingStep;
  bool budgetForced;
  int64_t pointsKept;
};

void PrintTo(const SelectionCase& c, std::ostream* os)
{
  *os << c.name;
}

Rules gridRules(int64_t budget)
{
  Rules rules;
  rules.budgetStep = true;
  rules.budget = budget;
  rules.thinning = 2;
  rules.stepLimitI = 64;
  rules.stepLimitJ = 64;
  return rules;
}

Rules with(Rules rules, void (*change)(Rules&))
{
  change(rules);
  return rules;
}

Rules cloudRules(int64_t budget)
{
  Rules rules;
  rules.budgetStep = true;
  rules.budget = budget;
  rules.thinning = 1;
  return rules;
}

// Runs the selection over tiles (thinning 2) or buckets (thinning 1) built from `counts`.
template <class Part>
struct Parts {
  explicit Parts(const std::vector<int>& counts)
  {
    for (size_t k = 0; k < counts.size(); ++k) {
      const float x = counts[k] < 0 ? 2.f * kViewHalfWidth : kSpacing * float(k);
      parts.emplace_back(make(x, counts[k] < 0 ? -counts[k] : counts[k]));
      list.append(parts.back().get());
    }
    selected.assign(counts.size(), -1);
    distances.assign(counts.size(), 0.f);
    order.assign(counts.size(), 0);
    reorder.assign(counts.size(), 0);
  }
  static std::unique_ptr<Part> make(float x, int count);

  ZelvikSelect::Outcome select(const Rules& rules, const ZelvikSelect::Camera& camera)
  {
    return ZelvikSelect::select<Part>(rules, camera, list, selected.data(),
                                         {distances.data(), order.data(), reorder.data()});
  }

  std::vector<std::unique_ptr<Part>> parts;
  SbPList list;
  std::vector<int> selected;
  std::vector<float> distances;
  std::vector<int> order;
  std::vector<int> reorder;
};

template <>
std::unique_ptr<OivHFTile> Parts<OivHFTile>::make(float x, int count)
{
  std::unique_ptr<OivHFTile> tile(new OivHFTile(nullptr, 0, 0, 64, 64, 64, 64));
  tile->m_bbox = boxAt(x);
  tile->m_numValid = count;
  tile->m_step = 99;
  return tile;
}

template <>
std::unique_ptr<OivPSBucket> Parts<OivPSBucket>::make(float x, int count)
{
  const SbBox3f box = boxAt(x);
  std::unique_ptr<OivPSBucket> bucket(new OivPSBucket(nullptr, box.getMin()[0], box.getMin()[1],
                                                      box.getMin()[2], box.getMax()[0],
                                                      box.getMax()[1], box.getMax()[2]));
  bucket->m_numPoints = count;
  bucket->m_step = 99;
  return bucket;
}

template <class Part>
void expectSelection(const SelectionCase& c)
{
  Parts<Part> parts(c.counts);
  const ZelvikSelect::Outcome outcome = parts.select(c.rules, cameraAt(c.eyeX));
  ASSERT_EQ(outcome.numSelected, int(c.order.size()));
  EXPECT_EQ(std::vector<int>(parts.selected.begin(), parts.selected.begin() + outcome.numSelected),
            c.order);
  std::vector<int> steps;
  for (int v = 0; v < outcome.numSelected; ++v)
    steps.push_back(parts.parts[size_t(c.order[size_t(v)])]->m_step);
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(outcome.samplingStep, c.samplingStep);
  EXPECT_EQ(outcome.budgetForced, c.budgetForced);
  EXPECT_EQ(outcome.pointsKept, c.pointsKept);
  for (size_t k = 0; k < c.counts.size(); ++k) {
    const bool selected =
      std::find(c.order.begin(), c.order.end(), int(k)) != c.order.end();
    EXPECT_EQ(parts.parts[k]->m_visible, selected) << "part " << k;
  }
}

class TileSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(TileSelection, decidesOrderAndSteps)
{
  expectSelection<OivHFTile>(GetParam());
}

const std::vector<int> kFourTiles = {4096, 4096, 4096, 4096};

INSTANTIATE_TEST_SUITE_P(
  Grid, TileSelection,
  ::testing::Values(
    SelectionCase{"budgetMetKeepsStepOneInListOrder", gridRules(20000), kFourTiles, 0.f,
                  {0, 1, 2, 3}, {1, 1, 1, 1}, 1, false, 16384},
    // 16384 points over 5000: one doubling keeps a quarter, 4096.
    SelectionCase{"oneDoublingKeepsAQuarter", gridRules(5000), kFourTiles, 0.f, {0, 1, 2, 3},
                  {2, 2, 2, 2}, 2, true, 4096},
    SelectionCase{"zeroBudgetDoublesUntilNothingIsLeft", gridRules(0), kFourTiles, 0.f,
                  {0, 1, 2, 3}, {32, 32, 32, 32}, 32, true, 16},
    SelectionCase{"lowComplexityCoarsensTheForcedStepFourTimes",
                  with(gridRules(5000), [](Rules& r) { r.coarsening = 4; }), kFourTiles, 0.f,
                  {0, 1, 2, 3}, {8, 8, 8, 8}, 8, true, 256},
    SelectionCase{"budgetOffKeepsStepOne",
                  with(gridRules(0), [](Rules& r) { r.budgetStep = false; }), kFourTiles, 0.f,
                  {0, 1, 2, 3}, {1, 1, 1, 1}, 1, false, 16384},
    SelectionCase{"emptyTilesAreNeverSelected", gridRules(20000), {4096, 0, 4096}, 0.f, {0, 2},
                  {1, 1}, 1, false, 8192},
    SelectionCase{"culledTilesAreNotSelected", gridRules(20000), {4096, -4096, 4096, -4096}, 0.f,
                  {0, 2}, {1, 1}, 1, false, 8192},
    SelectionCase{"cullingOffDrawsTilesOutsideTheView",
                  with(gridRules(20000), [](Rules& r) { r.culling = false; }), {4096, -4096},
                  0.f, {0, 1}, {1, 1}, 1, false, 8192},
    // x = 2 / 0.1 * 0.5 = 10: the smallest power of two not below it is 16.
    SelectionCase{"pixelStepIsThePowerOfTwoAtOrAboveTheRatio",
                  with(gridRules(0), [](Rules& r) {
                    r.budgetStep = false;
                    r.pixelStep = true;
                    r.pixelsPerCell = 0.1f;
                  }),
                  kFourTiles, 0.f, {0, 1, 2, 3}, {16, 16, 16, 16}, 16, false, 64},
    SelectionCase{"emptyProjectionGivesPixelStepOne",
                  with(gridRules(0), [](Rules& r) {
                    r.budgetStep = false;
                    r.pixelStep = true;
                    r.pixelsPerCell = 0.f;
                  }),
                  kFourTiles, 0.f, {0, 1, 2, 3}, {1, 1, 1, 1}, 1, false, 16384},
    SelectionCase{"pixelStepAtTheTileSizeIsHalved",
                  with(gridRules(0), [](Rules& r) {
                    r.budgetStep = false;
                    r.pixelStep = true;
                    r.pixelsPerCell = 1e-6f;
                  }),
                  kFourTiles, 0.f, {0, 1, 2, 3}, {32, 32, 32, 32}, 32, false, 16},
    SelectionCase{"budgetDoublesFromThePixelStep",
                  with(gridRules(300), [](Rules& r) {
                    r.pixelStep = true;
                    r.pixelsPerCell = 0.5f;
                  }),
                  kFourTiles, 0.f, {0, 1, 2, 3}, {8, 8, 8, 8}, 8, true, 256},
    // 20480 points need step 8 (320); near first at step 4 (256 a tile) until 2/3 of 1100
    // = 733 is passed by the third tile, then step 16. The eye at x = 35 orders 3, 4, 2, 1,
    // 0: of the two equally near tiles the first in the list comes first.
    SelectionCase{"nearFirstGivesHalfTheStepUntilTwoThirdsOfTheBudget",
                  with(gridRules(1100), [](Rules& r) { r.nearFirst = true; }),
                  {4096, 4096, 4096, 4096, 4096}, 35.f, {3, 4, 2, 1, 0}, {4, 4, 4, 16, 16},
                  16, true, 3 * 256 + 2 * 16},
    SelectionCase{"nearFirstWithoutAForcedStepKeepsListOrder",
                  with(gridRules(20000), [](Rules& r) { r.nearFirst = true; }), kFourTiles, 35.f,
                  {0, 1, 2, 3}, {1, 1, 1, 1}, 1, false, 16384},
    SelectionCase{"noTilesSelectsNothing", gridRules(100), {}, 0.f, {}, {}, 1, false, 0}),
  [](const ::testing::TestParamInfo<SelectionCase>& caseInfo) { return caseInfo.param.name; });

class BucketSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(BucketSelection, decidesOrderAndSteps)
{
  expectSelection<OivPSBucket>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
  Cloud, BucketSelection,
  ::testing::Values(
    SelectionCase{"budgetMetKeepsEveryPoint", cloudRules(1000), {300, 300, 300}, 0.f, {0, 1, 2},
                  {1, 1, 1}, 1, false, 900},
    // 900 over 200: 450, 225, 112 after three halvings.
    SelectionCase{"eachDoublingKeepsHalf", cloudRules(200), {300, 300, 300}, 0.f, {0, 1, 2},
                  {8, 8, 8}, 8, true, 111},
    SelectionCase{"culledBucketsDoNotCountInTheBudget", cloudRules(300), {300, -300000, 300},
                  0.f, {0, 2}, {2, 2}, 2, true, 300},
    // Step 8 forced; near first from x = 25: 3, 2, 1, 0 at step 4 until 2/3 of 200 = 133
    // is passed by the second bucket (150), then step 16.
    SelectionCase{"nearFirstHalvesTheStepForTheNearBuckets",
                  with(cloudRules(200), [](Rules& r) { r.nearFirst = true; }),
                  {300, 300, 300, 300}, 25.f, {2, 3, 1, 0}, {4, 4, 16, 16}, 16, true,
                  75 + 75 + 18 + 18}),
  [](const ::testing::TestParamInfo<SelectionCase>& caseInfo) { return caseInfo.param.name; });

} // namespace
