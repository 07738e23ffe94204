// Shows grids and point clouds in an interactive examiner viewer (SoQt), with keys to
// switch styles and options, the last frame's figures, a legend and a scale bar on screen,
// and picks that answer with the data's coordinates and attributes:
// zelvik-view [INPUT ...] [options]; without inputs the built-in terrain.
#include "common/Allocator.h"
#include "common/Cli.h"
#include "common/Inputs.h"
#include "common/Overlay.h"
#include "common/Picking.h"
#include "common/Scene.h"
#include "view/ViewMarks.h"

#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/Qt/SoQt.h>
#include <Inventor/Qt/viewers/SoQtExaminerViewer.h>
#include <Inventor/SoDB.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <GL/gl.h>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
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
using Clock = std::chrono::steady_clock;

// Printed once at start and appended to every overlay text, so a key added to viewKey, drawingKey
// or handleEvent needs its words here too.
const char* const kKeys[] = {
  "keys: 1 surface  2 lines  3 points  4 boxes  f every point  t grid colour  m point colour",
  "  [ ] point size  e eye-dome lighting  l legend and scale bar  x bounding box",
  "  k show one class after another  K hide one class after another",
  "  c culling  p pixel sub-sampling  b budget sub-sampling  o sorting  +/- budgets",
  "  5 top  6 look north  7 look east  0 reset view  s screenshot  w wheel direction  q quit",
  "  Esc pick mode: a click picks, a second measures, Backspace clears"};
const int kNumKeyLines = int(sizeof(kKeys) / sizeof(kKeys[0]));
// Frame times shown at most this often when nothing else changes.
const double kTimeRefreshSeconds = 0.4;
// A spin left going after a drag stops after this long.
const double kLongestSpinSeconds = 8.0;

// Everything the callbacks reach.
struct Viewer {
  // Points at the Scene in main, which is declared before the Viewer and so outlives it.
  Scene* scene = nullptr;
  // The working copy of the options: keys change it, and Scene::apply hands the result to the
  // nodes.
  SceneOptions options;
  // The camera options of the command line, kept unchanged so that key 0 can return to them.
  CameraOptions camera;
  // Set in main before the scene graph is handed over, because endFrame and the overlay code
  // dereference it without a check.
  SoQtExaminerViewer* examiner = nullptr;
  Overlay overlay;
  ViewMarks marks;
  std::vector<std::string> files;
  Crs crs;
  std::string units;
  Clock::time_point frameStart;
  double frameMs = 0.0;
  // What the overlay shows, and when it last changed.
  std::string shownFigures;
  double shownMs = -1.0;
  Clock::time_point shownAt;
  // True while a zero-delay timer is pending, so that several requests within one event lead to
  // one rebuild of the overlay.
  bool updateQueued = false;
  // The frame that the overlay's own change asked for: its time alone shows nothing new.
  bool overlayFrame = false;
  int viewportWidth = 1;
  int viewportHeight = 1;
  bool legendShown = true;
  // Asks showFigures to make the legend anew; set by whatever may change colours or the legend's
  // visibility.
  bool legendDirty = true;
  Legend legend;
  std::vector<std::string> pickLines;
  std::string message;
  // With the two flags below, the state of measuring: no pick yet, one pick waiting for its
  // partner, or a finished pair.
  PickAnswer firstPick;
  bool hasFirstPick = false;
  bool measured = false;
  bool wheelReversed = false;
  // Set by the s key and cleared by captureFrame in the next GL render, the place where the pixels
  // can be read.
  bool screenshotWanted = false;
  Clock::time_point spinStart;
  bool spinning = false;
  // The class of each point, made for the class filter when first asked; the classes the
  // cloud has, and the step of the filter the keys have reached.
  std::vector<uint8_t> pointClasses;
  // In ascending order, as cycleClassFilter collects them by counting from 0 to 255.
  std::vector<int> classes;
  // 0 means every class is shown; n stands for classes[n - 1].
  int classStep = 0;
  bool classHidden = false;
};

// Prints the line and keeps it for the overlay, but asks for no update: the caller has to see that
// queueOverlay runs. The flush lets a program reading through a pipe get the line at once.
void say(Viewer* viewer, const std::string& line)
{
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  viewer->message = line;
}

