#ifndef ZELVIKNODES_SURFACECOLORSCOPE_H
#define ZELVIKNODES_SURFACECOLORSCOPE_H

#include <Inventor/SbColor.h>

class SoState;

namespace ZelvikGL {

// How a grid frame colours its surface, for the lifetime of the scope, inside the render's
// push and pop of the toolkit's state: with `colorTable`, a colour per vertex (colour material
// on, texturing off in the toolkit's state); with `lowComplexity`, the one colour `flat`.
// On leaving, OpenGL gets back the traversal's diffuse colour, the toolkit its colour-material
// and texturing settings, and the toolkit's record of the diffuse colour is marked stale.
class SurfaceColorScope {
public:
  SurfaceColorScope(SoState* state, bool colorTable, bool lowComplexity, const SbColor& flat,
                    const SbColor& diffuse);
  ~SurfaceColorScope();
  SurfaceColorScope(const SurfaceColorScope&) = delete;
  SurfaceColorScope& operator=(const SurfaceColorScope&) = delete;

private:
  SoState* m_state;
  bool m_colorTable;
  bool m_lowComplexity;
  SbColor m_diffuse;
  int m_colorMaterial = 0;
  int m_textureEnabled = 0;
};

} // namespace ZelvikGL

#endif
