#ifndef ZELVIKNODES_GRIDLINEOUTPUTS_H
#define ZELVIKNODES_GRIDLINEOUTPUTS_H

// The outputs of the points and lines walkers (GridLines.h): drawn in immediate mode, or
// handed to the toolkit's primitive callbacks through `Shape`, which forwards point(vertex)
// and line(from, to) to the node.

#include "gl/MultiDrawArrays.h"
#include "gl/TexCoordRule.h"
#include "grid/GridValues.h"

#include <Inventor/SbVec3f.h>
#include <Inventor/SoPrimitiveVertex.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstring>

namespace ZelvikGrid {

// Grid points or polylines in immediate mode as `mode` (points; line strips, or points under
// a points draw style), with the value's ramp coordinate on row `t` when `texCoords`, and the
// point's colour from `colorOf` when there is one (colour-table mode).
struct GLVertices {
  GLenum mode;
  bool texCoords;
  ZelvikGL::ValueRamp ramp;
  float t;
  const GridValues* colorOf = nullptr;

  void begin() const { glBegin(mode); }
  void vertex(int i, int j, float x, float y, float z, float value) const
  {
    if (colorOf != nullptr) {
      float r, g, b;
      colorOf->color(i, j, r, g, b);
      glColor3f(r, g, b);
    }
    if (texCoords)
      glTexCoord2f(ramp.s(value), t);
    glVertex3f(x, y, z);
  }
  void point(int i, int j, float x, float y, float z, float value) const
  {
    vertex(i, j, x, y, z, value);
  }
  void end() const { glEnd(); }
};

// Where the array outputs below gather: the strip buffers' vertices and texture coordinates
// (`capacity` vertices), and first vertex and count of each polyline (capacity / 2 + 1);
// in colour-table mode also the colours (four floats a vertex) that `colorOf` gives.
struct VertexBatch {
  float* vertices;
  float* texCoords;
  GLint* firsts;
  GLsizei* counts;
  int64_t capacity;
  // With the value's ramp coordinate on row `t` when `texCoords` is sent.
  bool sendTexCoords;
  ZelvikGL::ValueRamp ramp;
  float t;
  int64_t count = 0;
  float* colors = nullptr;
  const GridValues* colorOf = nullptr;

  void store(int i, int j, float x, float y, float z, float value)
  {
    if (colorOf != nullptr) {
      float* c = colors + 4 * count;
      colorOf->color(i, j, c[0], c[1], c[2]);
      c[3] = 1.0f;
    }
    if (sendTexCoords) {
      texCoords[2 * count] = ramp.s(value);
      texCoords[2 * count + 1] = t;
    }
    vertices[3 * count] = x;
    vertices[3 * count + 1] = y;
    vertices[3 * count + 2] = z;
    ++count;
  }
};

// Grid points gathered into the strip buffers and drawn a batch at a time with one
// glDrawArrays, from the client arrays a ClientArrays scope holds.
struct ArrayPoints : VertexBatch {
  explicit ArrayPoints(const VertexBatch& batch)
    : VertexBatch(batch)
  {
  }
  void begin() {}
  void point(int i, int j, float x, float y, float z, float value)
  {
    if (count == capacity)
      finish();
    store(i, j, x, y, z, value);
  }
  void end() {}
  void finish()
  {
    if (count > 0)
      glDrawArrays(GL_POINTS, 0, GLsizei(count));
    count = 0;
  }
};

// Polylines gathered into the strip buffers and drawn a batch at a time as `mode` (line
// strips, or points under a points draw style): one glMultiDrawArrays where the context has
// it, else glDrawArrays per polyline. A batch is drawn when the buffers are full, with the
// open polyline moved to their front, and at finish(); a polyline longer than the buffers is
// cut at their capacity.
struct ArrayPolylines : VertexBatch {
  GLenum mode;
  ZelvikGL::MultiDrawArrays::Draw multiDraw;
  int64_t first = 0;
  GLsizei numLines = 0;

  ArrayPolylines(const VertexBatch& batch, GLenum drawMode,
                 ZelvikGL::MultiDrawArrays::Draw multiDrawArrays)
    : VertexBatch(batch)
    , mode(drawMode)
    , multiDraw(multiDrawArrays)
  {
  }
  void begin() { first = count; }
  void vertex(int i, int j, float x, float y, float z, float value)
  {
    if (count == capacity && !makeRoom())
      return;
    store(i, j, x, y, z, value);
  }
  void end()
  {
    firsts[numLines] = GLint(first);
    counts[numLines] = GLsizei(count - first);
    ++numLines;
  }
  void finish()
  {
    draw();
    count = 0;
    first = 0;
  }

private:
  bool makeRoom()
  {
    if (first == 0)
      return false;
    draw();
    const int64_t n = count - first;
    std::memmove(vertices, vertices + 3 * first, size_t(n) * 3 * sizeof(float));
    if (sendTexCoords)
      std::memmove(texCoords, texCoords + 2 * first, size_t(n) * 2 * sizeof(float));
    if (colorOf != nullptr)
      std::memmove(colors, colors + 4 * first, size_t(n) * 4 * sizeof(float));
    count = n;
    first = 0;
    return true;
  }
  void draw()
  {
    if (numLines > 0 && multiDraw != nullptr)
      multiDraw(mode, firsts, counts, numLines);
    else
      for (GLsizei k = 0; k < numLines; ++k)
        glDrawArrays(mode, firsts[k], counts[k]);
    numLines = 0;
  }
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
  void point(int, int, float x, float y, float z, float)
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
  void vertex(int, int, float x, float y, float z, float)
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