const char* onOff(bool on)
{
  return on ? "on" : "off";
}

// The overlay's lines: the last frame's time and figures, picks, the last message, the keys.
std::vector<std::string> overlayLines(const Viewer& viewer, const std::string& figures)
{
  char time[96];
  std::snprintf(time, sizeof(time), "frame %.1f ms   %s", viewer.frameMs,
                viewer.examiner->isViewing() ? "viewing (Esc: pick mode)"
                                             : "pick mode: click a point (Esc: viewing)");
  std::vector<std::string> lines(1, time);
  std::istringstream text(figures);
  std::string line;
  // One overlay line per line of text; the newline that ends headFigures keeps the scene's figures
  // on lines of their own.
  while (std::getline(text, line))
    lines.push_back(line);
  // A pick's answer on two lines: where, then what.
  for (const std::string& pick : viewer.pickLines) {
    // Cuts at the first separator only: "a; b; c" becomes "a" and an indented "b; c". Without a
    // separator, substr takes the whole text and no second line follows.
    const size_t cut = pick.find("; ");
    lines.push_back(pick.substr(0, cut));
    if (cut != std::string::npos)
      lines.push_back("  " + pick.substr(cut + 2));
  }
  // Pick lines take the place of the message on screen; standard output has both.
  if (!viewer.message.empty() && viewer.pickLines.empty())
    lines.push_back(viewer.message);
  lines.insert(lines.end(), kKeys, kKeys + kNumKeyLines);
  return lines;
}

// The part of the figures that comes from the options. endFrame compares this text with what was
// last shown, so a changed switch or budget is enough to refresh the overlay. Eye-dome lighting is
// asked of the scene, since the option can be on while nothing is shaded.
std::string headFigures(const Viewer& viewer)
{
  const SceneOptions& o = viewer.options;
  char head[320];
  std::snprintf(head, sizeof(head),
                "culling %s  pixel sub-sampling %s  budget sub-sampling %s  sorting %s  "
                "eye-dome %s\nbudgets: grid %d primitives, points %d\n",
                onOff(o.culling), onOff(o.pixelSubSampling), onOff(o.subSampling),
                onOff(o.sorting), onOff(viewer.scene->eyeDomeShown()), o.budget, o.maxPoints);
  return head;
}

// Brings the overlay up to date from a timer, outside the traversal that draws its nodes. Clearing
// updateQueued first lets later requests queue again, and the shown values are stored for endFrame
// to compare with.
void showFigures(Viewer* viewer, const std::string& figures)
{
  viewer->updateQueued = false;
  // Changing the overlay makes the viewer draw once more; endFrame must not take that frame's time
  // as news, or the two would keep each other going.
  viewer->overlayFrame = true;
  viewer->shownFigures = figures;
  viewer->shownMs = viewer->frameMs;
  viewer->shownAt = Clock::now();
  viewer->overlay.setViewport(viewer->viewportWidth, viewer->viewportHeight);
  // The legend is made anew only on request; an empty one stands for hidden.
  if (viewer->legendDirty) {
    viewer->legend = viewer->legendShown ? legendOf(*viewer->scene, viewer->units) : Legend();
    viewer->legendDirty = false;
  }
  viewer->overlay.setLegend(viewer->legend);
  viewer->overlay.setScale(
    viewer->legendShown ? unitsPerPixel(viewer->examiner->getCamera(), viewer->viewportHeight) : 0.0,
    viewer->units);
  viewer->overlay.setLines(overlayLines(*viewer, figures));
}

// Puts the update off until the event loop is reached again, as callers may be in the middle of a
// render. The figures are read when the timer fires, not when the request is made, so they include
// whatever changed in between.
void queueOverlay(Viewer* viewer)
{
  if (viewer->updateQueued)
    return;
  viewer->updateQueued = true;
  QTimer::singleShot(0, [viewer] {
    showFigures(viewer, headFigures(*viewer) + viewer->scene->figures());
  });
}

void startFrame(void* data, SoAction* action)
{
  // Callback nodes are run by other actions too, such as picking or bounding boxes, which must not
  // restart the frame's clock.
  if (action->isOfType(SoGLRenderAction::getClassTypeId()))
    static_cast<Viewer*>(data)->frameStart = Clock::now();
}

