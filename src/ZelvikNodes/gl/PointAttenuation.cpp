/*
 * Brackets a change of OpenGL's point parameters: the constructor saves both size limits before
 * overwriting them, and the destructor writes them back.
 */
#include "gl/PointAttenuation.h"

namespace ZelvikGL {

PointAttenuation::PointAttenuation(GLfloat referenceDistance, GLfloat minSize, GLfloat maxSize,
                                   bool needed)
  : m_entryPoints(needed ? PointParameters::lookUp() : PointParameters())
{
  if (!m_entryPoints.available())
    return;
  glGetFloatv(POINT_SIZE_MIN_EXT, &m_savedMinSize);
  glGetFloatv(POINT_SIZE_MAX_EXT, &m_savedMaxSize);
  m_entryPoints.attenuate(referenceDistance, minSize, maxSize);
}

PointAttenuation::~PointAttenuation()
{
  // When the scope was not needed the pointers stayed null, so nothing was saved and nothing is
  // restored.
  if (!m_entryPoints.available())
    return;
  const GLfloat none[3] = {1.0f, 0.0f, 0.0f};
  m_entryPoints.pointParameterfv(DISTANCE_ATTENUATION_EXT, none);
  m_entryPoints.pointParameterf(POINT_SIZE_MIN_EXT, m_savedMinSize);
  m_entryPoints.pointParameterf(POINT_SIZE_MAX_EXT, m_savedMaxSize);
}

} // namespace ZelvikGL
