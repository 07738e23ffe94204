#ifndef ZELVIKNODES_POINTSETREP_H
#define ZELVIKNODES_POINTSETREP_H

// Internal: the written form of a point cloud in standard toolkit nodes, readable without
// this library or the host's data.

#include <cstdint>

class OivPointColorView;
class OivPointSetView;
class SoSeparator;

namespace ZelvikPoints {

// Bytes the written form holds per point, with and without colours.
int64_t bytesPerWrittenPoint(bool colors);

// A separator (reference count 0) of an unlit light model and a point set whose vertex
// property holds every point of `view` that the node draws (undefined points and points
// with a NaN coordinate left out), in the view's order, with `colors` (null: none) a colour
// per point bound per vertex. Null when the memory for the points is refused.
SoSeparator* makePointSetRep(const OivPointSetView& view, const OivPointColorView* colors);

} // namespace ZelvikPoints

#endif