// A spin left going stops after a while instead of drawing at full speed for ever.
void capSpin(Viewer* viewer)
{
  // Called once per drawn frame. A frame without animation resets the state, so each new spin gets
  // its full time.
  if (!viewer->examiner->isAnimating()) {
    viewer->spinning = false;
    return;
  }
  // The first frame of a spin only notes the time; the first frame more than 8 s later ends it.
  if (!viewer->spinning) {
    viewer->spinning = true;
    viewer->spinStart = Clock::now();
  } else if (std::chrono::duration<double>(Clock::now() - viewer->spinStart).count() >
             kLongestSpinSeconds) {
    viewer->spinning = false;
    // Stopping waits for the event loop, because this runs inside the render that the spin asked
    // for.
    QTimer::singleShot(0, [viewer] {
      viewer->examiner->stopAnimating();
      say(viewer, "spin stopped after 8 s (drag and let go to spin again)");
      queueOverlay(viewer);
    });
  }
}

// After the nodes have drawn: this frame's time and figures, for the overlay. The overlay
// changes when the figures or the view's scale do, and for a new frame time at most every
// kTimeRefreshSeconds, never for the time of the frame its own change drew.
void endFrame(void* data, SoAction* action)
{
  if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
    return;
  Viewer* viewer = static_cast<Viewer*>(data);
  // GL may return before the drawing is done; waiting here makes the measured time cover the
  // drawing and not just the issuing of commands.
  glFinish();
  viewer->frameMs =
    std::chrono::duration<double, std::milli>(Clock::now() - viewer->frameStart).count();
  const SbVec2s size = SoViewportRegionElement::get(action->getState()).getViewportSizePixels();
  const bool resized = size[0] != viewer->viewportWidth || size[1] != viewer->viewportHeight;
  viewer->viewportWidth = size[0];
  viewer->viewportHeight = size[1];
  capSpin(viewer);
  // Copied and cleared at once, so that one overlay change excuses one frame and the next is
  // judged normally.
  const bool ownFrame = viewer->overlayFrame;
  viewer->overlayFrame = false;
  const std::string figures = headFigures(*viewer) + viewer->scene->figures();
  const double since = std::chrono::duration<double>(Clock::now() - viewer->shownAt).count();
  // The time is printed with one decimal, so differences under 0.05 ms are not worth an update:
  // after 12.30 ms, 12.33 changes nothing, while 12.38 does once the interval is over.
  const bool timeDue = !ownFrame && since > kTimeRefreshSeconds &&
                       std::fabs(viewer->frameMs - viewer->shownMs) >= 0.05;
  const double scale = unitsPerPixel(viewer->examiner->getCamera(), viewer->viewportHeight);
  // The scale counts as moved beyond one percent: with 2.00 shown, 2.01 is ignored and 2.05
  // refreshes the bar. The comparison is relative, so it suits small and large scenes alike.
  const bool scaleMoved = viewer->legendShown && !ownFrame &&
                          std::fabs(scale - viewer->overlay.scale()) > 0.01 * scale;
  if (figures == viewer->shownFigures && !resized && !timeDue && !scaleMoved)
    return;
  queueOverlay(viewer);
}

