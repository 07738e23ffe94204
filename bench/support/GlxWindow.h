#ifndef ZELVIK_BENCH_GLXWINDOW_H
#define ZELVIK_BENCH_GLXWINDOW_H

// A mapped X window with a direct GLX context made current, for benchmarks that compare our
// nodes with the toolkit's own shapes: the toolkit's vertex-array paths only draw through GLX.

#include <Inventor/SbViewportRegion.h>

#include <cstdint>
#include <vector>

class SoNode;

namespace zelvik_bench {

class GlxWindow {
public:
  // Opens $DISPLAY, creates and maps a double-buffered RGBA window with a depth buffer and
  // makes a GLX context current on it. valid() tells whether all of it worked.
  GlxWindow(int width = 1024, int height = 768);
  ~GlxWindow();
  GlxWindow(const GlxWindow&) = delete;
  GlxWindow& operator=(const GlxWindow&) = delete;

  bool valid() const { return m_context != nullptr; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  SbViewportRegion viewport() const { return SbViewportRegion(m_width, m_height); }
  uint32_t cacheContext() const { return m_cacheContext; }
  // GL_RENDERER of the context, for the report.
  const char* renderer() const;

  // Clears to black, applies an SoGLRenderAction to `root` and waits with glFinish.
  void render(SoNode* root);
  // Reads the back buffer and counts the pixels that are not black.
  int64_t countLitPixels();
  // Writes the back buffer as a binary PPM (top row first).
  bool writePpm(const char* path);
  // Reads the back buffer: RGBA bytes, bottom row first.
  const std::vector<uint8_t>& readPixels()
  {
    readBack();
    return m_pixels;
  }

private:
  void readBack();

  void* m_display = nullptr;
  unsigned long m_window = 0;
  unsigned long m_colormap = 0;
  void* m_context = nullptr;
  int m_width;
  int m_height;
  uint32_t m_cacheContext = 0;
  std::vector<uint8_t> m_pixels;
};

} // namespace zelvik_bench

#endif
