/*
 * Renders test scenes off screen and turns the results into data that tests can compare: single
 * pixels, counts, an image file, or the list of primitives OpenGL processed. Constructing a
 * context initialises the toolkit and then the renderer, whose buffer the pixel methods read.
 * Feedback capture works on whichever context is current, and toWindow projects object points into
 * the same window coordinates, so that the two can be compared. The camera helper gives a view in
 * which those positions are easy to predict.
 */
#include "GLTestContext.h"

#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/SbViewVolume.h>
#include <Inventor/nodes/SoOrthographicCamera.h>

#include <cstdio>

namespace zelvik_test {

void initToolkit()
{
  // A plain flag without a lock: the first call must not race with another thread.
  static bool done = false;
  if (done)
    return;
  SoDB::init();
  ZelvikNodes::init();
  ZelvikPointSet::initClass();
  done = true;
}

// The toolkit is initialised before the renderer is constructed, which needs it.
OffscreenContext::OffscreenContext(int width, int height)
  : ZelvikHeadlessRenderer((initToolkit(), width), height)
{
}

Rgba OffscreenContext::pixel(int x, int y) const
{
  // No bounds check: x and y must lie inside the image. At width 64, pixel (3, 2) starts at byte
  // (2 * 64 + 3) * 4 = 524.
  const uint8_t* p = getBuffer() + (size_t(y) * size_t(getWidth()) + size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Alpha is compared too, so a black pixel whose alpha differs from the background's is counted.
int OffscreenContext::countPixelsNot(Rgba background) const
{
  int count = 0;
  for (int y = 0; y < getHeight(); ++y)
    for (int x = 0; x < getWidth(); ++x)
      if (pixel(x, y) != background)
        ++count;
  return count;
}

bool OffscreenContext::writePpm(const char* path) const
{
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr)
    return false;
  std::fprintf(f, "P6\n%d %d\n255\n", getWidth(), getHeight());
  // The buffer starts with the bottom row and PPM with the top one, hence the descending loop.
  for (int y = getHeight() - 1; y >= 0; --y)
    for (int x = 0; x < getWidth(); ++x) {
      const Rgba c = pixel(x, y);
      const uint8_t rgb[3] = {c.r, c.g, c.b};
      std::fwrite(rgb, 1, 3, f);
    }
  // Closing flushes what is still buffered, so a write error may first show here.
  return std::fclose(f) == 0;
}

std::vector<FeedbackPrimitive> captureFeedback(const std::function<void()>& draw,
                                               int capacityFloats)
{
  std::vector<GLfloat> buffer(static_cast<size_t>(capacityFloats));
  // The buffer has to be set before feedback mode is entered; OpenGL rejects the call once inside.
  // It must also stay alive and unmoved until the mode is left.
  glFeedbackBuffer(capacityFloats, GL_4D_COLOR_TEXTURE, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  // Leaving feedback mode returns the number of floats written, or a negative number if the buffer
  // was too small.
  const GLint used = glRenderMode(GL_RENDER);

  std::vector<FeedbackPrimitive> primitives;
  if (used < 0) // overflow: report nothing rather than a truncated list
    return primitives;
  // Four floats each for position, colour and texture coordinates, matching GL_4D_COLOR_TEXTURE
  // above; changing that format means changing this.
  const int stride = 12;
  auto readVertices = [&](GLint& pos, int n, FeedbackPrimitive& prim) {
    for (int k = 0; k < n; ++k) {
      const GLfloat* v = &buffer[size_t(pos)];
      prim.vertices.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                               v[10], v[11]});
      pos += stride;
    }
  };
  GLint pos = 0;
  while (pos < used) {
    const int token = int(buffer[size_t(pos++)]);
    FeedbackPrimitive prim;
    switch (token) {
    case GL_POINT_TOKEN:
      prim.kind = FeedbackPrimitive::POINT;
      readVertices(pos, 1, prim);
      break;
    case GL_LINE_TOKEN:
    case GL_LINE_RESET_TOKEN:
      prim.kind = token == GL_LINE_TOKEN ? FeedbackPrimitive::LINE : FeedbackPrimitive::LINE_RESET;
      readVertices(pos, 2, prim);
      break;
    case GL_POLYGON_TOKEN: {
      prim.kind = FeedbackPrimitive::POLYGON;
      // Only polygons carry a vertex count after the token. A triangle takes 1 + 1 + 3 * 12 = 38
      // floats, so the default capacity holds about 110000 of them.
      const int n = int(buffer[size_t(pos++)]);
      readVertices(pos, n, prim);
      break;
    }
    case GL_BITMAP_TOKEN:
    case GL_DRAW_PIXEL_TOKEN:
    case GL_COPY_PIXEL_TOKEN:
      prim.kind = token == GL_BITMAP_TOKEN       ? FeedbackPrimitive::BITMAP
                  : token == GL_DRAW_PIXEL_TOKEN ? FeedbackPrimitive::DRAW_PIXEL
                                                 : FeedbackPrimitive::COPY_PIXEL;
      readVertices(pos, 1, prim);
      break;
    case GL_PASS_THROUGH_TOKEN:
      prim.kind = FeedbackPrimitive::PASS_THROUGH;
      // Skips the marker's single value; the entry is kept, with no vertices.
      ++pos;
      break;
    default:
      return primitives; // unknown token: stop rather than misread the rest
    }
    primitives.push_back(prim);
  }
  return primitives;
}

SbVec3f toWindow(SoCamera* camera, const SbViewportRegion& viewport, const SbVec3f& p)
{
  const SbVec2s size = viewport.getViewportSizePixels();
  const SbViewVolume volume = camera->getViewVolume(float(size[0]) / float(size[1]));
  SbVec3f screen;
  volume.projectToScreen(p, screen);
  // The projection yields 0 to 1 across the view, so 0.5 in a 256-pixel viewport becomes 128. The
  // viewport's origin is not added, and depth stays in 0 to 1.
  return SbVec3f(screen[0] * size[0], screen[1] * size[1], screen[2]);
}

// Returned with no reference held: the caller must add it to a scene or ref it.
SoCamera* makeTopDownCamera(float x0, float x1, float y0, float y1)
{
  SoOrthographicCamera* camera = new SoOrthographicCamera;
  camera->position.setValue(0.5f * (x0 + x1), 0.5f * (y0 + y1), 1000.f);
  // The longer side decides, so a rectangle that is not square is still wholly visible, with a
  // margin along its shorter side.
  camera->height.setValue(y1 - y0 > x1 - x0 ? y1 - y0 : x1 - x0);
  camera->nearDistance.setValue(1.f);
  camera->farDistance.setValue(2000.f);
  camera->aspectRatio.setValue(1.f);
  // Stops the toolkit from adjusting the view volume to the viewport's shape.
  camera->viewportMapping.setValue(SoCamera::LEAVE_ALONE);
  return camera;
}

} // namespace zelvik_test
