/*
 * Decides from the toolkit's state who supplies texture coordinates; the coordinate type is looked
 * at only once unit 0 is known to be textured.
 */
#include "gl/TexCoordRule.h"

#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>

namespace ZelvikGL {

bool sendsTexCoords(SoState* state)
{
  if (!SoGLTextureEnabledElement::get(state, 0))
    return false;
  const SoTextureCoordinateElement::CoordType type = SoTextureCoordinateElement::getType(state, 0);
  return type != SoTextureCoordinateElement::FUNCTION && type != SoTextureCoordinateElement::TEXGEN;
}

} // namespace ZelvikGL
