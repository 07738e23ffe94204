#include "util/sortIndicesByKey.h"

namespace ZelvikUtil {

namespace {

// A tournament over the positions still to place: internal node t (1 <= t < count) holds
// the winning position of its leaves, leaf count + q stands for position q. A position
// wins by the smaller key, a non-NaN key beats a NaN, and the lower position breaks ties,
// so the root is the first position of the smallest non-NaN key. Placed positions drop out.
struct Tournament {
  const float* keys;
  const int* order;
  int* winner;
  int count;
  int placed;

  int at(int node) const { return node >= count ? node - count : winner[node]; }

  bool beats(int a, int b) const
  {
    if (a < placed)
      return false;
    if (b < placed)
      return true;
    const float ka = keys[order[a]];
    const float kb = keys[order[b]];
    if (ka < kb)
      return true;
    if (kb < ka)
      return false;
    // Equal keys, or at least one NaN: a key beats a NaN, else the lower position wins.
    const bool nanA = ka != ka;
    const bool nanB = kb != kb;
    if (nanA != nanB)
      return nanB;
    return a < b;
  }

  void play(int node)
  {
    const int left = at(2 * node);
    const int right = at(2 * node + 1);
    winner[node] = beats(right, left) ? right : left;
  }

  void replay(int position)
  {
    for (int node = (position + count) / 2; node >= 1; node /= 2)
      play(node);
  }
};

} // namespace

void sortIndicesByKey(const float* keys, int* order, int count, int* work)
{
  for (int k = 0; k < count; ++k)
    order[k] = k;
  if (count < 2)
    return;

  Tournament game{keys, order, work, count, 0};
  for (int node = count - 1; node >= 1; --node)
    game.play(node);
  for (int p = 0; p < count - 1; ++p) {
    game.placed = p;
    // A NaN candidate is never replaced; otherwise the first smallest key wins.
    const float candidate = keys[order[p]];
    const int m = candidate != candidate ? p : game.at(1);
    if (m != p) {
      const int swapped = order[p];
      order[p] = order[m];
      order[m] = swapped;
    }
    game.placed = p + 1;
    game.replay(p);
    if (m != p)
      game.replay(m);
  }
}

} // namespace ZelvikUtil
