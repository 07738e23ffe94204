/*
 * Opens an X window with a current GLX context, draws scenes into it and reads the pixels back.
 * The constructor acquires display, window and context in turn and stores the context only once it
 * is current, so valid() covers the whole chain. render leaves its frame in the back buffer
 * without swapping; countLitPixels and writePpm fetch it from there into the shared m_pixels, so
 * they see the latest render.
 */
#include "GlxWindow.h"

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace zelvik_bench {

namespace {

Bool isMapNotifyOf(Display*, XEvent* event, XPointer window)
{
  return event->type == MapNotify && event->xmap.window == reinterpret_cast<Window>(window);
}

} // namespace

// A failing step returns early and leaves what was acquired so far in the members for the
// destructor.
GlxWindow::GlxWindow(int width, int height)
  : m_width(width), m_height(height), m_pixels(size_t(width) * size_t(height) * 4)
{
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return;
  m_display = display;
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                      GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
  XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
  if (!visual)
    return;
  Window root = RootWindow(display, visual->screen);
  m_colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  XSetWindowAttributes windowAttributes = {};
  windowAttributes.colormap = m_colormap;
  // Without this mask no MapNotify would arrive and the XIfEvent below would wait forever.
  windowAttributes.event_mask = StructureNotifyMask;
  m_window = XCreateWindow(display, root, 0, 0, unsigned(width), unsigned(height), 0,
                           visual->depth, InputOutput, visual->visual,
                           CWColormap | CWEventMask, &windowAttributes);
  XMapWindow(display, m_window);
  XEvent event;
  XIfEvent(display, &event, isMapNotifyOf, reinterpret_cast<XPointer>(m_window));
  GLXContext context = glXCreateContext(display, visual, nullptr, True);
  XFree(visual);
  if (!context || !glXMakeCurrent(display, m_window, context)) {
    // m_context is not set yet, so the destructor would not free this one.
    if (context)
      glXDestroyContext(display, context);
    return;
  }
  m_context = context;
  // The same id goes to each render action, so the toolkit can reuse GL caches built in earlier
  // frames.
  m_cacheContext = SoGLCacheContextElement::getUniqueCacheContext();
  glViewport(0, 0, width, height);
}

GlxWindow::~GlxWindow()
{
  Display* display = static_cast<Display*>(m_display);
  if (!display)
    return;
  if (m_context) {
    glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, static_cast<GLXContext>(m_context));
  }
  if (m_window)
    XDestroyWindow(display, m_window);
  if (m_colormap)
    XFreeColormap(display, m_colormap);
  // The connection stays open until the process ends: closing it unloads Mesa's driver,
  // whose remaining allocations would then read as leaks of an unknown module.
  XFlush(display);
}

const char* GlxWindow::renderer() const
{
  const GLubyte* name = m_context ? glGetString(GL_RENDERER) : nullptr;
  return name ? reinterpret_cast<const char*>(name) : "none";
}

void GlxWindow::render(SoNode* root)
{
  glDrawBuffer(GL_BACK);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SoGLRenderAction action(viewport());
  action.setCacheContext(m_cacheContext);
  action.apply(root);
  glFinish();
}

void GlxWindow::readBack()
{
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
}

int64_t GlxWindow::countLitPixels()
{
  readBack();
  int64_t lit = 0;
  const size_t count = size_t(m_width) * size_t(m_height);
  for (size_t p = 0; p < count; ++p) {
    const uint8_t* rgba = &m_pixels[p * 4];
    // Alpha is left out, because the clear sets it to 1 and would make background pixels count.
    if (rgba[0] | rgba[1] | rgba[2])
      ++lit;
  }
  return lit;
}

bool GlxWindow::writePpm(const char* path)
{
  readBack();
  FILE* file = std::fopen(path, "wb");
  if (!file)
    return false;
  std::fprintf(file, "P6\n%d %d\n255\n", m_width, m_height);
  // glReadPixels delivers the bottom row first and PPM wants the top one first, so rows are
  // written in reverse; writing 3 of the 4 bytes drops alpha.
  for (int y = m_height - 1; y >= 0; --y)
    for (int x = 0; x < m_width; ++x)
      std::fwrite(&m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4], 1, 3, file);
  // fclose flushes what is still buffered, so a full disk may show only here.
  return std::fclose(file) == 0;
}

} // namespace zelvik_bench
