#ifndef ZELVIKNODES_STRIPFACES_H
#define ZELVIKNODES_STRIPFACES_H

#include <GL/gl.h>

namespace ZelvikGL {

// The grid's strips wind both ways and their normals follow the winding, which lights them
// from the viewer's side only with both sides lit, no face culled and counter-clockwise front
// faces. When `active`, this scope sets that for its lifetime, whatever the host's shape
// hints, and then gives OpenGL back the state the toolkit had sent, so that its record stays
// true.
class StripFaces {
public:
  explicit StripFaces(bool active)
    : m_active(active)
  {
    if (!m_active)
      return;
    glGetBooleanv(GL_LIGHT_MODEL_TWO_SIDE, &m_twoSide);
    m_culling = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_FRONT_FACE, &m_frontFace);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
  }
  ~StripFaces()
  {
    if (!m_active)
      return;
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, m_twoSide);
    if (m_culling)
      glEnable(GL_CULL_FACE);
    glFrontFace(GLenum(m_frontFace));
  }
  StripFaces(const StripFaces&) = delete;
  StripFaces& operator=(const StripFaces&) = delete;

private:
  bool m_active;
  GLboolean m_twoSide = GL_FALSE;
  GLboolean m_culling = GL_FALSE;
  GLint m_frontFace = GL_CCW;
};

} // namespace ZelvikGL

#endif
