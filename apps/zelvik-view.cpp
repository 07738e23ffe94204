// Shows grids and point clouds in an interactive examiner viewer (SoQt), with keys to
// switch styles and options and the last frame's figures on screen:
// zelvik-view [INPUT ...] [options]; without inputs the built-in terrain.
#include "common/Allocator.h"
#include "common/Cli.h"
#include "common/Inputs.h"
#include "common/Scene.h"

#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/Qt/SoQt.h>
#include <Inventor/Qt/viewers/SoQtExaminerViewer.h>
#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoFont.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoText2.h>
#include <Inventor/nodes/SoTranslation.h>
#include <Inventor/actions/SoGLRenderAction.h>

#include <GL/gl.h>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// Whether the X display that DISPLAY names can be opened (ViewDisplay.cpp, apart from Qt's
// headers, whose names X11's macros would clash with).
bool displayOpens();

namespace {

using namespace zelvik_apps;

const char* const kKeys[2] = {
  "keys: 1 surface  2 lines  3 points  4 boxes  f every point of the cloud",
  "      c culling  p pixel sub-sampling  b budget sub-sampling  o sorting  t colour  +/- budget  q quit"};

// Everything the callbacks reach.
struct Viewer {
  Scene* scene = nullptr;
  SceneOptions options;
  SoText2* text = nullptr;
  std::chrono::steady_clock::time_point frameStart;
  // The overlay's lines for the last frame, and what the overlay shows without its time.
  std::vector<std::string> lines;
  std::string shownFigures;
  bool updateQueued = false;
};

// Shows the last frame's lines. Setting the text asks for one more frame, so it is set
// only when the figures changed, not for a new frame time alone.
void showFigures(Viewer* viewer)
{
  viewer->updateQueued = false;
  viewer->text->string.setNum(0);
  for (size_t k = 0; k < viewer->lines.size(); ++k)
    viewer->text->string.set1Value(int(k), viewer->lines[k].c_str());
}

const char* onOff(bool on)
{
  return on ? "on" : "off";
}

void startFrame(void* data, SoAction* action)
{
  if (action->isOfType(SoGLRenderAction::getClassTypeId()))
    static_cast<Viewer*>(data)->frameStart = std::chrono::steady_clock::now();
}

// After the nodes have drawn: the figures of this frame, for the overlay.
void endFrame(void* data, SoAction* action)
{
  if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
    return;
  Viewer* viewer = static_cast<Viewer*>(data);
  glFinish();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              viewer->frameStart).count();
  char head[256];
  std::snprintf(head, sizeof(head),
                "culling %s  pixel sub-sampling %s  budget sub-sampling %s  sorting %s  "
                "budget %d / %d points",
                onOff(viewer->options.culling), onOff(viewer->options.pixelSubSampling),
                onOff(viewer->options.subSampling), onOff(viewer->options.sorting),
                viewer->options.budget, viewer->options.maxPoints);
  const std::string figures = std::string(head) + "\n" + viewer->scene->figures();
  if (figures == viewer->shownFigures || viewer->updateQueued)
    return;
  viewer->shownFigures = figures;
  char time[64];
  std::snprintf(time, sizeof(time), "frame %.1f ms", ms);
  viewer->lines.assign(1, time);
  std::istringstream lines(figures);
  std::string line;
  while (std::getline(lines, line))
    viewer->lines.push_back(line);
  viewer->lines.push_back(kKeys[0]);
  viewer->lines.push_back(kKeys[1]);
  viewer->updateQueued = true;
  QTimer::singleShot(0, [viewer] { showFigures(viewer); });
}

// Keys reach the program before the viewer, in viewing and in picking mode alike.
SbBool keyPressed(void* data, QEvent* qtEvent)
{
  if (qtEvent->type() != QEvent::KeyPress)
    return FALSE;
  Viewer* viewer = static_cast<Viewer*>(data);
  const QKeyEvent* event = static_cast<const QKeyEvent*>(qtEvent);
  SceneOptions& o = viewer->options;
  switch (event->key()) {
  case Qt::Key_1: o.gridStyle = GridStyle::SURFACE; break;
  case Qt::Key_2: o.gridStyle = GridStyle::LINES; break;
  case Qt::Key_3: o.gridStyle = GridStyle::POINTS; break;
  case Qt::Key_4:
    o.gridStyle = GridStyle::BOXES;
    o.cloudStyle = o.cloudStyle == CloudStyle::BOXES ? CloudStyle::POINTS : CloudStyle::BOXES;
    break;
  case Qt::Key_F:
    o.cloudStyle = o.cloudStyle == CloudStyle::FULL ? CloudStyle::POINTS : CloudStyle::FULL;
    break;
  case Qt::Key_C: o.culling = !o.culling; break;
  case Qt::Key_P: o.pixelSubSampling = !o.pixelSubSampling; break;
  case Qt::Key_B: o.subSampling = !o.subSampling; break;
  case Qt::Key_O: o.sorting = !o.sorting; break;
  case Qt::Key_T:
    o.colouring = o.colouring == Colouring::NONE    ? Colouring::TABLE
                  : o.colouring == Colouring::TABLE ? Colouring::RAMP
                                                    : Colouring::NONE;
    break;
  case Qt::Key_Plus:
  case Qt::Key_Equal:
    if (o.budget <= (1 << 29) && o.maxPoints <= (1 << 29)) {
      o.budget *= 2;
      o.maxPoints *= 2;
    }
    break;
  case Qt::Key_Q:
    SoQt::exitMainLoop();
    return TRUE;
  case Qt::Key_Minus:
    o.budget = o.budget > 1000 ? o.budget / 2 : o.budget;
    o.maxPoints = o.maxPoints > 1000 ? o.maxPoints / 2 : o.maxPoints;
    break;
  default:
    return FALSE;
  }
  viewer->scene->apply(o);
  return TRUE;
}

