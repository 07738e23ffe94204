/*
 * Draws a layer of text lines, a legend and a scale bar over the scene. legendOf derives the
 * legend from the scene's colouring; the setters store what they are given and call layout(),
 * which places the text nodes. The callback drawBackground paints the boxes, swatches and bars in
 * OpenGL ahead of the text. Both work in pixels from the lower left corner and repeat the same
 * offsets, as do the box methods, so a change of position must be made in all of them.
 */
#include "Overlay.h"

#include "Picking.h"
#include "Scene.h"

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoFont.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoPickStyle.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoText2.h>
#include <Inventor/nodes/SoTranslation.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvik_apps {

namespace {

// Pixels of the overlay's text: the font's size, a line's height and a character's width.
const float kFontSize = 13.f;
const int kLineHeight = 15;
// Only estimates the width of the text's box; the drawn text is not measured.
const int kCharWidth = 7;
const int kMargin = 6;
// The legend's colour bar, and the scale bar's target length.
const int kBarWidth = 18;
const int kBarHeight = 180;
// Fixed whatever the labels' lengths; roomy() also derives its least width from it.
const int kLegendWidth = 150;
const double kScalePixels = 150.0;

std::string number(double value)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The grey ramp that intensities are drawn with, from the lowest to the highest.
std::vector<unsigned char> greyRamp()
{
  std::vector<unsigned char> rgb;
  for (int k = 0; k < 64; ++k) {
    // Runs from 40 to 254, so the lowest intensity is dark grey and not black.
    const unsigned char v = static_cast<unsigned char>(40.f + 0.84f * 255.f * float(k) / 63.f);
    rgb.insert(rgb.end(), {v, v, v});
  }
  return rgb;
}

std::vector<unsigned char> colourRampOf(int count)
{
  std::vector<unsigned char> rgb(size_t(count) * 3);
  colourRamp(count, rgb.data());
  return rgb;
}

// Leaves the legend empty for colourings other than these three, which lets legendOf fall back to
// the grid's.
void pointLegend(const Scene& scene, const std::string& heightUnits, Legend& legend)
{
  const PointData& points = scene.pointData();
  const PointColouring colouring = scene.pointColouring();
  if (colouring == PointColouring::HEIGHT) {
    float x0, y0, z0, x1, y1, z1;
    scene.points()->getPointSetView()->getBounds(x0, y0, z0, x1, y1, z1);
    legend.title = "height";
    legend.units = heightUnits;
    // The view's bounds are local, so the origin is added back to show real heights.
    legend.low = scene.origin().z + double(z0);
    legend.high = scene.origin().z + double(z1);
    legend.ramp = colourRampOf(64);
  } else if (colouring == PointColouring::INTENSITY) {
    // The limits start reversed so that the first point sets both. This walks through all the
    // points on each call.
    uint16_t lo = 65535, hi = 0;
    for (int64_t k = 0; k < points.count(); ++k) {
      const uint16_t v = points.las ? points.las->getIntensity(int(k)) : points.intensity[size_t(k)];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    legend.title = "intensity";
    legend.low = lo;
    legend.high = hi;
    legend.ramp = greyRamp();
  } else if (colouring == PointColouring::CLASSIFICATION) {
    // One flag per code gives each class a single swatch, in ascending order of code, whatever the
    // order of the points.
    bool present[256] = {};
    for (int64_t k = 0; k < points.count(); ++k)
      present[points.las ? points.las->getClassification(int(k)) : points.classification[size_t(k)]] = true;
    legend.title = "classification";
    for (int c = 0; c < 256; ++c) {
      if (!present[c])
        continue;
      Legend::Swatch swatch;
      std::copy(classColour(c), classColour(c) + 3, swatch.rgb);
      swatch.label = std::to_string(c) + " " + className(c);
      legend.classes.push_back(swatch);
    }
  }
}

void gridLegend(const Scene& scene, const SceneOptions& options, const std::string& heightUnits,
                Legend& legend)
{
  if (options.colouring == Colouring::NONE || options.gridStyle == GridStyle::BOXES)
    return;
  // A property grid takes precedence over the heights, and its units are left empty.
  const OivGrid2DView* property = scene.grid()->getPropertyGridView();
  const OivGrid2DView* view = property != nullptr ? property : scene.grid()->getGridView();
  legend.title = property != nullptr ? "property" : "height";
  legend.units = property != nullptr ? std::string() : heightUnits;
  if (scene.colourTableSet()) {
    // One colour per unit of value, from the floor of the smallest to that of the largest.
    legend.low = std::floor(double(view->getMinValue()));
    // The added 1 gives the highest value its own colour: values from 2.3 to 5.0 make a scale from
    // 2 to 6 with four colours, for 2, 3, 4 and 5.
    legend.high = std::floor(double(view->getMaxValue())) + 1.0;
    legend.ramp = colourRampOf(int(legend.high - legend.low));
  } else {
    legend.low = view->getMinValue();
    legend.high = view->getMaxValue();
    legend.ramp = colourRampOf(256);
  }
}

// A value of a legend's scale with as many decimals as its range calls for.
std::string tick(double value, double range)
{
  // Aims at about three significant digits of the range: a range of 50 gives one decimal, 0.02
  // gives four, and 1234 gives none since the count is held between 0 and 6. A range of zero,
  // where the logarithm has no value, uses two.
  const int decimals =
    range > 0.0 ? std::max(0, std::min(6, 2 - int(std::floor(std::log10(range))))) : 2;
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// Each label has its own separator, so its translation does not carry over to the next.
void addLabel(SoSeparator* labels, int width, int height, int x, int y, const std::string& text)
{
  SoSeparator* label = new SoSeparator;
  SoTranslation* place = new SoTranslation;
  // Maps pixels to the camera's square from -1 to 1: in a window 800 wide, x = 200 becomes -0.5.
  place->translation.setValue(2.f * float(x) / float(width) - 1.f,
                              2.f * float(y) / float(height) - 1.f, 0.f);
  label->addChild(place);
  SoText2* words = new SoText2;
  words->string = text.c_str();
  label->addChild(words);
  labels->addChild(label);
}

// Emits four corners only, so it must be called between glBegin(GL_QUADS) and glEnd.
void quad(float x0, float y0, float x1, float y1)
{
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

} // namespace

std::string Legend::describe() const
{
  if (empty())
    return std::string();
  std::string text = "legend: " + title;
  if (!classes.empty()) {
    for (size_t k = 0; k < classes.size(); ++k)
      text += (k == 0 ? " " : ", ") + classes[k].label;
    return text;
  }
  return text + " " + number(low) + " to " + number(high) + (units.empty() ? "" : " " + units);
}

Legend legendOf(const Scene& scene, const std::string& heightUnits)
{
  Legend legend;
  const SceneOptions& options = scene.options();
  // The cloud's legend wins over the grid's; the grid's is used when the cloud gives none.
  if (scene.hasPoints() && options.cloudStyle != CloudStyle::BOXES)
    pointLegend(scene, heightUnits, legend);
  if (legend.empty() && scene.grid() != nullptr)
    gridLegend(scene, options, heightUnits, legend);
  return legend;
}

// Returns the length in scene units and its size in pixels. At 0.3 units per pixel and 150 pixels
// the target is 45 and the power 10; 50 is within 1.25 times the target and 100 is not, so the bar
// stands for 50 and is about 167 pixels long.
double niceLength(double unitsPerPixel, double pixels, double& lengthPixels)
{
  lengthPixels = 0.0;
  // Also catches NaN. The zero result means that there is no scale bar, which the callers test
  // for.
  if (!(unitsPerPixel > 0.0) || !std::isfinite(unitsPerPixel))
    return 0.0;
  const double target = unitsPerPixel * pixels;
  const double power = std::pow(10.0, std::floor(std::log10(target)));
  double length = power;
  // The longest of 1, 2, 5 and 10 times the power that is not much longer than asked.
  for (double step : {2.0, 5.0, 10.0})
    if (power * step <= 1.25 * target)
      length = power * step;
  lengthPixels = length / unitsPerPixel;
  return length;
}

Overlay::Overlay()
{
  m_root = new SoSeparator;
  // This reference keeps the nodes alive until the destructor, including those that the members
  // point to.
  m_root->ref();
  // Comes first so that it applies to the text after it: a pick through this root cannot hit the
  // labels.
  SoPickStyle* unpickable = new SoPickStyle;
  unpickable->style = SoPickStyle::UNPICKABLE;
  m_root->addChild(unpickable);
  SoCallback* background = new SoCallback;
  // The callback receives this object, so the root must not be traversed once the Overlay is
  // destroyed, even if others still hold a reference.
  background->setCallback(drawBackground, this);
  m_root->addChild(background);
  SoOrthographicCamera* camera = new SoOrthographicCamera;
  // Keeps the camera's default aspect ratio of 1, so its view is 2 by 2 units stretched over the
  // viewport, whatever the window's shape. addLabel relies on this.
  camera->viewportMapping = SoCamera::LEAVE_ALONE;
  camera->height = 2.f;
  camera->position.setValue(0.f, 0.f, 5.f);
  m_root->addChild(camera);
  SoLightModel* unlit = new SoLightModel;
  unlit->model = SoLightModel::BASE_COLOR;
  m_root->addChild(unlit);
  SoMaterial* colour = new SoMaterial;
  colour->diffuseColor.setValue(1.f, 1.f, 0.75f);
  m_root->addChild(colour);
  SoFont* font = new SoFont;
  font->size = kFontSize;
  m_root->addChild(font);
  // The separator confines the text block's translation, which would otherwise shift the labels
  // that follow.
  SoSeparator* block = new SoSeparator;
  m_textPlace = new SoTranslation;
  block->addChild(m_textPlace);
  m_text = new SoText2;
  block->addChild(m_text);
  m_root->addChild(block);
  m_labels = new SoSeparator;
  m_root->addChild(m_labels);
}

Overlay::~Overlay()
{
  m_root->unref();
}

void Overlay::setViewport(int width, int height)
{
  if (width == m_width && height == m_height)
    return;
  // At least 1, because layout() divides by both.
  m_width = std::max(width, 1);
  m_height = std::max(height, 1);
  layout();
}

void Overlay::setLines(const std::vector<std::string>& lines)
{
  m_lines = lines;
  // Cleared first, or a shorter list would leave the last lines of the previous one.
  m_text->string.setNum(0);
  for (size_t k = 0; k < lines.size(); ++k)
    m_text->string.set1Value(int(k), lines[k].c_str());
  layout();
}

void Overlay::setLegend(const Legend& legend)
{
  m_legend = legend;
  layout();
}

void Overlay::setScale(double unitsPerPixel, const std::string& units)
{
  // A value of zero or less hides the scale bar.
  m_unitsPerPixel = unitsPerPixel;
  m_scaleUnits = units;
  layout();
}

void Overlay::layout()
{
  m_textPlace->translation.setValue(2.f * float(kMargin + 4) / float(m_width) - 1.f,
                                    1.f - 2.f * float(kMargin + kLineHeight - 2) / float(m_height),
                                    0.f);
  // The labels are rebuilt from scratch on every change, so no pointer to one may be kept.
  m_labels->removeAllChildren();
  if (!m_legend.empty() && roomy()) {
    const int left = m_width - kLegendWidth - kMargin, top = m_height - kMargin;
    addLabel(m_labels, m_width, m_height, left + 6, top - kLineHeight + 2,
             m_legend.title + (m_legend.units.empty() ? "" : " (" + m_legend.units + ")"));
    if (!m_legend.classes.empty()) {
      // Row 0 lies below the title, hence k + 2. The same row formula places the swatches in
      // drawBackground, two pixels lower than the labels.
      for (size_t k = 0; k < m_legend.classes.size(); ++k)
        addLabel(m_labels, m_width, m_height, left + 26, top - int(k + 2) * kLineHeight + 2,
                 m_legend.classes[k].label);
    } else {
      const int barTop = top - kLineHeight - 8;
      // Five values at quarters of the bar, 45 pixels apart. The 4 pixels taken off bring the
      // middle of the text near the height it marks.
      for (int t = 0; t <= 4; ++t) {
        const double value = m_legend.low + (m_legend.high - m_legend.low) * t / 4.0;
        addLabel(m_labels, m_width, m_height, left + kBarWidth + 14,
                 barTop - kBarHeight + kBarHeight * t / 4 - 4,
                 tick(value, m_legend.high - m_legend.low));
      }
    }
  }
  double barPixels = 0.0;
  const double length = niceLength(m_unitsPerPixel, kScalePixels, barPixels);
  if (length > 0.0 && roomy())
    addLabel(m_labels, m_width, m_height, kMargin + 10, kMargin + 18,
             number(length) + (m_scaleUnits.empty() ? "" : " " + m_scaleUnits));
}

Overlay::Box Overlay::textBox() const
{
  size_t longest = 0;
  // size() counts bytes, so text with multibyte characters gets a wider box than it needs.
  for (const std::string& line : m_lines)
    longest = std::max(longest, line.size());
  // An empty box has equal edges, so covers() finds no pixel in it and drawBackground skips it.
  if (m_lines.empty())
    return Box{0, 0, 0, 0};
  return Box{kMargin, m_height - kMargin - kLineHeight * int(m_lines.size()) - 8,
             kMargin + 8 + kCharWidth * int(longest), m_height - kMargin};
}

Overlay::Box Overlay::legendBox() const
{
  if (m_legend.empty() || !roomy())
    return Box{0, 0, 0, 0};
  const int top = m_height - kMargin;
  // Leaves 8 pixels below the content in both cases: the colour bar ends 203 pixels below the top
  // and the box 211; n classes end at (n + 1) lines and the box 8 pixels further.
  const int bottom = m_legend.classes.empty()
                       ? top - kLineHeight - 16 - kBarHeight
                       : top - (int(m_legend.classes.size()) + 1) * kLineHeight - 8;
  return Box{m_width - kLegendWidth - kMargin, bottom, m_width - kMargin, top};
}

Overlay::Box Overlay::scaleBox() const
{
  double barPixels = 0.0;
  if (!(niceLength(m_unitsPerPixel, kScalePixels, barPixels) > 0.0) || !roomy())
    return Box{0, 0, 0, 0};
  // Leaves 10 pixels on either side of the bar, and height for the length written above it.
  return Box{kMargin, kMargin, kMargin + 20 + int(barPixels), kMargin + 34};
}

bool Overlay::roomy() const
{
  // The legend and the scale bar need a window of at least 400 by 300 pixels; the text lines are
  // shown at any size.
  return m_width >= 2 * kLegendWidth + 100 && m_height >= kBarHeight + 120;
}

// y counts upwards from the bottom of the window, so a position measured from the top must be
// flipped first.
bool Overlay::covers(int x, int y) const
{
  for (const Box& box : {textBox(), legendBox(), scaleBox()})
    if (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1)
      return true;
  return false;
}

double unitsPerPixel(const SoCamera* camera, int height)
{
  if (camera == nullptr || height <= 0)
    return 0.0;
  if (camera->isOfType(SoPerspectiveCamera::getClassTypeId())) {
    const float angle = static_cast<const SoPerspectiveCamera*>(camera)->heightAngle.getValue();
    // The visible height at the focal distance divided by the pixels: a distance of 100 and an
    // angle of 90 degrees show 200 units, or 0.4 per pixel in a window 500 high. Nearer or farther
    // objects have another scale.
    return 2.0 * double(camera->focalDistance.getValue()) * std::tan(double(angle) / 2.0) / height;
  }
  if (camera->isOfType(SoOrthographicCamera::getClassTypeId()))
    return double(static_cast<const SoOrthographicCamera*>(camera)->height.getValue()) / height;
  return 0.0;
}

void Overlay::drawBackground(void* data, SoAction* action)
{
  // Other actions, such as picking or bounding boxes, also reach this callback, and they need not
  // have a current GL context.
  if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
    return;
  const Overlay& o = *static_cast<const Overlay*>(data);
  // Inventor tracks the GL state by itself, so what is changed here must be restored before the
  // nodes that follow. The saved transform state includes the matrix mode.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT |
               GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit is one pixel here, so the box methods' values are used directly.
  glOrtho(0.0, double(o.m_width), 0.0, double(o.m_height), -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  const float w = float(o.m_width), h = float(o.m_height);
  (void)h;
  // One batch holds all the quads; between here and glEnd colours may change, but other GL state
  // may not.
  glBegin(GL_QUADS);
  glColor4f(0.f, 0.f, 0.f, 0.6f);
  for (const Box& box : {o.textBox(), o.legendBox(), o.scaleBox()})
    if (box.x1 > box.x0)
      quad(float(box.x0), float(box.y0), float(box.x1), float(box.y1));
  const Legend& legend = o.m_legend;
  const float left = w - float(kLegendWidth + kMargin), top = h - float(kMargin);
  if (!legend.empty() && o.roomy()) {
    const int rows = legend.classes.empty() ? 0 : int(legend.classes.size());
    for (int k = 0; k < rows; ++k) {
      const unsigned char* c = legend.classes[size_t(k)].rgb;
      glColor4ub(c[0], c[1], c[2], 255);
      const float y = top - float((k + 2) * kLineHeight);
      quad(left + 6.f, y, left + 18.f, y + 11.f);
    }
    const int steps = int(legend.ramp.size() / 3);
    const float barTop = top - float(kLineHeight + 8), barBottom = barTop - float(kBarHeight);
    // Skipped when there are classes. A step's upper edge uses the same formula as the next one's
    // lower edge, so the ramp shows no gaps, even with 256 steps on 180 pixels.
    for (int k = 0; k < steps && rows == 0; ++k) {
      const unsigned char* c = &legend.ramp[size_t(k) * 3];
      glColor4ub(c[0], c[1], c[2], 255);
      quad(left + 8.f, barBottom + float(kBarHeight) * float(k) / float(steps),
           left + 8.f + float(kBarWidth), barBottom + float(kBarHeight) * float(k + 1) / float(steps));
    }
  }
  double barPixels = 0.0;
  if (niceLength(o.m_unitsPerPixel, kScalePixels, barPixels) > 0.0 && o.roomy()) {
    // The bar is half white and half grey, so the change of colour marks half the written length.
    const float x0 = float(kMargin + 10), y0 = float(kMargin + 8), half = float(barPixels) / 2.f;
    glColor4f(1.f, 1.f, 1.f, 1.f);
    quad(x0, y0, x0 + half, y0 + 6.f);
    glColor4f(0.35f, 0.35f, 0.35f, 1.f);
    quad(x0 + half, y0, x0 + float(barPixels), y0 + 6.f);
  }
  glEnd();
  // Undone in reverse: the modelview matrix is still the current one, then the projection is
  // selected and popped.
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopAttrib();
}

} // namespace zelvik_apps
