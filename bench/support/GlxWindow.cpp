#include "GlxWindow.h"
#include "ResidentMemory.h"

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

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
    if (context)
      glXDestroyContext(display, context);
    return;
  }
  m_context = context;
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
  for (int y = m_height - 1; y >= 0; --y)
    for (int x = 0; x < m_width; ++x)
      std::fwrite(&m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4], 1, 3, file);
  return std::fclose(file) == 0;
}

} // namespace zelvik_bench

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zelvik_bench {

int64_t peakResidentKb()
{
  return zelvik_test::statusKb("VmHWM");
}

double nowMs()
{
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

void printRecord(const Record& record)
{
  std::string line = "RESULT";
  for (const auto& entry : record)
    line += " " + entry.first + "=" + entry.second;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<Record> runSelf(const std::vector<std::string>& arguments, int& exitCode)
{
  std::vector<Record> records;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  exitCode = -1;
  if (length <= 0)
    return records;
  self[length] = '\0';
  std::string command = std::string("'") + self + "'";
  for (const std::string& argument : arguments)
    command += " '" + argument + "'";
  std::fflush(stdout);
  FILE* child = popen(command.c_str(), "r");
  if (!child)
    return records;
  char line[4096];
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, "RESULT ", 7) != 0) {
      std::fputs(line, stderr);
      continue;
    }
    Record record;
    std::istringstream words(line + 7);
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos)
        record[word.substr(0, equals)] = word.substr(equals + 1);
    }
    records.push_back(record);
  }
  const int status = pclose(child);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return records;
}

double number(const Record& record, const char* key)
{
  const auto found = record.find(key);
  return found == record.end() ? std::nan("") : std::strtod(found->second.c_str(), nullptr);
}

} // namespace zelvik_bench

namespace zelvik_bench {

std::vector<Record> runConfigurations(const std::vector<int64_t>& sizes,
                                      const std::vector<const char*>& configs, int frames,
                                      const char* imageDirectory, const char* imagePrefix,
                                      int threads)
{
  std::vector<Record> results;
  for (int64_t size : sizes)
    for (const char* config : configs) {
      std::fprintf(stderr, "running %s %lld ...\n", config, static_cast<long long>(size));
      std::vector<std::string> arguments = {"--child", config, std::to_string(size),
                                            std::to_string(frames), std::to_string(threads)};
      if (imageDirectory)
        arguments.push_back(std::string(imageDirectory) + "/" + imagePrefix + "_" + config +
                            "_" + std::to_string(size) + ".ppm");
      int exitCode = 0;
      std::vector<Record> records = runSelf(arguments, exitCode);
      Record record = records.empty() ? Record() : records.front();
      record["config"] = config;
      record["size"] = std::to_string(size);
      if (exitCode != 0)
        record["failed"] = std::to_string(exitCode);
      results.push_back(record);
    }
  return results;
}

const Record& findRecord(const std::vector<Record>& results, const char* config, int64_t size)
{
  static const Record none;
  for (const Record& record : results)
    if (record.at("config") == config && record.at("size") == std::to_string(size))
      return record;
  return none;
}

SoPerspectiveCamera* makeOverviewCamera(const SbViewportRegion& viewport, float extent,
                                        float heightRange)
{
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  camera->orientation.setValue(SbRotation(SbVec3f(1.f, 0.f, 0.f), 0.70f));
  SoSeparator* frame = new SoSeparator;
  frame->ref();
  SoTranslation* centre = new SoTranslation;
  centre->translation.setValue(extent * 0.5f, extent * 0.5f, 0.f);
  SoCube* box = new SoCube;
  box->width = extent;
  box->height = extent;
  box->depth = 2.f * heightRange;
  frame->addChild(centre);
  frame->addChild(box);
  camera->viewAll(frame, viewport, 1.02f);
  frame->unref();
  // viewAll frames the bounding sphere; come closer so that the box fills the viewport.
  SbVec3f direction;
  camera->orientation.getValue().multVec(SbVec3f(0.f, 0.f, -1.f), direction);
  const float distance = camera->focalDistance.getValue();
  camera->position = camera->position.getValue() + direction * (0.3f * distance);
  camera->focalDistance = 0.7f * distance;
  return camera;
}

} // namespace zelvik_bench
