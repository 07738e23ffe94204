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

// Grid points in immediate mode, with the value's ramp coordinate when `texCoords`.
struct GLPoints {
  bool texCoords;
  ZelvikGL::ValueRamp ramp;

  void begin() const { glBegin(GL_POINTS); }
  void point(float x, float y, float z, float value) const
  {
    if (texCoords)
      glTexCoord2f(ramp.s(value), ZelvikGL::RAMP_T);
    glVertex3f(x, y, z);
  }
  void end() const { glEnd(); }
};

// Polylines in immediate mode as `mode` (line strips, or points under a points draw style),
// with the value's coordinate on the lines' row of the ramp when `texCoords`.
struct GLPolylines {
  GLenum mode;
  bool texCoords;
  ZelvikGL::ValueRamp ramp;

  void begin() const { glBegin(mode); }
  void vertex(float x, float y, float z, float value) const
  {
    if (texCoords)
      glTexCoord2f(ramp.s(value), ZelvikGL::LINE_T);
    glVertex3f(x, y, z);
  }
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
