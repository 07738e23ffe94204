#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>

#include "PngFile.h"

#include <Inventor/C/glue/gl.h>
#include <Inventor/SoDB.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/misc/SoContextHandler.h>

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <dlfcn.h>

#include <cstring>

namespace {

// The warnings handler in force before a ZelvikHeadlessRenderer took it over for a moment.
struct PreviousHandler {
  SoErrorCB* callback;
  void* data;
};

// Passes every toolkit warning on except the one that the toolkit's GL glue posts when it
// looks for a GLX context and finds the OSMesa one instead: expected here, and said nowhere
// else.
void dropMissingGlxWarning(const SoError* error, void* data)
{
  const SbString text = error->getDebugString();
  if (std::strstr(text.getString(), "glxglue_isdirect") != nullptr)
    return;
  const PreviousHandler* previous = static_cast<const PreviousHandler*>(data);
  if (previous->callback != nullptr)
    previous->callback(error, previous->data);
}

// Whether the gl* functions that this process binds by name, which are the ones the nodes'
// own calls reach, act on the current OSMesa context. They do not when libGL came before
// OSMesa in the program's link order; the toolkit then reads a null GL version and crashes.
bool glCallsReachOSMesa()
{
  typedef void(GLAPIENTRY * ClearColor)(GLclampf, GLclampf, GLclampf, GLclampf);
  typedef void(GLAPIENTRY * GetFloatv)(GLenum, GLfloat*);
  const ClearColor osmesaClearColor =
    reinterpret_cast<ClearColor>(OSMesaGetProcAddress("glClearColor"));
  const GetFloatv osmesaGetFloatv =
    reinterpret_cast<GetFloatv>(OSMesaGetProcAddress("glGetFloatv"));
  if (osmesaClearColor == nullptr || osmesaGetFloatv == nullptr)
    return false;
  osmesaClearColor(0.f, 0.f, 0.f, 0.f);
  glClearColor(0.25f, 0.5f, 0.75f, 1.f);
  GLfloat seen[4] = {0.f, 0.f, 0.f, 0.f};
  osmesaGetFloatv(GL_COLOR_CLEAR_VALUE, seen);
  osmesaClearColor(0.f, 0.f, 0.f, 0.f); // OpenGL's initial value
  return seen[0] == 0.25f && seen[1] == 0.5f && seen[2] == 0.75f && seen[3] == 1.f;
}

// The file of the library that this process's glClearColor comes from, for the message.
std::string libraryOfGlCalls()
{
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&glClearColor), &info) != 0 && info.dli_fname != nullptr)
    return info.dli_fname;
  return "another OpenGL library";
}

void release(OSMesaContext context)
{
  // Mesa 22 can crash destroying a context that is still current.
  OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
  OSMesaDestroyContext(context);
}

} // namespace

ZelvikHeadlessRenderer::ZelvikHeadlessRenderer(int width, int height)
  : m_width(width), m_height(height), m_background(0.f, 0.f, 0.f)
{
  const char* const who = "ZelvikHeadlessRenderer: ";
  if (!SoDB::isInitialized()) {
    m_error = std::string(who) + "the toolkit is not initialised (call SoDB::init first)";
    return;
  }
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    m_error = std::string(who) + "an image of " + std::to_string(width) + "x" +
              std::to_string(height) + " pixels cannot be drawn (1 to 16384 each way)";
    return;
  }
  m_viewport = SbViewportRegion(short(width), short(height));
  m_buffer.assign(size_t(width) * size_t(height) * 4, 0);
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (context == nullptr) {
    m_error = std::string(who) + "OSMesa could not create a context";
    return;
  }
  if (!OSMesaMakeCurrent(context, m_buffer.data(), GL_UNSIGNED_BYTE, width, height)) {
    m_error = std::string(who) + "OSMesa could not make its context current";
    OSMesaDestroyContext(context);
    return;
  }
  if (!glCallsReachOSMesa()) {
    m_error = std::string(who) + "this program's OpenGL calls go to " + libraryOfGlCalls() +
              ", not to the OSMesa context: link OSMesa before libGL (the CMake target "
              "ZelvikNodes::Headless and the pkg-config file ZelvikHeadless do)";
    release(context);
    return;
  }
  m_context = context;

  // The toolkit's GL glue of this cache context is made now, with the toolkit's warning about
  // the missing GLX context kept out of the host's output; renders then reuse it.
  m_cacheContext = SoGLCacheContextElement::getUniqueCacheContext();
  PreviousHandler previous = {SoDebugError::getHandlerCallback(), SoDebugError::getHandlerData()};
  SoDebugError::setHandlerCallback(dropMissingGlxWarning, &previous);
  cc_glglue_instance(int(m_cacheContext));
  SoDebugError::setHandlerCallback(previous.callback, previous.data);

  m_action = new SoGLRenderAction(m_viewport);
  m_action->setCacheContext(m_cacheContext);
}

ZelvikHeadlessRenderer::~ZelvikHeadlessRenderer()
{
  delete m_action;
  if (m_context == nullptr)
    return;
  makeCurrent();
  // The toolkit frees what it made in this context (display lists, textures) while it is
  // current, and the rasteriser's threads finish with the buffer before it goes.
  SoContextHandler::destructingContext(m_cacheContext);
  glFinish();
  release(static_cast<OSMesaContext>(m_context));
}

bool ZelvikHeadlessRenderer::makeCurrent()
{
  return m_context != nullptr &&
         OSMesaMakeCurrent(static_cast<OSMesaContext>(m_context), m_buffer.data(),
                           GL_UNSIGNED_BYTE, m_width, m_height);
}

void ZelvikHeadlessRenderer::setBackgroundColor(const SbColor& color, float alpha)
{
  m_background = color;
  m_backgroundAlpha = alpha;
}

bool ZelvikHeadlessRenderer::render(SoNode* root)
{
  if (!makeCurrent())
    return false;
  glViewport(0, 0, m_width, m_height);
  glClearColor(m_background[0], m_background[1], m_background[2], m_backgroundAlpha);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The toolkit only tells GL of depth-test changes, and leaves on the state it starts from.
  glEnable(GL_DEPTH_TEST);
  m_action->apply(root);
  glFinish();
  return true;
}

bool ZelvikHeadlessRenderer::writePng(const std::string& path, std::string& error) const
{
  if (!isValid()) {
    error = "cannot write " + path + ": the renderer drew no image (" + m_error + ")";
    return false;
  }
  return zelvik_headless::writePngFile(path, m_width, m_height, m_buffer.data(), error);
}
