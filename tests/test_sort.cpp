#include "util/sortIndicesByKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct SortCase {
  const char* name;
  std::vector<float> keys;
  std::vector<int> order;
};

// Expected orders follow the selection procedure step by step: the smallest key strictly
// below the candidate moves to the front by one swap, so equal keys may change places.
const SortCase kCases[] = {
  {"one", {7.f}, {0}},
  {"ascending", {1.f, 2.f, 3.f}, {0, 1, 2}},
  {"descending", {3.f, 2.f, 1.f}, {2, 1, 0}},
  {"mixed", {5.f, 1.f, 4.f, 2.f, 3.f}, {1, 3, 4, 2, 0}},
  {"allEqualStayInPlace", {2.f, 2.f, 2.f}, {0, 1, 2}},
  // p=0 swaps positions 0 and 2; the two 2s then sit as 2, 0 and no later swap restores them.
  {"tieSwappedOutOfOrder", {2.f, 2.f, 1.f}, {2, 1, 0}},
  // Of the two 1s the first is chosen at p=0; the second follows at p=1.
  {"firstOfEqualSmallestWins", {3.f, 1.f, 1.f}, {1, 2, 0}},
  // The swaps carry index 0 behind index 2, so the two 3s come out reversed.
  {"equalKeysEndReversed", {3.f, 1.f, 3.f, 1.f}, {1, 3, 2, 0}},
  // A NaN candidate is never replaced: nothing is strictly smaller than a NaN.
  {"nanCandidateStays", {kNaN, 1.f, 0.f}, {0, 2, 1}},
  // A NaN later in the scan never becomes the candidate.
  {"nanNeverChosen", {2.f, kNaN, 1.f}, {2, 1, 0}},
};

TEST(SortIndicesByKey, ordersByTheSelectionProcedure)
{
  for (const SortCase& c : kCases) {
    const std::vector<float> keys = c.keys;
    std::vector<int> order(keys.size(), -1);
    sortIndicesByKey(keys.data(), order.data(), int(keys.size()));
    EXPECT_EQ(order, c.order) << c.name;
    // The keys themselves never move.
    for (size_t k = 0; k < keys.size(); ++k)
      EXPECT_TRUE(keys[k] == c.keys[k] || (std::isnan(keys[k]) && std::isnan(c.keys[k])));
  }
}

TEST(SortIndicesByKey, resultIsAscendingPermutation)
{
  std::vector<float> keys;
  for (int k = 0; k < 200; ++k)
    keys.push_back(float((k * 7919) % 61)); // many ties
  std::vector<int> order(keys.size());
  sortIndicesByKey(keys.data(), order.data(), int(keys.size()));
  std::vector<bool> seen(keys.size(), false);
  for (size_t k = 0; k < order.size(); ++k) {
    ASSERT_GE(order[k], 0);
    ASSERT_LT(order[k], int(keys.size()));
    EXPECT_FALSE(seen[size_t(order[k])]);
    seen[size_t(order[k])] = true;
    if (k > 0) {
      EXPECT_LE(keys[size_t(order[k - 1])], keys[size_t(order[k])]);
    }
  }
}

TEST(SortIndicesByKey, countZeroWritesNothing)
{
  const float keys[1] = {1.f};
  int order[1] = {-7};
  sortIndicesByKey(keys, order, 0);
  EXPECT_EQ(order[0], -7);
}

} // namespace
