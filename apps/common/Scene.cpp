/*
 * Builds and drives one Open Inventor scene of a height grid, a point cloud or both. setGrid() and
 * setPoints() take the data, build() makes the nodes once, and apply() pushes the current options
 * into them. frame() then places camera, clipping planes and lights from the content's bounding
 * box, figures() turns frame statistics into text, and writeScene() saves the parts under a
 * temporary root. colourPoints() leaves a colour view or none, which apply() reads to choose
 * between the points' own colours and the ramp texture. frame(), figures() and eyeDomeShown() read
 * the options that apply() stored.
 */
#include "Scene.h"

#include "OutputFile.h"
#include "Progress.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SbLinear.h>
#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoScale.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTranslation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zelvik_apps {

// A value outside the enumeration gives "?", so callers can print the result without a null check.
const char* gridStyleName(GridStyle style)
{
  switch (style) {
  case GridStyle::SURFACE: return "surface";
  case GridStyle::LINES: return "lines";
  case GridStyle::POINTS: return "points";
  case GridStyle::BOXES: return "boxes";
  }
  return "?";
}

const char* cloudStyleName(CloudStyle style)
{
  switch (style) {
  case CloudStyle::POINTS: return "points";
  case CloudStyle::FULL: return "full";
  case CloudStyle::BOXES: return "boxes";
  }
  return "?";
}

// Writes count RGB triples, 3 * count bytes, by linear interpolation between the colour stops.
// With count 3 the middle entry has t = 0.5, which lies halfway between the stops at 0.4 and 0.6,
// so its green is 0.75 and is stored as 191.
void colourRamp(int count, unsigned char* rgb)
{
  static const float stops[][4] = {{0.00f, 0.10f, 0.15f, 0.55f}, {0.20f, 0.10f, 0.50f, 0.85f},
                                   {0.40f, 0.15f, 0.70f, 0.35f}, {0.60f, 0.85f, 0.80f, 0.25f},
                                   {0.80f, 0.75f, 0.40f, 0.15f}, {1.00f, 0.98f, 0.98f, 0.98f}};
  const int numStops = int(sizeof(stops) / sizeof(stops[0]));
  for (int k = 0; k < count; ++k) {
    // A single entry takes the first stop's colour, since count - 1 would be a division by zero.
    const float t = count > 1 ? float(k) / float(count - 1) : 0.f;
    int s = 0;
    // The search ends at the last but one stop, so stops[s + 1] stays inside the table even if t
    // rounds to slightly above 1.
    while (s + 2 < numStops && t > stops[s + 1][0])
      ++s;
    const float u = (t - stops[s][0]) / (stops[s + 1][0] - stops[s][0]);
    for (int c = 0; c < 3; ++c) {
      const float v = stops[s][c + 1] + (stops[s + 1][c + 1] - stops[s][c + 1]) * u;
      rgb[3 * k + c] = static_cast<unsigned char>(std::lround(std::min(1.f, std::max(0.f, v)) * 255.f));
    }
  }
}

const char* pointColouringName(PointColouring colouring)
{
  switch (colouring) {
  case PointColouring::AUTO: return "auto";
  case PointColouring::RGB: return "rgb";
  case PointColouring::INTENSITY: return "intensity";
  case PointColouring::CLASSIFICATION: return "classification";
  case PointColouring::HEIGHT: return "height";
  }
  return "?";
}

// Returns three bytes in static storage, which the caller must not free. Negative codes and codes
// from 19 up share the grey of class 0.
const unsigned char* classColour(int classification)
{
  static const unsigned char colours[19][3] = {
    {150, 150, 150}, // 0 created, never classified
    {190, 190, 190}, // 1 unclassified
    {170, 110, 40},  // 2 ground
    {120, 200, 90},  // 3 low vegetation
    {50, 170, 50},   // 4 medium vegetation
    {0, 110, 20},    // 5 high vegetation
    {220, 60, 50},   // 6 building
    {255, 0, 255},   // 7 low point (noise)
    {255, 210, 0},   // 8 reserved (model key-point in LAS 1.0-1.3)
    {40, 90, 230},   // 9 water
    {120, 80, 60},   // 10 rail
    {90, 90, 90},    // 11 road surface
    {255, 170, 0},   // 12 reserved (overlap in LAS 1.0-1.3)
    {250, 250, 120}, // 13 wire guard (shield)
    {250, 250, 0},   // 14 wire conductor (phase)
    {200, 160, 255}, // 15 transmission tower
    {230, 230, 60},  // 16 wire-structure connector
    {150, 150, 255}, // 17 bridge deck
    {255, 80, 255},  // 18 high noise
  };
  static const unsigned char other[3] = {150, 150, 150};
  return classification >= 0 && classification < 19 ? colours[classification] : other;
}

