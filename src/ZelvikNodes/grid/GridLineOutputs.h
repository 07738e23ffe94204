#ifndef ZELVIKNODES_GRIDLINEOUTPUTS_H
#define ZELVIKNODES_GRIDLINEOUTPUTS_H

// The outputs of the points and lines walkers (GridLines.h): drawn in immediate mode, or
// handed to the toolkit's primitive callbacks through `Shape`, which forwards point(vertex)
// and line(from, to) to the node.

#include "gl/TexCoordRule.h"

#include <Inventor/SbVec3f.h>
#include <Inventor/SoPrimitiveVertex.h>

#include <GL/gl.h>

namespace ZelvikGrid {

// Grid points or polylines in immediate mode as `mode` (points; line strips, or points under
// a points draw style), with the value's ramp coordinate on row `t` when `texCoords`.
struct GLVertices {
  GLenum mode;
  bool texCoords;
  ZelvikGL::ValueRamp ramp;
  float t;

  void begin() const { glBegin(mode); }
  void vertex(float x, float y, float z, float value) const
  {
    if (texCoords)
      glTexCoord2f(ramp.s(value), t);
    glVertex3f(x, y, z);
  }
  void point(float x, float y, float z, float value) const { vertex(x, y, z, value); }
  void end() const { glEnd(); }
};

// Grid points as toolkit point primitives.
template <class Shape>
struct PrimitivePoints {
  Shape shape;
  SoPrimitiveVertex primitiveVertex;

  explicit PrimitivePoints(const Shape& s)
    : shape(s)
  {
  }
  void begin() {}
  void point(float x, float y, float z, float)
  {
    primitiveVertex.setPoint(SbVec3f(x, y, z));
    shape.point(&primitiveVertex);
  }
  void end() {}
};

// Polylines as toolkit segments, or as points where `points` (the polylines drawn as points).
template <class Shape>
struct PrimitivePolylines {
  Shape shape;
  bool points;
  SoPrimitiveVertex ends[2];
  int count = 0;

  PrimitivePolylines(const Shape& s, bool asPoints)
    : shape(s)
    , points(asPoints)
  {
  }
  void begin() { count = 0; }
  void vertex(float x, float y, float z, float)
  {
    SoPrimitiveVertex& v = ends[count % 2];
    v.setPoint(SbVec3f(x, y, z));
    if (points)
      shape.point(&v);
    else if (count > 0)
      shape.line(&ends[(count + 1) % 2], &v);
    ++count;
  }
  void end() {}
};

} // namespace ZelvikGrid

#endif
