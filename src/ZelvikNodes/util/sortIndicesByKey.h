#ifndef ZELVIKNODES_SORTINDICESBYKEY_H
#define ZELVIKNODES_SORTINDICESBYKEY_H


// Orders positions by ascending key without moving the keys: `order` receives `count`
// positions such that keys[order[0]] <= keys[order[1]] <= ... (selection sort).
// Among equal smallest keys the first one scanned wins; a NaN key never displaces the
// current candidate. Quadratic in `count`, no storage beyond `order`. A count of 0
// writes nothing.
void sortIndicesByKey(const float* keys, int* order, int count);

#endif
