#include "util/sortIndicesByKey.h"

void sortIndicesByKey(const float* keys, int* order, int count)
{
  for (int k = 0; k < count; ++k)
    order[k] = k;

  for (int p = 0; p < count - 1; ++p) {
    int m = p;
    float smallest = keys[order[p]];
    for (int q = p + 1; q < count; ++q) {
      const float key = keys[order[q]];
      // Strictly smaller only: the first of equal keys stays, and NaN compares false.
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
