#ifndef ZELVIKNODES_SURFACEOUTPUTS_H
#define ZELVIKNODES_SURFACEOUTPUTS_H

// The outputs of the surface band walker (SurfaceBands.h). Each has open(), vertex(point,
// normalSign) and close(); the walker is instantiated once per output, so no vertex asks
// where it goes.

#include "SurfaceBands.h"

#include <Inventor/SbVec3f.h>
#include <Inventor/SoPrimitiveVertex.h>

#include <GL/gl.h>

#include <cstdint>

namespace ZelvikSurface {

// Strips as toolkit primitives, for picking: `Shape` forwards to the node's beginShape,
// shapeVertex and endShape. Only the position of a primitive vertex is set.
template <class Shape>
struct PrimitiveOutput {
  Shape shape;
  SoPrimitiveVertex primitiveVertex;

  explicit PrimitiveOutput(const Shape& s)
    : shape(s)
  {
  }
  void open() { shape.begin(); }
  void vertex(const StripPoint& p, float)
  {
    primitiveVertex.setPoint(SbVec3f(p.x, p.y, p.z));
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

// The client arrays of the strip buffers: enabled and pointed at the buffers for the lifetime
// of the scope. `held` records that a scope holds them, so that the strips of every tile of
// a render share one scope and a scope opened inside it changes nothing.
class ClientArrays {
public:
  ClientArrays(bool& held, const float* vertices, const float* normals, const float* texCoords,
               bool sendTexCoords, bool sendNormals)
    : m_held(held)
    , m_owner(!held)
    , m_sendTexCoords(sendTexCoords)
    , m_sendNormals(sendNormals)
  {
    if (!m_owner)
      return;
    m_held = true;
    if (m_sendTexCoords) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    }
    if (m_sendNormals) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, 0, normals);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
  }
  ~ClientArrays()
  {
    if (!m_owner)
      return;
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
};

// Strips gathered into the node's strip buffers and drawn with glDrawArrays from the client
// arrays a ClientArrays scope holds; the current material colours them. A strip longer than
// the buffers is cut at their capacity.
struct ArrayOutput {
  float* vertices;
  float* normals;
  float* texCoords;
  // Vertices the buffers hold.
  int64_t capacity;
  bool sendTexCoords;
  bool sendNormals;
  int64_t count = 0;
  // A strip was cut.
  bool truncated = false;

  void open() { count = 0; }
  void vertex(const StripPoint& p, float sign)
  {
    if (count >= capacity) {
      truncated = true;
      return;
    }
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
    if (count >= 3)
      glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(count));
  }
};

} // namespace ZelvikSurface

#endif
