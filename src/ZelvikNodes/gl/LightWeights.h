#ifndef ZELVIKNODES_LIGHTWEIGHTS_H
#define ZELVIKNODES_LIGHTWEIGHTS_H

// What the lights of a traversal state show of a change of a shape's unit normals, in the
// shape's object space: a diffuse light's lit term changes by its intensity times the dot
// product of its direction with the normal's change, which is at most the change's
// horizontal part times the length of the direction's horizontal part, plus the same of
// their vertical parts.

class SoState;

namespace ZelvikGL {

// The sums, over the lights that are on, of their intensity times the length of their
// direction's horizontal (x, y) part and of its vertical (z) part in the object space of
// the current model matrix; point and spot lights, whose directions vary over the shape,
// count whole in both. Both 0 where the light model does not light. False where the model
// matrix is not a rotation with a uniform scale: normals do not then keep their parts.
bool lightWeights(SoState* state, float& weightH, float& weightV);

} // namespace ZelvikGL

#endif
