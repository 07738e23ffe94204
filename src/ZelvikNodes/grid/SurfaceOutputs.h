#ifndef ZELVIKNODES_SURFACEOUTPUTS_H
#define ZELVIKNODES_SURFACEOUTPUTS_H

// The outputs of the surface band walker (SurfaceBands.h). Each has open(), vertex(point,
// normalSign) and close(); the walker is instantiated once per output, so no vertex asks
// where it goes.

#include "gl/MultiDrawArrays.h"
#include "grid/SurfaceBands.h"

#include <Inventor/SbVec3f.h>
#include <Inventor/SoPrimitiveVertex.h>

#include <GL/gl.h>

#include <cstdint>
#include <cstring>

namespace ZelvikGrid {

// Strips as toolkit primitives, for picks and the other actions that collect primitives:
// `Shape` forwards to the node's beginShape, shapeVertex and endShape. A primitive vertex
// carries its position and its normal, with the strip's sign when `windingSign` is set (as
// drawn), else the surface's own (a picked point's).
template <class Shape>
struct PrimitiveOutput {
  Shape shape;
  bool windingSign;
  SoPrimitiveVertex primitiveVertex;

  PrimitiveOutput(const Shape& s, bool withWindingSign)
    : shape(s)
    , windingSign(withWindingSign)
  {
  }
  void open() { shape.begin(); }
  void vertex(const StripPoint& p, float sign)
  {
    const float n = windingSign ? sign : 1.0f;
    primitiveVertex.setPoint(SbVec3f(p.x, p.y, p.z));
    primitiveVertex.setNormal(SbVec3f(n * p.nx, n * p.ny, n * p.nz));
    shape.vertex(&primitiveVertex);
  }
  void close() { shape.end(); }
};

// Strips in immediate mode with a colour and a normal per vertex (colour-table mode).
struct ImmediateOutput {
  void open() { glBegin(GL_TRIANGLE_STRIP); }
  void vertex(const StripPoint& p, float sign)
  {
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, p.color);
    // The toolkit keeps colour material on, which makes OpenGL ignore the diffuse material.
    glColor4fv(p.color);
    glNormal3f(sign * p.nx, sign * p.ny, sign * p.nz);
    glVertex3f(p.x, p.y, p.z);
  }
  void close() { glEnd(); }
};

// Points the client arrays that are sent at the buffers; the colour array too with `colors`.
inline void pointClientArrays(const float* vertices, const float* normals, const float* texCoords,
                              bool sendTexCoords, bool sendNormals,
                              const float* colors = nullptr)
{
  if (colors != nullptr)
    glColorPointer(4, GL_FLOAT, 0, colors);
  if (sendTexCoords)
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
  if (sendNormals)
    glNormalPointer(GL_FLOAT, 0, normals);
  glVertexPointer(3, GL_FLOAT, 0, vertices);
}

// The client arrays of the strip buffers: enabled and pointed at the buffers for the lifetime
// of the scope, when `active`. `held` records that a scope holds them, so that the strips of
// every tile of a render share one scope and a scope opened inside it changes nothing.
class ClientArrays {
public:
  // With `colors`, also a colour array of four floats per vertex.
  ClientArrays(bool& held, const float* vertices, const float* normals, const float* texCoords,
               bool sendTexCoords, bool sendNormals, bool active = true,
               const float* colors = nullptr)
    : m_held(held)
    , m_owner(active && !held)
    , m_sendTexCoords(sendTexCoords)
    , m_sendNormals(sendNormals)
    , m_sendColors(colors != nullptr)
  {
    if (!m_owner)
      return;
    m_held = true;
    if (m_sendColors)
      glEnableClientState(GL_COLOR_ARRAY);
    if (m_sendTexCoords)
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (m_sendNormals)
      glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    pointClientArrays(vertices, normals, texCoords, m_sendTexCoords, m_sendNormals, colors);
  }
  ~ClientArrays()
  {
    if (!m_owner)
      return;
    if (m_sendColors)
      glDisableClientState(GL_COLOR_ARRAY);
    if (m_sendTexCoords)
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (m_sendNormals)
      glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    m_held = false;
  }
  ClientArrays(const ClientArrays&) = delete;
  ClientArrays& operator=(const ClientArrays&) = delete;

private:
  bool& m_held;
  bool m_owner;
  bool m_sendTexCoords;
  bool m_sendNormals;
  bool m_sendColors;
};

// Strips kept in vertex, normal and texture-coordinate buffers with the first vertex and the
// vertex count of each; what the array outputs below share. A strip of fewer than three
// vertices is not kept: the next strip is gathered over it.
struct StripStore {
  float* vertices;
  float* normals;
  float* texCoords;
  // First vertex and vertex count of each strip; capacity / 3 + 1 entries.
  GLint* firsts;
  GLsizei* counts;
  // Vertices the buffers hold.
  int64_t capacity;
  bool sendTexCoords;
  bool sendNormals;
  // Vertices gathered, and the first of the open strip.
  int64_t count = 0;
  int64_t first = 0;
  GLsizei numStrips = 0;
  // The last strip closed, kept or too short to keep.
  int64_t lastFirst = 0;
  int64_t lastCount = 0;
  // Four floats of colour per vertex, kept when `sendColors`.
  float* colors = nullptr;
  bool sendColors = false;