SoSeparator* makeOverlay(Viewer& viewer)
{
  SoSeparator* overlay = new SoSeparator;
  SoCallback* end = new SoCallback;
  end->setCallback(endFrame, &viewer);
  overlay->addChild(end);
  SoOrthographicCamera* camera = new SoOrthographicCamera;
  camera->viewportMapping = SoCamera::LEAVE_ALONE;
  camera->height = 2.f;
  camera->position.setValue(0.f, 0.f, 5.f);
  overlay->addChild(camera);
  SoLightModel* unlit = new SoLightModel;
  unlit->model = SoLightModel::BASE_COLOR;
  overlay->addChild(unlit);
  SoMaterial* colour = new SoMaterial;
  colour->diffuseColor.setValue(1.f, 1.f, 0.6f);
  overlay->addChild(colour);
  SoFont* font = new SoFont;
  font->size = 14.f;
  overlay->addChild(font);
  SoTranslation* corner = new SoTranslation;
  corner->translation.setValue(-0.98f, 0.93f, 0.f);
  overlay->addChild(corner);
  viewer.text = new SoText2;
  overlay->addChild(viewer.text);
  return overlay;
}

} // namespace

int main(int argc, char** argv)
{
  zelvik_apps::keepFreedHeapMemory();
  CLI::App app("Shows height-field grids and point clouds with ZelvikNodes in an examiner "
               "viewer.",
               "zelvik-view");
  InputOptions inputs;
  SceneOptions sceneOptions;
  CameraOptions camera;
  StyleTexts styles;
  std::string windowSize = "1024x768";
  double quitAfter = 0.0;
  // A cloud or grid larger than its budget is drawn within it unless told otherwise.
  sceneOptions.subSampling = true;
  addCommonOptions(app, inputs, sceneOptions, camera, styles);
  app.add_option("--window", windowSize, "Window size WxH");
  app.add_option("--quit-after", quitAfter, "Close after this many seconds (0: stay open)")
    ->check(CLI::NonNegativeNumber);
  const int parsed = parseCommandLine(app, argc, argv);
  if (parsed >= 0)
    return parsed;
  finishCommonOptions(app, styles, inputs, sceneOptions);
  inputs.pointColouring = sceneOptions.pointColouring;
  int width = 0, height = 0;
  if (!parseGridSize(windowSize, width, height) || width > 8192 || height > 8192) {
    std::fprintf(stderr, "zelvik-view: --window wants WxH, not \"%s\"\n", windowSize.c_str());
    return 2;
  }
  inputs.wantProperty = true;
  sceneOptions.ownLight = false;

  // The data first: a bad input is reported even where no window can open.
  std::string error;
  Viewer viewer;
  Scene scene;
  std::string notes;
  if (!loadInputs(inputs, scene, notes, error)) {
    std::fprintf(stderr, "zelvik-view: %s\n", error.c_str());
    return 1;
  }
  std::fputs(notes.c_str(), stdout);
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    std::fprintf(stderr, "zelvik-view: no display (DISPLAY is not set); zelvik-render draws "
                         "without one\n");
    return 1;
  }
  // Qt aborts when it cannot reach the X display it is given: ask the display first.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (std::getenv("DISPLAY") != nullptr && (platform == nullptr || std::strcmp(platform, "xcb") == 0)) {
    if (!displayOpens()) {
      std::fprintf(stderr, "zelvik-view: no display (cannot open DISPLAY %s); zelvik-render "
                           "draws without one\n",
                   std::getenv("DISPLAY"));
      return 1;
    }
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QWidget* window = SoQt::init(qtArgc, qtArgv, "zelvik-view");
  if (window == nullptr) {
    std::fprintf(stderr, "zelvik-view: cannot open a window\n");
    return 1;
  }
  ZelvikNodes::init();
  ZelvikPointSet::initClass();

  viewer.scene = &scene;
  viewer.options = sceneOptions;
  scene.build(sceneOptions);
  scene.frame(SbViewportRegion(short(width), short(height)), camera.azimuth, camera.elevation,
              camera.zoom);

  SoCallback* start = new SoCallback;
  start->setCallback(startFrame, &viewer);
  scene.root()->insertChild(start, 0);
  scene.root()->addChild(makeOverlay(viewer));

  SoQtExaminerViewer* examiner = new SoQtExaminerViewer(window);
  examiner->setSceneGraph(scene.root());
  examiner->setEventCallback(keyPressed, &viewer);
  examiner->setTitle("zelvik-view");
  examiner->setHeadlight(TRUE);
  examiner->setAutoClipping(TRUE);
  examiner->setBackgroundColor(SbColor(0.08f, 0.09f, 0.12f));
  window->resize(width, height);
  SoQt::show(window);
  // Without a window manager the first paint gets a tiny viewport: resize once shown.
  QTimer::singleShot(1000, [window, width, height] { window->resize(width, height + 1); });
  if (quitAfter > 0.0)
    QTimer::singleShot(int(quitAfter * 1000.0), [] { SoQt::exitMainLoop(); });
  std::printf("%s\n%s\n", kKeys[0], kKeys[1]);
  SoQt::mainLoop();
  delete examiner;
  return 0;
}