namespace {

// Returns the ramp as a switch that starts off; apply() turns it on by selecting child 0. The node
// comes back without a reference, so the caller has to add it to a parent.
SoSwitch* makeRampTexture()
{
  const int width = 256;
  unsigned char rgb[3 * width];
  colourRamp(width, rgb);
  SoTexture2* texture = new SoTexture2;
  // One texel high: the nodes then send one-dimensional coordinates.
  texture->image.setValue(SbVec2s(short(width), 1), 3, rgb);
  // MODULATE multiplies the texture by the shaded material, so the ramp keeps its own hues only
  // over a white material. Clamping keeps the highest values from wrapping round to the colour of
  // the lowest.
  texture->model = SoTexture2::MODULATE;
  texture->wrapS = SoTexture2::CLAMP;
  texture->wrapT = SoTexture2::CLAMP;
  SoSwitch* on = new SoSwitch;
  on->addChild(texture);
  on->whichChild = SO_SWITCH_NONE;
  return on;
}

ZelvikGrid2D::RenderingStyle toNodeStyle(GridStyle style)
{
  switch (style) {
  case GridStyle::SURFACE: return ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET;
  case GridStyle::LINES: return ZelvikGrid2D::TILE_LINE_SET;
  case GridStyle::POINTS: return ZelvikGrid2D::TILE_POINT_SET;
  case GridStyle::BOXES: return ZelvikGrid2D::TILE_BBOX;
  }
  return ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET;
}

ZelvikPointSet::RenderingStyle toNodeStyle(CloudStyle style)
{
  switch (style) {
  case CloudStyle::POINTS: return ZelvikPointSet::BUCKET_POINT_SET;
  case CloudStyle::FULL: return ZelvikPointSet::FULL_POINT_SET;
  case CloudStyle::BOXES: return ZelvikPointSet::BUCKET_BBOX;
  }
  return ZelvikPointSet::BUCKET_POINT_SET;
}

} // namespace

Scene::Scene() = default;

Scene::~Scene()
{
  // The nodes go before the views and data they read.
  if (m_root != nullptr)
    m_root->unref();
  if (m_cloudWritten != nullptr)
    m_cloudWritten->unref();
}

// Takes over both grids by moving them. build() reads them when it first makes the graph and not
// on later calls, so this belongs before build().
void Scene::setGrid(GridData grid, GridData property)
{
  m_grid = std::move(grid);
  m_property = std::move(property);
}

void Scene::setPoints(PointData points)
{
  m_points = std::move(points);
}