// Writes what the window shows to a PNG next to the first input and names it.
void captureFrame(void* data, SoAction* action)
{
  // Runs as the last child of the root, so marks and overlay are already in the pixels it reads.
  Viewer* viewer = static_cast<Viewer*>(data);
  if (!viewer->screenshotWanted || !action->isOfType(SoGLRenderAction::getClassTypeId()))
    return;
  // Cleared before the work, so a failed save is reported once and not tried again every frame.
  viewer->screenshotWanted = false;
  const SbViewportRegion& region = SoViewportRegionElement::get(action->getState());
  const SbVec2s origin = region.getViewportOriginPixels(), size = region.getViewportSizePixels();
  QImage image(size[0], size[1], QImage::Format_RGBA8888);
  // Four bytes per pixel make every row a multiple of 4 bytes, which matches both this packing and
  // QImage's row alignment; the pixels can go straight into the image.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(origin[0], origin[1], size[0], size[1], GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  std::string base = viewer->files.empty() ? std::string("zelvik-view") : viewer->files[0];
  const size_t slash = base.find_last_of('/'), dot = base.find_last_of('.');
  // Only a dot after the last slash starts an extension: "data/hill.asc" gives "data/hill", while
  // "data.v2/hill" stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    base.erase(dot);
  std::string path;
  struct stat info;
  // Takes the first number whose name stat cannot find, so earlier screenshots stay.
  for (int n = 1; n < 10000; ++n) {
    path = base + "-view-" + std::to_string(n) + ".png";
    if (stat(path.c_str(), &info) != 0)
      break;
  }
  // GL delivers the bottom row first and QImage keeps the top row first, hence the vertical flip.
  if (image.mirrored().save(QString::fromStdString(path), "PNG"))
    say(viewer, "screenshot: " + path);
  else
    say(viewer, "screenshot: cannot write " + path);
  // The message changes no figure, so endFrame would not notice it; the update has to be asked for
  // here.
  queueOverlay(viewer);
}

// The first click stores a pick, the second measures from it, and a third starts over. A click
// that hits nothing leaves the stored picks and their marks as they are.
void pickAtCursor(Viewer* viewer, const QMouseEvent* event)
{
  const SbVec2s glSize = viewer->examiner->getViewportRegion().getWindowSize();
  // Qt counts rows down from the top, Inventor up from the bottom: in a view 768 pixels high, row
  // 0 becomes 767 and row 767 becomes 0.
  const SbVec2s pixel(short(event->pos().x()), short(glSize[1] - 1 - event->pos().y()));
  const PickAnswer pick =
    pickAt(*viewer->scene, viewer->examiner->getViewportRegion(), pixel, 6.f);
  if (!pick.found) {
    say(viewer, "pick: nothing here");
    queueOverlay(viewer);
    return;
  }
  const std::string line = pickLine(pick, viewer->crs.name);
  // A finished pair counts like no pick at all: this click replaces it and drops its lines and
  // marks.
  if (!viewer->hasFirstPick || viewer->measured) {
    viewer->firstPick = pick;
    viewer->hasFirstPick = true;
    viewer->measured = false;
    viewer->pickLines.assign(1, line);
    viewer->marks.setPicks(&pick.world, 1);
    say(viewer, line);
  } else {
    const SbVec3f ends[2] = {viewer->firstPick.world, pick.world};
    viewer->marks.setPicks(ends, 2);
    viewer->measured = true;
    say(viewer, line);
    const std::string distance = distanceLine(viewer->firstPick, pick);
    say(viewer, distance);
    // The overlay now holds three entries: the first pick, the second and the distance.
    viewer->pickLines.push_back(line);
    viewer->pickLines.push_back(distance);
  }
  queueOverlay(viewer);
}

// The usual direction by default: the wheel turned away from the user brings the scene
// nearer; `w` turns it the other way.
void zoomByWheel(Viewer* viewer, const QWheelEvent* event)
{
  SoCamera* camera = viewer->examiner->getCamera();
  const int delta = event->angleDelta().y();
  if (camera == nullptr || delta == 0)
    return;
  // The inequality acts as an exclusive or: reversing the wheel swaps the two directions.
  const bool nearer = (delta > 0) != viewer->wheelReversed;
  // Only the sign of the turn counts, not its size. The factors are reciprocal, so one step in and
  // one step out cancel.
  const float factor = nearer ? 1.f / 1.15f : 1.15f;
  if (camera->isOfType(SoOrthographicCamera::getClassTypeId())) {
    SoOrthographicCamera* ortho = static_cast<SoOrthographicCamera*>(camera);
    // An orthographic camera does not magnify by moving closer; a smaller view height does it.
    ortho->height = ortho->height.getValue() * factor;
    return;
  }
  SbVec3f direction;
  camera->orientation.getValue().multVec(SbVec3f(0.f, 0.f, -1.f), direction);
  const float distance = camera->focalDistance.getValue();
  // The point looked at stays fixed while the camera slides along its line of sight. At focal
  // distance 115, a step nearer gives 100 and moves the camera 15 units forward. As the steps are
  // proportional, the distance shrinks without reaching zero.
  const SbVec3f focus = camera->position.getValue() + direction * distance;
  camera->focalDistance = distance * factor;
  camera->position = focus - direction * (distance * factor);
}

