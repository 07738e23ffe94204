/*
 * Switches the toolkit's and OpenGL's colour state for one surface and undoes it on destruction.
 * The constructor records the colour-material and texturing settings it replaces, and the
 * destructor uses those records, so both must run at the same level of the state stack.
 */
#include "gl/SurfaceColorScope.h"

#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/misc/SoState.h>

#include <GL/gl.h>

namespace ZelvikGL {

SurfaceColorScope::SurfaceColorScope(SoState* state, bool colorTable, bool lowComplexity,
                                     const SbColor& flat, const SbColor& diffuse)
  : m_state(state)
  , m_colorTable(colorTable)
  , m_lowComplexity(lowComplexity)
  , m_diffuse(diffuse)
{
  if (m_lowComplexity)
    glColor3f(flat[0], flat[1], flat[2]);
  if (!m_colorTable)
    return;
  m_colorMaterial = SoLazyElement::getColorMaterial(state);
  if (!m_colorMaterial)
    SoLazyElement::setColorMaterial(state, TRUE);
  // Saved before the change below, since the destructor sets this value back without a test of its
  // own.
  m_textureEnabled = SoGLTextureEnabledElement::get(state);
  if (m_textureEnabled)
    SoGLTextureEnabledElement::set(state, nullptr, FALSE);
}

SurfaceColorScope::~SurfaceColorScope()
{
  if (m_colorTable) {
    const GLfloat material[4] = {m_diffuse[0], m_diffuse[1], m_diffuse[2], 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    SoLazyElement::setColorMaterial(m_state, SbBool(m_colorMaterial));
    SoGLTextureEnabledElement::set(m_state, nullptr, SbBool(m_textureEnabled));
  }
  // A flat colour replaced OpenGL's current colour, which is separate from the material set above,
  // so it needs its own restore.
  if (m_lowComplexity)
    glColor3f(m_diffuse[0], m_diffuse[1], m_diffuse[2]);
  // The colour OpenGL holds is no longer the one the toolkit last sent.
  if (m_colorTable || m_lowComplexity)
    SoGLLazyElement::getInstance(m_state)->reset(m_state, SoLazyElement::DIFFUSE_MASK);
}

} // namespace ZelvikGL

