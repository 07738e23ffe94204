/*
 * Blocks render caching in two steps: automatic caching is turned down, then open caches are
 * invalidated.
 */
#include "gl/RenderCaches.h"

#include <Inventor/elements/SoCacheElement.h>
#include <Inventor/elements/SoGLCacheContextElement.h>

namespace ZelvikGL {

void refuseRenderCaches(SoState* state)
{
  SoGLCacheContextElement::shouldAutoCache(state, SoGLCacheContextElement::DONT_AUTO_CACHE);
  SoCacheElement::invalidate(state);
}

} // namespace ZelvikGL
