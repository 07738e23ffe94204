#ifndef ZELVIKNODES_SORTINDICESBYKEY_H
#define ZELVIKNODES_SORTINDICESBYKEY_H

namespace ZelvikUtil {

// Orders positions by ascending key without moving the keys: `order` receives `count`
// positions, exactly as a selection sort leaves them. For each position p from the front it
// chooses the first position m >= p of the smallest key, scanning up from p and replacing
// the candidate only by a strictly smaller key (so a NaN candidate stays, a NaN never
// replaces one, and -0 and +0 tie), and swaps order[p] and order[m]. `work` holds `count`
// ints that the sort overwrites. O(count log count); a count of 0 writes nothing.
void sortIndicesByKey(const float* keys, int* order, int count, int* work);

} // namespace ZelvikUtil

#endif
