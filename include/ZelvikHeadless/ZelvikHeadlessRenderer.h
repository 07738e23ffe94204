#ifndef ZELVIKHEADLESS_ZELVIKHEADLESSRENDERER_H
#define ZELVIKHEADLESS_ZELVIKHEADLESSRENDERER_H

#include <ZelvikHeadless/ZelvikHeadlessApi.h>

#include <Inventor/SbColor.h>
#include <Inventor/SbViewportRegion.h>

#include <cstdint>
#include <string>
#include <vector>

class SoGLRenderAction;
class SoNode;

// Draws a scene graph without a window: an OSMesa context with an RGBA colour buffer and a
// 24-bit depth buffer, a toolkit render action bound to it, and the image read back.
//
// The host initialises the toolkit (SoDB::init, and the node classes it uses) before it
// constructs one. The program must link OSMesa before libGL, so that the process resolves
// every gl* call, the nodes' included, to OSMesa; linking this component through its CMake
// target or its pkg-config file does that. Construction checks that it holds: when it does
// not, or when no context could be made, isValid() is false, getErrorMessage() says why, and
// render() and writePng() do nothing. The renderer owns its context and its image; the scene
// stays the host's. When the renderer goes, the toolkit is told that its context ends and
// frees what it made there (display lists, textures).
class ZELVIK_HEADLESS_API ZelvikHeadlessRenderer {
public:
  ZelvikHeadlessRenderer(int width, int height);
  ~ZelvikHeadlessRenderer();
  ZelvikHeadlessRenderer(const ZelvikHeadlessRenderer&) = delete;
  ZelvikHeadlessRenderer& operator=(const ZelvikHeadlessRenderer&) = delete;

  bool isValid() const { return m_context != nullptr; }
  // Why the renderer is not valid; empty when it is.
  const std::string& getErrorMessage() const { return m_error; }

  // Makes the context current on the calling thread (construction already did once).
  bool makeCurrent();

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  const SbViewportRegion& getViewportRegion() const { return m_viewport; }
  // The toolkit's cache context of this GL context (SoGLRenderAction::setCacheContext).
  uint32_t getCacheContext() const { return m_cacheContext; }
  // The render action that render() applies, for setting its transparency type and the like.
  SoGLRenderAction* getGLRenderAction() const { return m_action; }

  // Colour the image is cleared to before each render; black and opaque by default.
  void setBackgroundColor(const SbColor& color, float alpha = 1.f);
  const SbColor& getBackgroundColor() const { return m_background; }

  // Makes the context current, clears the image, turns depth testing on (the render action
  // takes it to be on, as a viewer's GL set-up leaves it), applies the render action to
  // `root` and waits for OpenGL to finish. False (drawing nothing) when the renderer is not
  // valid.
  bool render(SoNode* root);

  // The image as the last render left it: width × height RGBA bytes, bottom row first.
  const unsigned char* getBuffer() const { return m_buffer.data(); }

  // Writes the image as a PNG file, top row first. On failure (the file cannot be created or
  // written completely) no file is left at `path` and `error` names the file and the cause.
  bool writePng(const std::string& path, std::string& error) const;

private:
  void* m_context = nullptr;
  std::vector<unsigned char> m_buffer;
  int m_width;
  int m_height;
  SbViewportRegion m_viewport;
  uint32_t m_cacheContext = 0;
  SoGLRenderAction* m_action = nullptr;
  SbColor m_background;
  float m_backgroundAlpha = 1.f;
  std::string m_error;
};

#endif
