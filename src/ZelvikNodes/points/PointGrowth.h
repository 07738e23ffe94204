#ifndef ZELVIKNODES_POINTGROWTH_H
#define ZELVIKNODES_POINTGROWTH_H

// Internal: whether distance attenuation can draw a box's points larger than the point size.

class SbBox3f;
class SbMatrix;
class SbPList;
class SoState;
class OivPointSetView;

namespace ZelvikPoints {

// Whether a point of `box` may lie nearer the eye than `reference`, seen through
// `modelView`. Eye depth |z| is at most the eye distance, and over a box it is least at a
// corner: a box whose corners all lie deeper than the reference holds no point that
// attenuation would draw larger, whether OpenGL measures the distance or the depth. An
// empty box holds none; a NaN depth counts as near.
bool mayGrow(const SbMatrix& modelView, const SbBox3f& box, double reference);
// The same for any of the buckets `buckets[visible[v]]`, v < numVisible.
bool mayGrow(const SbMatrix& modelView, const SbPList& buckets, const int* visible,
             int numVisible, double reference);
// Whether a point a frame draws may lie nearer the eye than `reference` under the state's
// model and viewing matrices: a point of the visible buckets, or with `buckets` null
// (the whole cloud drawn), of the view's bounds.
bool mayGrow(SoState* state, const SbPList* buckets, const int* visible, int numVisible,
             const OivPointSetView& view, double reference);

} // namespace ZelvikPoints

#endif
