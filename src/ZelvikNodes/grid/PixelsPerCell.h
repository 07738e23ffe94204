#ifndef ZELVIKNODES_PIXELSPERCELL_H
#define ZELVIKNODES_PIXELSPERCELL_H

#include <Inventor/SbBox3f.h>
#include <Inventor/SbLinear.h>

class SoState;

namespace ZelvikGrid {

// Most pixels per cell the estimate answers.
const float MAX_PIXELS_PER_CELL = 10.0f;

// Estimated on-screen size, in pixels, of one cell of a grid of numI x numJ points that
// fills `box`: the larger side of the window rectangle around the box's projected corners
// (`mvp` to normalised device coordinates, a window of `windowWidth` x `windowHeight`)
// over the smaller grid dimension; at most MAX_PIXELS_PER_CELL.
float pixelsPerCell(const SbMatrix& mvp, const SbBox3f& box, int windowWidth, int windowHeight,
                    int numI, int numJ);

// Object space to normalised device coordinates in the traversal `state`.
SbMatrix modelViewProjection(SoState* state);

// pixelsPerCell of `box` in the view and viewport of the traversal `state`.
float pixelsPerCell(SoState* state, const SbBox3f& box, int numI, int numJ);

} // namespace ZelvikGrid

#endif
