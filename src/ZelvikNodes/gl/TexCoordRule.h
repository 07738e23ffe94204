#ifndef ZELVIKNODES_TEXCOORDRULE_H
#define ZELVIKNODES_TEXCOORDRULE_H

// The texture coordinates the nodes give their points. Every path of both nodes (strips,
// grid points and lines, the written surface, cloud points) maps a value the same way.

class SoState;

namespace ZelvikGL {

// Whether a render sends the nodes' own texture coordinates: texturing is on for unit 0 and
// no coordinate node above makes them. OpenGL's texture-coordinate generation (TEXGEN,
// which is how the toolkit's coordinate functions reach a render) replaces what a node
// would send, and a function evaluated per vertex (FUNCTION) is not the nodes' mapping.
bool sendsTexCoords(SoState* state);

// t of a one-dimensional ramp: the middle row of a texture one texel high.
const float RAMP_T = 0.5f;
// t of the grid lines, which sample the ramp texture on a row of their own.
const float LINE_T = 0.1f;

// s of a value on the ramp over [min, min + range]: (value - min) / range. A range of
// exactly 0 counts as 1, so a flat range maps its minimum to 0 without a division by zero.
struct ValueRamp {
  float min;
  float range;

  static ValueRamp ofRange(float min, float range)
  {
    return ValueRamp{min, range == 0.0f ? 1.0f : range};
  }
  float s(float value) const { return (value - min) / range; }
};

// s and t of a horizontal position over the horizontal extent of the whole grid; an extent
// of exactly 0 counts as 1.
struct PlanarMap {
  float xExtent;
  float yExtent;

  static PlanarMap ofExtent(float xExtent, float yExtent)
  {
    return PlanarMap{xExtent == 0.0f ? 1.0f : xExtent, yExtent == 0.0f ? 1.0f : yExtent};
  }
  float s(float x) const { return x / xExtent; }
  float t(float y) const { return y / yExtent; }
};

} // namespace ZelvikGL

#endif
