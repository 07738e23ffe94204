#ifndef ZELVIKNODES_RENDERCACHES_H
#define ZELVIKNODES_RENDERCACHES_H

class SoState;

namespace ZelvikGL {

// Keeps the nodes' renders out of the toolkit's render caches: a node's render depends on
// the view volume, the viewport and the camera, thins afresh and leaves its selection for
// picking, so a replayed display list would show a stale frame and skip the selection.
// Invalidates every cache open in `state` (a separator with render caching on then builds
// none while the node is below it) and asks the separators above not to cache on their own.
void refuseRenderCaches(SoState* state);

} // namespace ZelvikGL

#endif
