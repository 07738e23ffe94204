#ifndef ZELVIK_TESTS_RELIABILITY_H
#define ZELVIK_TESTS_RELIABILITY_H

// For the bad-input tests: what each toolkit action made of a scene, and proof that the
// host's arrays came through the actions unchanged.

#include <Inventor/SbBox3f.h>
#include <Inventor/SbLinear.h>

#include <cstddef>
#include <string>
#include <vector>

class SoNode;

namespace zelvik_test {

class OffscreenContext;

// A bitwise copy of a host array taken at construction; unchanged() compares it again.
class HostArrayGuard {
public:
  HostArrayGuard(const void* data, size_t bytes);
  bool unchanged() const;

private:
  const void* m_data;
  std::vector<unsigned char> m_copy;
};

struct PrimitiveCounts {
  long triangles = 0;
  long lines = 0;
  long points = 0;
  long total() const { return triangles + lines + points; }
};

// Pixels lit by one render of `root` into `context`.
int renderLitPixels(OffscreenContext& context, SoNode* root);
// Points that a ray through window pixel `pixel` picks (pick-all).
int pickCount(OffscreenContext& context, SoNode* root, SbVec2s pixel, float radius = 2.f);
// SoGetBoundingBoxAction over `root`.
SbBox3f boundingBox(OffscreenContext& context, SoNode* root);
// Primitives the toolkit's callback action received.
PrimitiveCounts primitiveCounts(OffscreenContext& context, SoNode* root);
// The scene as SoWriteAction writes it; `readBack` tells whether SoDB::readAll accepted it.
std::string writeScene(SoNode* root, bool* readBack = nullptr);

} // namespace zelvik_test

#endif