  void open() { first = count; }
  // Adds a vertex; the caller has made sure that count < capacity.
  void store(const StripPoint& p, float sign)
  {
    if (sendColors)
      std::memcpy(colors + 4 * count, p.color, 4 * sizeof(float));
    if (sendTexCoords) {
      texCoords[2 * count] = p.s;
      texCoords[2 * count + 1] = p.t;
    }
    if (sendNormals) {
      normals[3 * count] = sign * p.nx;
      normals[3 * count + 1] = sign * p.ny;
      normals[3 * count + 2] = sign * p.nz;
    }
    vertices[3 * count] = p.x;
    vertices[3 * count + 1] = p.y;
    vertices[3 * count + 2] = p.z;
    ++count;
  }
  void close()
  {
    lastFirst = first;
    lastCount = count - first;
    if (lastCount >= 3) {
      firsts[numStrips] = GLint(first);
      counts[numStrips] = GLsizei(lastCount);
      ++numStrips;
    } else {
      count = first;
    }
  }
};

// Strips kept in the store and not drawn (a walk ahead of the drawing); vertices past the
// store's capacity are dropped and `overflow` is set.
struct BoundedOutput : StripStore {
  bool overflow = false;

  explicit BoundedOutput(const StripStore& buffers)
    : StripStore(buffers)
  {
  }
  void vertex(const StripPoint& p, float sign)
  {
    if (count >= capacity) {
      overflow = true;
      return;
    }
    store(p, sign);
  }
};

// Draws `numStrips` strips of the client arrays: one glMultiDrawArrays when `multiDraw` is
// there, else glDrawArrays per strip.
inline void drawStrips(ZelvikGL::MultiDrawArrays::Draw multiDraw, const GLint* firsts,
                       const GLsizei* counts, GLsizei numStrips)
{
  if (numStrips == 0)
    return;
  if (multiDraw != nullptr) {
    multiDraw(GL_TRIANGLE_STRIP, firsts, counts, numStrips);
    return;
  }
  for (GLsizei k = 0; k < numStrips; ++k)
    glDrawArrays(GL_TRIANGLE_STRIP, firsts[k], counts[k]);
}

// Strips gathered into the node's strip buffers and drawn a batch at a time, from the client
// arrays a ClientArrays scope holds: one glMultiDrawArrays over the batch's strips when the
// context has it, else glDrawArrays per strip; the current material colours them, or a colour
// per vertex where the store keeps colours. A batch is
// drawn when the buffers are full and at finish(). A strip longer than the buffers is cut at
// their capacity.
struct ArrayOutput : StripStore {
  // Null where the context has no glMultiDrawArrays.
  ZelvikGL::MultiDrawArrays::Draw multiDraw;
  // A strip was cut.
  bool truncated = false;

  ArrayOutput(const StripStore& buffers, ZelvikGL::MultiDrawArrays::Draw multiDrawArrays)
    : StripStore(buffers)
    , multiDraw(multiDrawArrays)
  {
  }
  void vertex(const StripPoint& p, float sign)
  {
    if (count >= capacity && !makeRoom()) {
      truncated = true;
      return;
    }
    store(p, sign);
  }
  // Draws the batch. Afterwards the buffers begin with the last strip closed, as if each
  // strip had been gathered from their start.
  void finish()
  {
    draw();
    if (lastFirst > 0 && lastCount > 0)
      moveToFront(lastFirst, lastCount);
    count = 0;
    first = 0;
    lastFirst = 0;
  }

private:
  // Draws the strips closed so far and moves the open strip to the front of the buffers;
  // false when the open strip alone fills them.
  bool makeRoom()
  {
    if (first == 0)
      return false;
    draw();
    moveToFront(first, count - first);
    count -= first;
    first = 0;
    return true;
  }
  void moveToFront(int64_t from, int64_t n)
  {
    std::memmove(vertices, vertices + 3 * from, size_t(n) * 3 * sizeof(float));
    if (sendNormals)
      std::memmove(normals, normals + 3 * from, size_t(n) * 3 * sizeof(float));
    if (sendTexCoords)
      std::memmove(texCoords, texCoords + 2 * from, size_t(n) * 2 * sizeof(float));
    if (sendColors)
      std::memmove(colors, colors + 4 * from, size_t(n) * 4 * sizeof(float));
  }
  void draw()
  {
    drawStrips(multiDraw, firsts, counts, numStrips);
    numStrips = 0;
  }
};

} // namespace ZelvikGrid

#endif