// Gives the view one ramp colour for each whole number from floor(minimum) to floor(maximum).
// Values from 2.5 to 5.2 give offset 2 and 5 - 2 + 1 = 4 colours.
void Scene::colourTable(OivGrid2DView& view, const GridData& data)
{
  (void)data;
  const double offset = std::floor(double(view.getMinValue()));
  const double count = std::floor(double(view.getMaxValue())) - offset + 1.0;
  // The negated comparison also turns away a NaN count, which would pass a plain count < 1 test.
  // The other bounds limit the table's size and keep the offset within an int. Returning here
  // leaves m_tableSet false, which makes apply() fall back to the ramp texture.
  if (!(count >= 1.0) || count > 65536.0 || offset < -2147483648.0 || offset > 2147483647.0)
    return;
  const int n = int(count);
  std::vector<unsigned char> rgb(size_t(n) * 3);
  colourRamp(n, rgb.data());
  std::vector<SbColor> colours(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    colours[size_t(k)].setValue(rgb[3 * k] / 255.f, rgb[3 * k + 1] / 255.f, rgb[3 * k + 2] / 255.f);
  view.setColorTable(n, colours.data(), int(offset));
  m_tableSet = true;
}

// Fills m_pointRgb with three bytes a point and wraps it in m_pointColors. Colouring by height
// needs neither, so it returns true with both left unfilled. On false, error says why and
// m_pointColoring already holds the refused choice, which recolourPoints() replaces by height.
bool Scene::colourPoints(PointColouring colouring, std::string& note, std::string& error)
{
  const int64_t count = m_points.count();
  if (colouring == PointColouring::AUTO)
    colouring = m_points.hasRgb() ? PointColouring::RGB : PointColouring::HEIGHT;
  m_pointColouring = colouring;
  // Swapping with an empty vector gives the memory back, which clear() would not do; a large cloud
  // then does not hold on to old colours while the new ones are made.
  std::vector<unsigned char>().swap(m_pointRgb);
  if (count == 0 || colouring == PointColouring::HEIGHT)
    return true;
  const bool fromView = m_points.view() != nullptr;
  // After AUTO and HEIGHT are dealt with, three choices remain, so the last branch stands for
  // classification.
  const bool has = colouring == PointColouring::RGB         ? m_points.hasRgb()
                   : colouring == PointColouring::INTENSITY ? m_points.hasIntensity()
                                                            : m_points.hasClassification();
  if (!has) {
    error = std::string("the point file has no ") + pointColouringName(colouring) +
            " to colour by (--point-colour height colours by height)";
    return false;
  }
  try {
    m_pointRgb.resize(size_t(count) * 3);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the colours of " + std::to_string(count) + " points";
    return false;
  }
  unsigned char* out = m_pointRgb.data();
  if (colouring == PointColouring::RGB) {
    if (!fromView) {
      std::copy(m_points.rgb.begin(), m_points.rgb.end(), out);
    } else {
      // LAS colours are 16 bits, but some writers store 8-bit values in them.
      uint16_t largest = 0;
      for (int64_t k = 0; k < count; ++k) {
        uint16_t c[3] = {0, 0, 0};
        m_points.wideColor(k, c);
        largest = std::max({largest, c[0], c[1], c[2]});
      }
      // One shift serves the whole cloud, which is why the largest component is sought in a first
      // pass. If any component exceeds 255, all are shifted, so 65280 becomes 255; if the largest
      // is 200, the values are copied unchanged.
      const int shift = largest > 255 ? 8 : 0;
      for (int64_t k = 0; k < count; ++k, out += 3) {
        uint16_t c[3] = {0, 0, 0};
        m_points.wideColor(k, c);
        for (int a = 0; a < 3; ++a)
          out[a] = static_cast<unsigned char>(c[a] >> shift);
      }
    }
  } else if (colouring == PointColouring::INTENSITY) {
    // Grey from the smallest to the largest intensity.
    auto intensity = [&](int64_t k) { return m_points.intensityAt(k); };
    // The limits start crossed over, so that the first point sets both of them.
    uint16_t lo = 65535, hi = 0;
    for (int64_t k = 0; k < count; ++k) {
      lo = std::min(lo, intensity(k));
      hi = std::max(hi, intensity(k));
    }
    // Equal limits would make the scale below divide by zero. The fallback still counts as
    // success, and the note tells the caller that the colouring has changed.
    if (hi == lo) {
      note = "every intensity is " + std::to_string(hi) +
             ", which shows nothing: coloured by height instead";
      return colourPoints(PointColouring::HEIGHT, note, error);
    }
    const float scale = 255.f / float(hi - lo);
    // Maps the smallest intensity to 40 and the largest to 254, so that the weakest points do not
    // turn black. With limits 100 and 300, an intensity of 200 gives 40 + 0.84 * 127.5 = 147.1,
    // stored as 147.
    for (int64_t k = 0; k < count; ++k, out += 3)
      out[0] = out[1] = out[2] = static_cast<unsigned char>(40.f + 0.84f * float(intensity(k) - lo) * scale);
  } else {
    for (int64_t k = 0; k < count; ++k, out += 3) {
      const int c = m_points.classAt(k);
      std::copy(classColour(c), classColour(c) + 3, out);
    }
  }
  // The view is built on m_pointRgb's own buffer, so that vector must not be resized or released
  // while the view is in use.
  m_pointColors.reset(new OivPointColorView(m_pointRgb.data(), int(count)));
  return true;
}

// Changes the colouring of a scene that may already be built. If the wanted colouring fails, the
// points are coloured by height and false is returned, with the first call's error intact because
// the height path writes no error.
bool Scene::recolourPoints(PointColouring colouring, std::string& note, std::string& error)
{
  // The node lets go of the colours before they are freed.
  if (m_pointNode != nullptr)
    m_pointNode->setPointColorView(nullptr);
  m_pointColors.reset();
  const bool coloured = colourPoints(colouring, note, error);
  if (!coloured)
    colourPoints(PointColouring::HEIGHT, note, error);
  if (m_pointNode != nullptr)
    m_pointNode->setPointColorView(m_pointColors.get());
  // The ramp switch depends on whether m_pointColors is set, so the options have to be applied
  // again after the colours change.
  apply(m_options);
  return coloured;
}

// Makes the graph on the first call and merely applies the options on later ones. Sibling order
// matters throughout: a node affects what follows it inside its separator, so lights, hints,
// scales, materials and textures are added ahead of the shapes.
void Scene::build(const SceneOptions& options)
{
  if (m_root != nullptr) {
    apply(options);
    return;
  }
  m_root = new SoSeparator;
  // Inventor nodes start with no references. This one keeps the whole graph alive until the
  // destructor releases it.
  m_root->ref();
  m_camera = new SoPerspectiveCamera;
  m_root->addChild(m_camera);
  // Everything except the camera hangs below this node, so the effect can cover grid and cloud
  // together, and frame() can measure the content on its own.
  m_eyeDome = new ZelvikEyeDomeLighting;
  m_content = m_eyeDome;
  m_root->addChild(m_content);
  m_light = new SoDirectionalLight;
  m_light->intensity = 0.85f;
  m_content->addChild(m_light);
  // A weak light along the view keeps slopes turned from the main light readable.
  m_fillLight = new SoDirectionalLight;
  m_fillLight->intensity = 0.3f;
  m_content->addChild(m_fillLight);
  // The strips wind both ways and their normals follow the winding: light both sides.
  SoShapeHints* hints = new SoShapeHints;
  // In Open Inventor, a known vertex order with an unknown shape type turns on two-sided lighting
  // and leaves back faces drawn.
  hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
  hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
  m_content->addChild(hints);

  if (m_grid.size() > 0) {
    // A mapped grid's view moves from m_grid to m_gridView, while m_grid keeps the sizes and
    // offsets used here and in figures(). Otherwise an adaptor presents the value array as a view.
    if (m_grid.mapped)
      m_gridView = std::move(m_grid.mapped);
    else
      m_gridView.reset(new OivArrayToGrid2DAdaptor(m_grid.values.data(), m_grid.numI,
                                                   m_grid.numJ, m_grid.spacingI, m_grid.spacingJ,
                                                   true));
    // The property has to match in rows and columns, not just in total: 200 by 300 and 300 by 200
    // have equal sizes but would pair the wrong points. On a mismatch m_propertyView stays empty
    // and the grid is coloured by its own values.
    if (m_property.size() == m_grid.size() && m_property.numI == m_grid.numI) {
      if (m_property.mapped)
        m_propertyView = std::move(m_property.mapped);
      else
        m_propertyView.reset(new OivArrayToGrid2DAdaptor(m_property.values.data(),
                                                         m_property.numI, m_property.numJ,
                                                         m_grid.spacingI, m_grid.spacingJ, false));
    }
    m_gridPart = new SoSeparator;
    // Point (0, 0) of the grid in the local frame: a small offset, exact enough as floats.
    m_gridPlace = new SoTranslation;
    m_gridPlace->translation.setValue(float(m_grid.offsetX), float(m_grid.offsetY), 0.f);
    m_gridPart->addChild(m_gridPlace);
    m_gridScale = new SoScale;
    m_gridPart->addChild(m_gridScale);
    m_gridMaterial = new SoMaterial;
    m_gridPart->addChild(m_gridMaterial);
    m_gridTexture = makeRampTexture();
    m_gridPart->addChild(m_gridTexture);
    m_gridNode = new ProgressGrid2D;
    {
      // A grid read in place is read for the first time by the tile scan: show how far it got.
      Progress progress("scanning grid", 1000);
      m_gridNode->setScanProgress(Progress::updateShare, &progress);
      // Before the attach, so that its one scan records the tiles' step errors when asked.
      m_gridNode->setMaxScreenError(options.maxError);
      if (!m_grid.indexPath.empty())
        m_gridNode->setIndexFile(m_grid.indexPath.c_str(), m_grid.indexKey);
      m_gridNode->setGridView(m_gridView.get());
      // The node was given the address of a local variable, so the callback has to be cleared
      // before this block ends.
      m_gridNode->setScanProgress(nullptr, nullptr);
      // The count comes from the tile scan, so it is read after the attach; figures() prints it.
      m_grid.numAbsent = m_gridNode->getNumAbsentPoints();
      progress.finish();
    }
    m_gridPart->addChild(m_gridNode);
    m_content->addChild(m_gridPart);
  }
  if (m_points.count() > 0) {
    OivPointSetView* view = m_points.view();
    // view is a borrowed pointer in both cases: either m_points owns the object or m_pointView
    // does.
    if (view == nullptr) {
      m_pointView.reset(new OivArrayToPointSetAdaptor(m_points.xyz.data(), int(m_points.count())));
      view = m_pointView.get();
    }
    SoSeparator* part = new SoSeparator;
    m_cloudScale = new SoScale;
    part->addChild(m_cloudScale);
    m_cloudDrawStyle = new SoDrawStyle;
    part->addChild(m_cloudDrawStyle);
    // White leaves the ramp's colours unchanged when the texture multiplies them. The same node
    // serves the written copy of the cloud below.
    SoMaterial* white = new SoMaterial;
    white->diffuseColor.setValue(1.f, 1.f, 1.f);
    part->addChild(white);
    m_cloudTexture = makeRampTexture();
    part->addChild(m_cloudTexture);
    m_pointNode = new ZelvikPointSet;
    // The programs show the frame's figures themselves.
    m_pointNode->setFrameStatisticsPrinted(false);
    {
      // A LAS file is read once by the bucketing, also where a cloud above the node's
      // in-memory limit is filed into its index (a second read, where the cells cannot be
      // kept on disk, shows as done).
      Progress progress("bucketing points", 1000);
      if (m_points.las)
        m_points.las->setReadProgress(Progress::updateShare, &progress);
      if (!m_points.indexPath.empty())
        m_pointNode->setIndexFile(m_points.indexPath.c_str(), m_points.indexKey);
      // Before the attach, so that the fixed orders are kept in the index with the lists.
      m_pointNode->setStableThinning(options.stableThinning);
      m_pointNode->setPointSetView(view);
      if (m_points.las)
        m_points.las->setReadProgress(nullptr, nullptr);
      // This is null when the points are coloured by height or colourPoints() has not been called;
      // the ramp texture then supplies the colour.
      m_pointNode->setPointColorView(m_pointColors.get());
      progress.finish();
    }
    part->addChild(m_pointNode);
    m_content->addChild(part);
    // A second parent for the same scale, draw style, material and points, without the ramp
    // switch, for writeScene() to use. Because the nodes are shared, changes made by apply() reach
    // both. It is not a child of m_root and so needs its own reference.
    m_cloudWritten = new SoSeparator;
    m_cloudWritten->ref();
    m_cloudWritten->addChild(m_cloudScale);
    m_cloudWritten->addChild(m_cloudDrawStyle);
    m_cloudWritten->addChild(white);
    m_cloudWritten->addChild(m_pointNode);
  }
  apply(options);
}

// Can be called before build(): the options are then just stored. With a graph in place it sets
// every dependent node afresh, so the result does not depend on which options were applied before.
void Scene::apply(const SceneOptions& options)
{
  m_options = options;
  if (m_root == nullptr)
    return;
  m_light->on = options.ownLight;
  m_fillLight->on = options.ownLight;
  // eyeDomeShown() reads m_options, so the options must have been stored by now.
  m_eyeDome->setOn(eyeDomeShown());
  if (m_gridNode != nullptr) {
    m_gridScale->scaleFactor.setValue(1.f, 1.f, options.zScale);
    m_gridNode->setRenderingStyle(toNodeStyle(options.gridStyle));
    m_gridNode->setRenderCulling(options.culling);
    m_gridNode->setPixelSubSampling(options.pixelSubSampling, options.pixelsPerCell);
    m_gridNode->setSubSampling(options.subSampling);
    m_gridNode->setRenderSorting(options.sorting);
    m_gridNode->setCrackFree(options.crackFree);
    m_gridNode->setMaxScreenError(options.maxError);
    m_gridNode->setDrawingTarget(options.budget);
    OivGrid2DView* colouring = m_propertyView ? m_propertyView.get() : m_gridView.get();
    const bool useProperty = options.colouring != Colouring::NONE && m_propertyView;
    m_gridNode->setPropertyGridView(useProperty ? m_propertyView.get() : nullptr);
    colouring = useProperty ? m_propertyView.get() : m_gridView.get();
    // An earlier call may have put a table on either view. Both are cleared first, so that a
    // switch from table to ramp, or from property to grid, leaves no old table behind.
    m_gridView->resetColorTable();
    if (m_propertyView)
      m_propertyView->resetColorTable();
    m_tableSet = false;
    if (options.colouring == Colouring::TABLE)
      colourTable(*colouring, useProperty ? m_property : m_grid);
    // The ramp also stands in for a table that colourTable() turned down. Values from 0 to 100000,
    // for instance, would need 100001 entries, over the limit of 65536.
    const bool ramp = options.colouring == Colouring::RAMP ||
                      (options.colouring == Colouring::TABLE && !m_tableSet);
    // Tile outlines carry no texture coordinates: the ramp would tint them.
    m_gridTexture->whichChild = ramp && options.gridStyle != GridStyle::BOXES ? 0 : SO_SWITCH_NONE;
    // Without colouring the material itself gives a plain tan; otherwise it is white so that the
    // ramp is not tinted.
    if (options.colouring == Colouring::NONE)
      m_gridMaterial->diffuseColor.setValue(0.80f, 0.76f, 0.62f);
    else
      m_gridMaterial->diffuseColor.setValue(1.f, 1.f, 1.f);
    m_gridMaterial->specularColor.setValue(0.f, 0.f, 0.f);
    m_gridMaterial->ambientColor.setValue(0.25f, 0.25f, 0.25f);
  }
  if (m_pointNode != nullptr) {
    m_cloudScale->scaleFactor.setValue(1.f, 1.f, options.zScale);
    m_cloudDrawStyle->pointSize = options.pointSize;
    // Heights colour through the ramp; colours of the points' own are drawn as they are.
    m_cloudTexture->whichChild =
      options.cloudStyle == CloudStyle::BOXES || m_pointColors ? SO_SWITCH_NONE : 0;
    m_pointNode->setRenderingStyle(toNodeStyle(options.cloudStyle));
    m_pointNode->setRenderCulling(options.culling);
    m_pointNode->setSubSampling(options.subSampling);
    m_pointNode->setRenderSorting(options.sorting);
    m_pointNode->setMaxPoint(options.maxPoints);
    m_pointNode->setStableThinning(options.stableThinning);
  }
}

// The effect is shown only when it is asked for and at least one part is drawn as points. A cloud
// counts in both its bucket and full styles, a grid only in its point style.
bool Scene::eyeDomeShown() const
{
  const bool gridPoints = m_gridNode != nullptr && m_options.gridStyle == GridStyle::POINTS;
  const bool cloudPoints = m_pointNode != nullptr && m_options.cloudStyle != CloudStyle::BOXES;
  return m_options.eyeDome && (gridPoints || cloudPoints);
}

// Looks at the whole content from the given direction, then moves in or out by zoom. Azimuth 0
// with elevation 0 puts the camera on the negative y side looking along positive y, and azimuth 90
// puts it on the positive x side. The point sizes use m_options, so a changed point size takes
// effect here at the next call.
void Scene::frame(const SbViewportRegion& viewport, float azimuthDeg, float elevationDeg, float zoom)
{
  if (m_root == nullptr)
    return;
  const float az = azimuthDeg * float(M_PI) / 180.f, el = elevationDeg * float(M_PI) / 180.f;
  // From the scene towards the camera.
  SbVec3f back(std::sin(az) * std::cos(el), -std::cos(az) * std::cos(el), std::sin(el));
  back.normalize();
  SbVec3f up(0.f, 0.f, 1.f);
  // Within about 2.6 degrees of straight up or down, the z axis is nearly parallel to the view and
  // the cross product below would lose its direction. The y axis then serves as up, so a view from
  // above has positive y at the top.
  if (std::fabs(back.dot(up)) > 0.999f)
    up.setValue(0.f, 1.f, 0.f);
  SbVec3f right = up.cross(back);
  right.normalize();
  const SbVec3f trueUp = back.cross(right);
  // Inventor multiplies row vectors, so the rows are the camera's x, y and z axes in the scene. An
  // unrotated camera looks along negative z, which is why the third row points back towards the
  // viewer.
  const SbMatrix basis(right[0], right[1], right[2], 0.f, trueUp[0], trueUp[1], trueUp[2], 0.f,
                       back[0], back[1], back[2], 0.f, 0.f, 0.f, 0.f, 1.f);
  m_camera->orientation = SbRotation(basis);
  SoGetBoundingBoxAction bounds(viewport);
  bounds.apply(m_content);
  SbBox3f box = bounds.getBoundingBox();
  if (!box.isEmpty()) {
    // A single point or a set of coinciding ones has no extent to frame: frame a unit
    // box around it instead of putting the camera on the point.
    float dx, dy, dz;
    box.getSize(dx, dy, dz);
    const SbVec3f centre = box.getCenter();
    // The limit for "no extent" grows with the distance from the origin, as float spacing does.
    // Around a centre at 500000 a box smaller than 5 units counts as a point; near the origin the
    // limit is 0.00001.
    const float scale = std::max({1.f, std::fabs(centre[0]), std::fabs(centre[1]), std::fabs(centre[2])});
    if (std::max({dx, dy, dz}) < 1e-5f * scale)
      box.extendBy(SbBox3f(centre - SbVec3f(0.5f, 0.5f, 0.5f), centre + SbVec3f(0.5f, 0.5f, 0.5f)));
    // The toolkit's view-all finds its direction by stepping one unit from the box's centre
    // in floats, a step the centre's rounding swallows once a scene spans thousands of
    // kilometres (the camera then looks past the scene): the same framing, direction kept.
    box.getSize(dx, dy, dz);
    const float radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    // In a viewport taller than it is wide, the radius is enlarged to suit the narrower side: an
    // aspect ratio of 0.5 doubles the distance. Wide viewports leave it unchanged.
    const float aspectRadius = radius / std::min(viewport.getViewportAspectRatio(), 1.f);
    // Half the extent over the tangent of half the opening angle. At the camera's default angle of
    // 45 degrees, a radius of 100 gives a distance of about 241.
    const float distance = aspectRadius / std::tan(0.5f * m_camera->heightAngle.getValue());
    m_camera->position = box.getCenter() + back * distance;
    m_camera->focalDistance = distance;
    // Points a few pixels wide at this view, whatever the data's units and extent: their
    // size is kept at the distance the camera now has from the scene's centre and grows
    // as the camera comes nearer, up to a limit.
    const float viewDistance = m_camera->focalDistance.getValue();
    const float pixelsAtView = 3.f, largest = 16.f;
    if (m_gridNode != nullptr)
      m_gridNode->setPointSizeAttenuation(viewDistance * pixelsAtView, largest);
    // The scale is divided by the chosen point size, but not by less than 1, and the limit is
    // raised to that size if it is larger. Size 4 gives a scale of 0.75 times the view distance,
    // and size 20 lifts the limit from 16 to 20.
    if (m_pointNode != nullptr)
      m_pointNode->setPointSizeAttenuation(viewDistance * pixelsAtView / std::max(1.f, m_options.pointSize),
                                           std::max(largest, m_options.pointSize));
  }
  // Zoom moves the camera along the view line towards the fixed focus and leaves the opening angle
  // alone: a zoom of 2 halves the distance. Zero and negative factors are ignored. The point sizes
  // were set for the unzoomed distance, so they grow as this brings the camera nearer.
  if (zoom > 0.f && zoom != 1.f) {
    const float distance = m_camera->focalDistance.getValue();
    const SbVec3f focus = m_camera->position.getValue() - back * distance;
    m_camera->position = focus + back * (distance / zoom);
    m_camera->focalDistance = distance / zoom;
  }
  // The clipping planes enclose the box's sphere with a 5% margin and are set after the zoom
  // because they depend on the final position. Radius 100 seen from 241 gives planes at 136 and
  // 346. Once the camera is inside the sphere the first term keeps the near plane positive, at a
  // thousandth of the radius.
  if (!box.isEmpty()) {
    float dx, dy, dz;
    box.getSize(dx, dy, dz);
    const float radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    const float eyeToCentre = (box.getCenter() - m_camera->position.getValue()).length();
    m_camera->nearDistance = std::max(radius * 1e-3f, eyeToCentre - radius * 1.05f);
    m_camera->farDistance = eyeToCentre + radius * 1.05f;
  }
  // A light from over the viewer's left shoulder.
  SbVec3f light = -back * 0.5f + right * 0.6f - trueUp * 0.6f;
  light.normalize();
  m_light->direction = light;
  m_fillLight->direction = -back;
}

// Describes the grid first and the cloud second, leaving out a part that has no node. Drawn counts
// and steps come from the nodes' frame statistics, so they describe a drawn frame and not options
// applied since.
std::string Scene::figures() const
{
  std::string text;
  // snprintf cuts a longer text off at 511 characters, so each block is formatted here and
  // appended before the buffer is used again.
  char line[512];
  if (m_gridNode != nullptr) {
    const ZelvikGrid2D::FrameStatistics& frame = m_gridNode->getFrameStatistics();
    const std::string gridKept = m_options.gridStyle == GridStyle::BOXES
                                   ? std::string("outlines only")
                                   : "about " + std::to_string(frame.pointsKept) + " grid points";
    const std::string inParts =
      frame.tilesInParts > 0 ? " (" + std::to_string(frame.tilesInParts) + " in parts)" : "";
    std::snprintf(line, sizeof(line),
                  "grid %dx%d, values %.6g to %.6g, %lld absent\n"
                  "  style %s: %d of %d tiles drawn%s, step %d (%s %d..%d), %s\n",
                  m_grid.numI, m_grid.numJ, double(m_gridView->getMinValue()),
                  double(m_gridView->getMaxValue()), static_cast<long long>(m_grid.numAbsent),
                  gridStyleName(m_options.gridStyle), frame.tilesDrawn, frame.tiles,
                  inParts.c_str(), frame.samplingStep,
                  frame.tilesInParts > 0 ? "tiles and parts" : "tiles", frame.minStep,
                  frame.maxStep, gridKept.c_str());
    text += line;
    if (m_options.colouring != Colouring::NONE) {
      // The node's own property view tells which values colour the surface: apply() sets it to
      // null when the grid's values are used.
      const OivGrid2DView* colouring = m_gridNode->getPropertyGridView() != nullptr
                                         ? static_cast<const OivGrid2DView*>(m_propertyView.get())
                                         : m_gridView.get();
      std::snprintf(line, sizeof(line), "  colour: %s values %.6g to %.6g through %s\n",
                    colouring == m_gridView.get() ? "grid" : "property grid",
                    double(colouring->getMinValue()), double(colouring->getMaxValue()),
                    m_tableSet ? "a colour table" : "a 1-D texture ramp");
      text += line;
    }
  }
  if (m_pointNode != nullptr) {
    // The full style is reported by the total alone, since the text for the other styles is about
    // buckets.
    if (m_options.cloudStyle == CloudStyle::FULL) {
      std::snprintf(line, sizeof(line),
                    "points %lld\n  style full: every point drawn, without buckets, culling or "
                    "thinning\n",
                    static_cast<long long>(m_points.count()));
    } else {
      const ZelvikPointSet::FrameStatistics& frame = m_pointNode->getFrameStatistics();
      const std::string kept =
        m_options.cloudStyle == CloudStyle::BOXES
          ? std::string("outlines only")
          : "about " + std::to_string(frame.pointsKept) + " points drawn";
      std::snprintf(line, sizeof(line), "points %lld\n  style %s: %d of %d buckets drawn, step %d, %s\n",
                    static_cast<long long>(m_points.count()), cloudStyleName(m_options.cloudStyle),
                    frame.bucketsDrawn, frame.buckets, frame.samplingStep, kept.c_str());
    }
    text += line;
    if (m_options.cloudStyle != CloudStyle::BOXES) {
      std::snprintf(line, sizeof(line), "  colour: by %s\n", pointColouringName(m_pointColouring));
      text += line;
    }
  }
  return text;
}

// Passes the tile on to the base class and tells the listener once its strips have been made.
// writeScene() sets the listener to count tiles during a write; at other times it is empty and the
// call adds nothing.
SoNode* ProgressGrid2D::getTileAlternateRep(OivHFTile* tile)
{
  SoNode* strips = ZelvikGrid2D::getTileAlternateRep(tile);
  if (m_tileListener)
    m_tileListener();
  return strips;
}

// Opens the file, gathers the parts under a temporary root, writes them with the surface style
// switched on, and puts the node's state back before closing. False is returned with error set for
// an empty scene, and also when opening or closing fails.
bool Scene::writeScene(const std::string& path, bool binary, std::string& error)
{
  // Checked before the file is opened, so an empty scene leaves the path untouched.
  if (m_gridPart == nullptr && m_cloudWritten == nullptr) {
    error = "there is no grid or cloud to write to " + path;
    return false;
  }
  OutputFile file;
  if (!file.open(path, error))
    return false;
  // Bytes of a grid point's vertex, normal, texture coordinate and about three indices,
  // and of a point's vertex and colour, for the writing bar; the file's true size is not
  // known before it is written.
  const uint64_t perPoint = binary ? 44 : 96;
  const uint64_t perCloudPoint = binary ? 16 : 40;
  const uint64_t expected = std::max<uint64_t>(
    1, uint64_t(m_grid.size()) * perPoint + uint64_t(m_points.count()) * perCloudPoint);
  const int tiles = m_gridNode != nullptr ? m_gridNode->getFrameStatistics().tiles : 0;
  Progress building(m_gridNode != nullptr ? "building surface" : "building cloud",
                    uint64_t(std::max(1, tiles)));
  uint64_t tilesBuilt = 0;
  // The listener refers to local variables, so it has to be removed on each way out from here,
  // including the failed stream below.
  if (m_gridNode != nullptr)
    m_gridNode->setTileListener([&] { building.update(++tilesBuilt); });
  Progress writing("writing " + std::string(binary ? "binary" : "text"), expected);
  // The first bytes end the building bar, and repeated finish() calls do nothing. Holding the
  // count below expected keeps the writing bar short of its total until the file is closed;
  // expected is at least 1, so the subtraction cannot wrap.
  FILE* stream = file.stream([&](uint64_t bytes) {
    building.finish();
    writing.update(std::min(bytes, expected - 1));
  });
  if (stream == nullptr) {
    if (m_gridNode != nullptr)
      m_gridNode->setTileListener(nullptr);
    return file.close(error);
  }

  // The reference keeps the temporary root alive through the write action. Releasing it later
  // frees the info and translation nodes, while the cloud and grid parts survive on the references
  // the scene holds.
  SoSeparator* top = new SoSeparator;
  top->ref();
  SoInfo* info = new SoInfo;
  const bool placed = !m_origin.geographic;
  info->string = ("local origin " + m_origin.coordinates() +
                  (placed ? ": the translation below places the surface in its input's coordinates"
                          : " (longitude, latitude): the surface is in metres east and north of it"))
                   .c_str();
  top->addChild(info);
  // A geographic origin is in degrees and the surface in metres, so the two cannot be added; the
  // origin is then given in the info text alone.
  if (placed) {
    // Whole values below 2^24 (the origin is chosen so): exact as floats.
    SoTranslation* toInput = new SoTranslation;
    toInput->translation.setValue(float(m_origin.x), float(m_origin.y), float(m_origin.z));
    top->addChild(toInput);
  }
  if (m_cloudWritten != nullptr)
    top->addChild(m_cloudWritten);
  if (m_gridPart != nullptr)
    top->addChild(m_gridPart);
  // The surface is written whatever style is shown.
  const ZelvikGrid2D::RenderingStyle shown =
    m_gridNode != nullptr ? m_gridNode->getRenderingStyle() : ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET;
  if (m_gridNode != nullptr)
    m_gridNode->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  {
    // The block ends the SoOutput before file.close() closes the stream it writes to.
    SoOutput output;
    output.setFilePointer(stream);
    output.setBinary(binary ? TRUE : FALSE);
    // Nine significant digits are enough for a text file to give back each 32-bit float exactly.
    output.setFloatPrecision(9);
    SoWriteAction write(&output);
    write.apply(top);
  }
  if (m_gridNode != nullptr) {
    // The nodes written are the ones on display, so the style shown before has to be put back.
    m_gridNode->setRenderingStyle(shown);
    m_gridNode->setTileListener(nullptr);
  }
  top->unref();
  if (!file.close(error))
    return false;
  // The building bar is ended first, so that its line is complete before the writing bar's last
  // one. If closing failed, the destructors end both lines instead.
  building.finish();
  writing.finish();
  return true;
}

} // namespace zelvik_apps
