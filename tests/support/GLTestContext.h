#ifndef ZELVIK_TESTS_GLTESTCONTEXT_H
#define ZELVIK_TESTS_GLTESTCONTEXT_H

// Headless OpenGL for the tests: an OSMesa context, real toolkit actions applied to a
// scene, pixels read back and the primitives of a render captured in feedback mode.

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>

#include <Inventor/SbLinear.h>
#include <Inventor/SbViewportRegion.h>

#include <GL/gl.h>

#include <cstdint>
#include <functional>
#include <vector>

class SoNode;
class SoCamera;

namespace zelvik_test {

// SoDB::init, ZelvikNodes::init and ZelvikPointSet::initClass, once per process.
void initToolkit();

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Rgba& o) const { return !(*this == o); }
};

// The headless component's OSMesa context (RGBA, 24-bit depth buffer, made current on
// construction) under the names the tests use, with pixel checks beside it. Constructing one
// initialises the toolkit (initToolkit). render() clears to black first.
class OffscreenContext : public ZelvikHeadlessRenderer {
public:
  OffscreenContext(int width, int height);

  bool valid() const { return isValid(); }
  int width() const { return getWidth(); }
  int height() const { return getHeight(); }
  const SbViewportRegion& viewport() const { return getViewportRegion(); }
  uint32_t cacheContext() const { return getCacheContext(); }

  // Pixel (x, y), origin at the bottom left, as the last render left it.
  Rgba pixel(int x, int y) const;
  // Number of pixels that differ from `background`.
  int countPixelsNot(Rgba background = {0, 0, 0, 255}) const;
  // Writes the colour buffer as a binary PPM (top row first), for looking at failures.
  bool writePpm(const char* path) const;
};

// One vertex as feedback mode reports it (GL_4D_COLOR_TEXTURE): window coordinates,
// colour and texture coordinates after the pipeline.
struct FeedbackVertex {
  float x, y, z, w;
  float r, g, b, a;
  float s, t, p, q;
};

struct FeedbackPrimitive {
  enum Kind { POINT, LINE, LINE_RESET, POLYGON, BITMAP, DRAW_PIXEL, COPY_PIXEL, PASS_THROUGH };
  Kind kind;
  std::vector<FeedbackVertex> vertices;
};

// Runs `draw` with the current context in feedback mode and returns what OpenGL received,
// in order. Triangle strips come back as one POLYGON of three vertices per triangle.
std::vector<FeedbackPrimitive> captureFeedback(const std::function<void()>& draw,
                                               int capacityFloats = 1 << 22);

// Window coordinates (pixels, origin bottom left) of object point `p` seen through
// `camera` in `viewport`, for comparing with feedback vertices.
SbVec3f toWindow(SoCamera* camera, const SbViewportRegion& viewport, const SbVec3f& p);

// An orthographic camera looking down -z at the rectangle [x0, x1] × [y0, y1] of the
// plane z = 0, filling a square viewport exactly.
SoCamera* makeTopDownCamera(float x0, float x1, float y0, float y1);

} // namespace zelvik_test

#endif