// k shows one class after another alone, K hides one after another; every class after the
// last.
void cycleClassFilter(Viewer* viewer, bool hide)
{
  const PointData& points = viewer->scene->pointData();
  if (viewer->scene->points() == nullptr || !points.hasClassification()) {
    say(viewer, "class filter: the cloud has no classes");
    return;
  }
  // Done once, at the first use, since it visits every point; later key presses reuse the arrays.
  if (viewer->pointClasses.empty()) {
    viewer->pointClasses.resize(size_t(points.count()));
    bool present[256] = {};
    for (int64_t k = 0; k < points.count(); ++k) {
      // The class comes from the LAS reader where there is one, otherwise from the plain array. An
      // 8-bit class cannot run past the 256 flags.
      const uint8_t c = points.las ? points.las->getClassification(int(k)) : points.classification[size_t(k)];
      viewer->pointClasses[size_t(k)] = c;
      present[c] = true;
    }
    for (int c = 0; c < 256; ++c)
      if (present[c])
        viewer->classes.push_back(c);
  }
  // Changing between showing and hiding starts at the first class again instead of going on from
  // the other key's place.
  if (hide != viewer->classHidden)
    viewer->classStep = 0;
  viewer->classHidden = hide;
  // One step more than there are classes, for the state with all of them shown: classes 2, 5 and 6
  // give steps 1, 2, 3 and then 0.
  viewer->classStep = (viewer->classStep + 1) % (int(viewer->classes.size()) + 1);
  if (viewer->classStep == 0) {
    viewer->scene->points()->setClassFilter(nullptr, nullptr);
    say(viewer, "class filter: every class shown");
    return;
  }
  const int c = viewer->classes[size_t(viewer->classStep - 1)];
  // One bit per class, 256 in all; a set bit means the class is drawn.
  uint32_t mask[8];
  for (uint32_t& word : mask)
    word = hide ? 0xFFFFFFFFu : 0u;
  // Flipping serves both cases: it sets the bit in a mask of zeros and clears it in a mask of
  // ones. Class 37 is bit 5 of word 1, as 37 >> 5 is 1 and 37 & 31 is 5.
  mask[c >> 5] ^= 1u << (c & 31);
  viewer->scene->points()->setClassFilter(viewer->pointClasses.data(), mask);
  say(viewer, std::string("class filter: ") + (hide ? "all but " : "only ") + std::to_string(c) +
                " " + className(c));
}

void cyclePointColour(Viewer* viewer)
{
  const PointData& points = viewer->scene->pointData();
  if (viewer->scene->points() == nullptr) {
    say(viewer, "m colours a point cloud; this scene has none (t colours the grid)");
    return;
  }
  // Only colourings the cloud has data for are offered. Height is added unconditionally, so the
  // list is not empty and the modulo below is valid.
  std::vector<PointColouring> offered;
  if (points.hasRgb())
    offered.push_back(PointColouring::RGB);
  if (points.hasIntensity())
    offered.push_back(PointColouring::INTENSITY);
  if (points.hasClassification())
    offered.push_back(PointColouring::CLASSIFICATION);
  offered.push_back(PointColouring::HEIGHT);
  size_t at = 0;
  while (at < offered.size() && offered[at] != viewer->scene->pointColouring())
    ++at;
  // Wraps around: with RGB, intensity and height offered, height at index 2 leads back to RGB at
  // index 0.
  const PointColouring next = offered[(at + 1) % offered.size()];
  std::string note, error;
  viewer->scene->recolourPoints(next, note, error);
  // Names the colouring the scene reports after the change, not the one requested.
  say(viewer, std::string("point colour: by ") + pointColouringName(viewer->scene->pointColouring()) +
                (note.empty() ? "" : " (" + note + ")") + (error.empty() ? "" : " (" + error + ")"));
  viewer->legendDirty = true;
}

