#include "util/sortIndicesByKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The selection sort whose output the library's sort must give, ties and NaNs included.
void selectionReference(const float* keys, int* order, int count)
{
  for (int k = 0; k < count; ++k)
    order[k] = k;
  for (int p = 0; p < count - 1; ++p) {
    int m = p;
    float smallest = keys[order[p]];
    for (int q = p + 1; q < count; ++q) {
      const float key = keys[order[q]];
      if (key < smallest) {
        smallest = key;
        m = q;
      }
    }
    if (m != p) {
      const int swapped = order[p];
      order[p] = order[m];
      order[m] = swapped;
    }
  }
}

std::vector<int> sorted(const std::vector<float>& keys)
{
  std::vector<int> order(keys.size(), -1);
  std::vector<int> work(keys.size(), -1);
  ZelvikUtil::sortIndicesByKey(keys.data(), order.data(), int(keys.size()), work.data());
  return order;
}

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
    EXPECT_EQ(sorted(keys), c.order) << c.name;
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
  const std::vector<int> order = sorted(keys);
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
  int work[1] = {-7};
  ZelvikUtil::sortIndicesByKey(keys, order, 0, work);
  EXPECT_EQ(order[0], -7);
}

// Keys drawn from a few values so that ties are common, with NaNs, both zeros and
// infinities among them: the order must be the selection sort's, position for position.
TEST(SortIndicesByKey, matchesTheSelectionSortOnTiesNaNsAndZeros)
{
  const float pool[] = {kNaN, -0.0f, 0.0f, 1.0f, -1.0f, 2.5f, 2.5f, 1e30f, -1e-30f,
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  const int numPool = int(sizeof(pool) / sizeof(pool[0]));
  std::mt19937 random(20);
  struct SizeCase {
    int count;
    int repeats;
    int distinct; // how many of the pool's values the keys take, from its front
  };
  const SizeCase cases[] = {{0, 1, numPool}, {1, 4, numPool}, {2, 64, numPool},
                            {3, 128, 3},     {17, 64, 4},       {100, 16, numPool},
                            {16250, 2, numPool}, {16250, 1, 3}, {4097, 2, 1}};
  for (const SizeCase& c : cases) {
    for (int r = 0; r < c.repeats; ++r) {
      std::vector<float> keys(size_t(c.count));
      for (float& key : keys)
        key = (random() % 7 == 0) ? float(random() % 1000) * 0.25f
                                  : pool[random() % uint32_t(c.distinct)];
      std::vector<int> expected(keys.size(), -1);
      selectionReference(keys.data(), expected.data(), c.count);
      ASSERT_EQ(sorted(keys), expected) << "count " << c.count << " repeat " << r;
    }
  }
}

} // namespace
