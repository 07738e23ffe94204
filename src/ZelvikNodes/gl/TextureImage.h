#ifndef ZELVIKNODES_TEXTUREIMAGE_H
#define ZELVIKNODES_TEXTUREIMAGE_H

class SoState;

namespace ZelvikGL {

// Height in texels of the current texture image of unit 0, 0 without one; a texture node's
// image reaches a render as a GL image rather than as raw bytes.
int textureImageHeight(SoState* state);

} // namespace ZelvikGL

#endif