// Saving the home position makes the viewer's own home button return to the view chosen last.
void setView(Viewer* viewer, float azimuth, float elevation, float zoom, const char* name)
{
  viewer->scene->frame(viewer->examiner->getViewportRegion(), azimuth, elevation, zoom);
  viewer->examiner->saveHomePosition();
  say(viewer, std::string("view: ") + name);
}

// Keys that change what is shown rather than how the nodes draw; false for other keys.
bool viewKey(Viewer* viewer, int key)
{
  SceneOptions& o = viewer->options;
  switch (key) {
  case Qt::Key_BracketLeft:
  case Qt::Key_BracketRight:
    // Steps by one within 1 to 16; at either end the key leaves the size as it is.
    o.pointSize = std::max(1.f, std::min(16.f, o.pointSize + (key == Qt::Key_BracketRight ? 1.f : -1.f)));
    viewer->scene->apply(o);
    say(viewer, "point size " + std::to_string(int(o.pointSize)));
    return true;
  case Qt::Key_M: cyclePointColour(viewer); return true;
  case Qt::Key_K: cycleClassFilter(viewer, false); return true;
  case Qt::Key_E:
    o.eyeDome = !o.eyeDome;
    viewer->scene->apply(o);
    // Reports what is really shown: the option may be on for a scene without points, and then the
    // reason is added.
    say(viewer, std::string("eye-dome lighting ") + onOff(viewer->scene->eyeDomeShown()) +
                  (o.eyeDome && !viewer->scene->eyeDomeShown() ? " (it shades points only)" : ""));
    return true;
  case Qt::Key_L:
    viewer->legendShown = !viewer->legendShown;
    viewer->legendDirty = true;
    say(viewer, std::string("legend and scale bar ") + onOff(viewer->legendShown));
    return true;
  case Qt::Key_X: say(viewer, viewer->marks.toggleBox(*viewer->scene)); return true;
  case Qt::Key_5: setView(viewer, 0.f, 90.f, 1.f, "top"); return true;
  case Qt::Key_6: setView(viewer, 0.f, 30.f, 1.f, "looking north"); return true;
  case Qt::Key_7: setView(viewer, 90.f, 30.f, 1.f, "looking east"); return true;
  case Qt::Key_0:
    setView(viewer, viewer->camera.azimuth, viewer->camera.elevation, viewer->camera.zoom, "reset");
    return true;
  case Qt::Key_S:
    viewer->screenshotWanted = true;
    // The picture is taken during a render, so one has to be requested.
    viewer->examiner->scheduleRedraw();
    return true;
  case Qt::Key_W:
    viewer->wheelReversed = !viewer->wheelReversed;
    say(viewer, viewer->wheelReversed ? "wheel: turned away from you takes the scene farther"
                                      : "wheel: turned away from you brings the scene nearer");
    return true;
  case Qt::Key_Backspace:
  case Qt::Key_Delete:
    viewer->hasFirstPick = viewer->measured = false;
    viewer->pickLines.clear();
    viewer->marks.setPicks(nullptr, 0);
    say(viewer, "picks cleared");
    return true;
  default:
    // Lets handleEvent offer the key to drawingKey next.
    return false;
  }
}

