#ifndef ZELVIKNODES_COLORMATERIALSCOPE_H
#define ZELVIKNODES_COLORMATERIALSCOPE_H

#include <GL/gl.h>

namespace ZelvikGL {

// Colours sent per vertex colour the lit surface as its diffuse material: when `active` and
// OpenGL's colour material is off, it is turned on for the diffuse colour of both faces for
// the lifetime of the scope and then turned off again with its faces and parameter as they
// were. Where the toolkit already has it on, nothing changes.
class ColorMaterialScope {
public:
  explicit ColorMaterialScope(bool active)
    : m_changed(active && !glIsEnabled(GL_COLOR_MATERIAL))
  {
    if (!m_changed)
      return;
    glGetIntegerv(GL_COLOR_MATERIAL_FACE, &m_face);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &m_parameter);
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
  }
  ~ColorMaterialScope()
  {
    if (!m_changed)
      return;
    glDisable(GL_COLOR_MATERIAL);
    glColorMaterial(GLenum(m_face), GLenum(m_parameter));
  }
  ColorMaterialScope(const ColorMaterialScope&) = delete;
  ColorMaterialScope& operator=(const ColorMaterialScope&) = delete;

private:
  bool m_changed;
  GLint m_face = GL_FRONT_AND_BACK;
  GLint m_parameter = GL_AMBIENT_AND_DIFFUSE;
};

} // namespace ZelvikGL

#endif
