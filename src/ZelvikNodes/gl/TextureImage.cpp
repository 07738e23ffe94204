/*
 * Finds the height of the current texture by asking the raw image element first and the GL image
 * element only when that reports a height of 0.
 */
#include "gl/TextureImage.h"

#include <Inventor/SbImage.h>
#include <Inventor/elements/SoGLMultiTextureImageElement.h>
#include <Inventor/elements/SoTextureImageElement.h>
#include <Inventor/misc/SoGLImage.h>

namespace ZelvikGL {

int textureImageHeight(SoState* state)
{
  SbVec2s size(0, 0);
  int numComponents = 0;
  SoTextureImageElement::getImage(state, size, numComponents);
  if (size[1] != 0)
    return size[1];
  SoMultiTextureImageElement::Model model;
  SbColor blendColor;
  const SoGLImage* glImage = SoGLMultiTextureImageElement::get(state, 0, model, blendColor);
  // A GL image can lack a source image, so both pointers are tested.
  if (glImage == nullptr || glImage->getImage() == nullptr)
    return 0;
  return glImage->getImage()->getSize()[1];
}

} // namespace ZelvikGL