// Keys that change how the nodes draw; false for other keys.
bool drawingKey(Viewer* viewer, const QKeyEvent* event)
{
  // A reference, so the cases change the viewer's options directly; those that break out of the
  // switch share the apply and the legend update at the end.
  SceneOptions& o = viewer->options;
  switch (event->key()) {
  case Qt::Key_1: o.gridStyle = GridStyle::SURFACE; break;
  case Qt::Key_2: o.gridStyle = GridStyle::LINES; break;
  case Qt::Key_3: o.gridStyle = GridStyle::POINTS; break;
  case Qt::Key_4:
    o.gridStyle = GridStyle::BOXES;
    // The grid is simply set to boxes, as keys 1 to 3 lead back from them; the cloud has no such
    // keys, so here 4 toggles it.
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
    if (!viewer->scene->hasGrid()) {
      say(viewer, "t colours a grid; this scene has none (m colours the points)");
      // The key counts as handled although nothing changed, so the viewer does not get it and the
      // message is shown.
      return true;
    }
    o.colouring = o.colouring == Colouring::NONE    ? Colouring::TABLE
                  : o.colouring == Colouring::TABLE ? Colouring::RAMP
                                                    : Colouring::NONE;
    break;
  case Qt::Key_Plus:
  // On many keyboards plus is the shifted equals key; accepting both saves holding Shift.
  case Qt::Key_Equal:
    // Both budgets double or neither does. From at most 2^29 the result is at most 2^30, which
    // still fits a 32-bit int.
    if (o.budget <= (1 << 29) && o.maxPoints <= (1 << 29)) {
      o.budget *= 2;
      o.maxPoints *= 2;
    }
    break;
  case Qt::Key_Minus:
    // Each budget is halved by itself and only above 1000: 1001 becomes 500, and 1000 stays.
    o.budget = o.budget > 1000 ? o.budget / 2 : o.budget;
    o.maxPoints = o.maxPoints > 1000 ? o.maxPoints / 2 : o.maxPoints;
    break;
  default:
    return false;
  }
  viewer->scene->apply(o);
  viewer->legendDirty = true;
  return true;
}

// Keys, clicks in pick mode and the wheel reach the program before the viewer.
SbBool handleEvent(void* data, QEvent* qtEvent)
{
  // TRUE keeps an event from the viewer; FALSE passes it on for the viewer's own handling.
  Viewer* viewer = static_cast<Viewer*>(data);
  switch (qtEvent->type()) {
  case QEvent::KeyPress: {
    const QKeyEvent* event = static_cast<const QKeyEvent*>(qtEvent);
    // The mode has not changed yet at this point. The key goes on to the viewer, and the timer
    // updates the overlay after the switch, when isViewing gives the new answer.
    if (event->key() == Qt::Key_Escape) {
      // The viewer switches between viewing and picking; the overlay says which.
      QTimer::singleShot(0, [viewer] { queueOverlay(viewer); });
      return FALSE;
    }
    if (event->key() == Qt::Key_Q) {
      SoQt::exitMainLoop();
      return TRUE;
    }
    // Qt reports the same key code for k and K, so Shift has to be tested before viewKey takes the
    // key as a plain k.
    if (event->key() == Qt::Key_K && (event->modifiers() & Qt::ShiftModifier) != 0)
      cycleClassFilter(viewer, true);
    else if (!viewKey(viewer, event->key()) && !drawingKey(viewer, event))
      return FALSE;
    queueOverlay(viewer);
    viewer->examiner->scheduleRedraw();
    return TRUE;
  }
  case QEvent::MouseButtonPress: {
    const QMouseEvent* event = static_cast<const QMouseEvent*>(qtEvent);
    // While viewing, the buttons belong to the viewer for turning and moving; in pick mode only
    // the left one is taken.
    if (viewer->examiner->isViewing() || event->button() != Qt::LeftButton)
      return FALSE;
    pickAtCursor(viewer, event);
    viewer->examiner->scheduleRedraw();
    return TRUE;
  }
  case QEvent::Wheel:
    zoomByWheel(viewer, static_cast<const QWheelEvent*>(qtEvent));
    return TRUE;
  default:
    return FALSE;
  }
}

std::string windowTitle(const std::vector<std::string>& files)
{
  if (files.empty())
    return "zelvik-view: built-in data";
  std::string title = "zelvik-view:";
  // Shows file names without directories. With no slash, find_last_of gives npos, and adding 1
  // wraps to 0, which keeps the whole name.
  for (const std::string& file : files)
    title += " " + file.substr(file.find_last_of('/') + 1);
  return title;
}

// Checks the display before Qt, which aborts without one; false with a message.
bool displayReachable()
{
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    std::fprintf(stderr, "zelvik-view: no display (DISPLAY is not set); zelvik-render draws "
                         "without one\n");
    return false;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // The X display is tried only where Qt would use it: with no platform named, or with xcb.
  // Another platform, such as offscreen, does not need it to open.
  if (std::getenv("DISPLAY") != nullptr && (platform == nullptr || std::strcmp(platform, "xcb") == 0) &&
      !displayOpens()) {
    std::fprintf(stderr, "zelvik-view: no display (cannot open DISPLAY %s); zelvik-render "
                         "draws without one\n",
                 std::getenv("DISPLAY"));
    return false;
  }
  return true;
}

