#ifndef ZELVIK_BENCH_BENCHFRAMES_H
#define ZELVIK_BENCH_BENCHFRAMES_H

// What the benchmarks that draw headless share: their renderers, the lit-pixel check every
// timed frame passes and an oblique view over a data set.

#include <cstddef>

class SbVec3f;
class SoNode;
class SoSeparator;
class SoShapeHints;
class ZelvikHeadlessRenderer;

namespace zelvik_bench {

// Width and height of the renderer's frames, in pixels.
const int kFrameSize = 512;

// The toolkit and the library's node classes, the point cloud's among them; once a process.
void initNodes();

// A headless renderer of width x height made after initNodes(), the caller's to delete; when it
// has no context, says why after `program` and ends the process.
ZelvikHeadlessRenderer* makeRenderer(int width, int height, const char* program);

// The process's headless renderer of kFrameSize x kFrameSize pixels, made on the first call
// after the toolkit and the library's node classes are initialised.
ZelvikHeadlessRenderer& renderer();

// The pixels of an RGBA image that are not black.
int litPixels(const unsigned char* rgba, size_t pixels);

// Renders `root` once and answers the number of pixels that are not black (0 when nothing
// could be drawn).
int renderLit(SoNode* root);

// Adds to `root` a directional light along `direction` and counter-clockwise shape hints, and
// answers the hints.
SoShapeHints* addLightAndHints(SoSeparator* root, const SbVec3f& direction);

// A scene holding a reference: a camera south of the centre of [0, w] x [0, h] looking at
// it from 45 degrees above, a directional light, counter-clockwise shape hints, then `shape`.
SoSeparator* makeObliqueScene(SoNode* shape, float w, float h);

} // namespace zelvik_bench

#endif
