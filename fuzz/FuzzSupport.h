#ifndef ZELVIK_FUZZ_FUZZSUPPORT_H
#define ZELVIK_FUZZ_FUZZSUPPORT_H

// Shared by the fuzz targets: one headless OSMesa context per process, awkward floats, a
// fuzzed camera and traversal state, and every toolkit action applied to a scene.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class SoNode;
class SoSeparator;

namespace zelvik_fuzz {

// Toolkit, both node classes and a current OSMesa context; standard output goes to
// /dev/null (the point cloud node prints a line per frame). Once per process.
void initProcess();

// A float that is likely to hurt: NaN, infinities, the absent value, extremes of
// magnitude, denormals, zero of either sign, -100, or any bit pattern.
float awkwardFloat(FuzzedDataProvider& in);
// A small coordinate most of the time, an awkward float otherwise.
float coordinate(FuzzedDataProvider& in);
// An int that is likely to hurt: 0, 1, -1, INT_MIN, INT_MAX, or anything.
int awkwardInt(FuzzedDataProvider& in);

// A separator with render caching off, a camera looking at `shape` (fitted to it or placed
// by the input), a light, and optionally complexity, draw style, a texture (one or two
// texels high), a texture-coordinate function and a transform, then `shape`.
SoSeparator* buildScene(FuzzedDataProvider& in, SoNode* shape);

// Applies SoGLRenderAction (one or two frames), SoRayPickAction, SoGetBoundingBoxAction,
// SoCallbackAction and SoWriteAction to `root`, in an order chosen by the input, and reads
// the written scene back. `check` runs after every action.
void applyActions(FuzzedDataProvider& in, SoNode* root, void (*check)(void*), void* checkData);

// Bitwise snapshot of a host array, for proving the nodes never write it.
struct HostArray {
  const void* data = nullptr;
  size_t bytes = 0;
  std::vector<unsigned char> copy;
  void take(const void* p, size_t n);
  // Aborts (a fuzz finding) when the array changed since take().
  void verify(const char* what) const;
};

} // namespace zelvik_fuzz

#endif