// The node starts without a reference; the group it is added to takes one and so keeps it alive.
SoCallback* callbackNode(SoCallbackCB* function, void* data)
{
  SoCallback* node = new SoCallback;
  node->setCallback(function, data);
  return node;
}

} // namespace

// The order matters: options, then data, then the display, then Qt and the node classes, and only
// then the scene graph. Exit codes are 2 for a bad window size and 1 for failed input or display.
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
  // A negative result means go on; anything else is the exit code, returned at once.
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
  // The viewer's headlight, switched on below, lights the scene instead.
  sceneOptions.ownLight = false;

  // The data first: a bad input is reported even where no window can open.
  std::string error;
  Scene scene;
  std::string notes;
  if (!loadInputs(inputs, scene, notes, error)) {
    std::fprintf(stderr, "zelvik-view: %s\n", error.c_str());
    return 1;
  }
  std::fputs(notes.c_str(), stdout);
  if (!displayReachable())
    return 1;
  // Qt gets only the program's name, with the closing null it expects, because the command line
  // has been parsed already.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QWidget* window = SoQt::init(qtArgc, qtArgv, "zelvik-view");
  if (window == nullptr) {
    std::fprintf(stderr, "zelvik-view: cannot open a window\n");
    return 1;
  }
  // SoQt::init has set up Inventor by now, which node classes need before they register; build
  // below can then create them.
  ZelvikNodes::init();
  ZelvikPointSet::initClass();

  Viewer viewer;
  viewer.scene = &scene;
  viewer.options = sceneOptions;
  viewer.camera = camera;
  viewer.files = inputs.files;
  viewer.crs = sceneCrs(inputs, scene);
  viewer.units = scene.origin().geographic ? std::string("m") : crsUnits(viewer.crs, inputs);
  if (!viewer.crs.name.empty())
    std::printf("coordinates: %s\n", viewer.crs.name.c_str());
  scene.build(sceneOptions);
  // Uses the requested size, as the viewer with its real viewport does not exist yet.
  scene.frame(SbViewportRegion(short(width), short(height)), camera.azimuth, camera.elevation,
              camera.zoom);

  SoSeparator* root = scene.root();
  // Children are visited in order, so the place of each callback matters: the clock starts before
  // the scene's nodes and stops after them, marks and overlay stay out of the measured time, and
  // the capture comes last to include them.
  root->insertChild(callbackNode(startFrame, &viewer), 0);
  root->addChild(callbackNode(endFrame, &viewer));
  root->addChild(viewer.marks.root());
  root->addChild(viewer.overlay.root());
  root->addChild(callbackNode(captureFrame, &viewer));

  SoQtExaminerViewer* examiner = new SoQtExaminerViewer(window);
  // Must come before setSceneGraph, since a render from then on may reach callbacks that use this
  // pointer.
  viewer.examiner = examiner;
  examiner->setSceneGraph(root);
  examiner->setEventCallback(handleEvent, &viewer);
  examiner->setTitle(windowTitle(inputs.files).c_str());
  examiner->setHeadlight(TRUE);
  examiner->setAutoClipping(TRUE);
  examiner->setBackgroundColor(SbColor(0.08f, 0.09f, 0.12f));
  window->resize(width, height);
  SoQt::show(window);
  // Without a window manager the first paint gets a tiny viewport: resize once shown.
  QTimer::singleShot(1000, [window, width, height] { window->resize(width, height + 1); });
  if (quitAfter > 0.0)
    QTimer::singleShot(int(quitAfter * 1000.0), [] { SoQt::exitMainLoop(); });
  for (const char* line : kKeys)
    std::printf("%s\n", line);
  std::fflush(stdout);
  SoQt::mainLoop();
  // Takes the helpers' nodes out of the scene's root while the Viewer that holds them still
  // exists; it is destroyed before the Scene.
  root->removeChild(viewer.overlay.root());
  root->removeChild(viewer.marks.root());
  // The viewer goes while scene and Viewer are alive, as its event callback and the graph's
  // callbacks hold pointers to them.
  delete examiner;
  return 0;
}
