#ifndef ZELVIK_APPS_SCENE_H
#define ZELVIK_APPS_SCENE_H

#include "GridData.h"
#include "PointData.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/ZelvikEyeDomeLighting.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SbViewportRegion.h>

#include <functional>
#include <memory>
#include <string>

class SoDirectionalLight;
class SoDrawStyle;
class SoMaterial;
class SoScale;
class SoPerspectiveCamera;
class SoSeparator;
class SoSwitch;
class SoTexture2;
class SoTranslation;

namespace zelvik_apps {

// The grid node that tells the writing progress: it hears each tile's surface as the write
// action builds it.
class ProgressGrid2D : public ZelvikGrid2D {
public:
  // Null: nobody listens.
  void setTileListener(std::function<void()> listener) { m_tileListener = std::move(listener); }

protected:
  ~ProgressGrid2D() override = default;
  SoNode* getTileAlternateRep(OivHFTile* tile) override;

private:
  std::function<void()> m_tileListener;
};

enum class GridStyle { SURFACE, LINES, POINTS, BOXES };
enum class CloudStyle { POINTS, FULL, BOXES };
enum class Colouring { NONE, TABLE, RAMP };
// How the cloud is coloured: AUTO is by RGB where the file has it, else by height.
enum class PointColouring { AUTO, RGB, INTENSITY, CLASSIFICATION, HEIGHT };

struct SceneOptions {
  GridStyle gridStyle = GridStyle::SURFACE;
  CloudStyle cloudStyle = CloudStyle::POINTS;
  int budget = 160000;
  int maxPoints = 500000;
  bool culling = true;
  bool pixelSubSampling = true;
  int pixelsPerCell = 2;
  // Screen-space error of the grid's steps in pixels; 0 leaves the steps to pixel sub-sampling.
  float maxError = 0.f;
  bool subSampling = false;
  bool sorting = false;
  // Skirts close the seams between grid tiles drawn at different steps.
  bool crackFree = true;
  // A thinned cloud draws the same points frame after frame: a still camera shows no shimmer.
  bool stableThinning = true;
  Colouring colouring = Colouring::NONE;
  float zScale = 1.f;
  float pointSize = 2.f;
  PointColouring pointColouring = PointColouring::AUTO;
  // Whether the scene carries its own light; a viewer brings a headlight instead.
  bool ownLight = true;
  // Eye-dome lighting over the scene while points are shown (a cloud, or the grid as points).
  bool eyeDome = true;
};

const char* gridStyleName(GridStyle style);
const char* pointColouringName(PointColouring colouring);
// The colour of each ASPRS class (0 to 18 as LAS 1.4 defines them; others grey), RGB.
const unsigned char* classColour(int classification);
const char* cloudStyleName(CloudStyle style);

// The scene of the programs: camera, light, two-sided lighting, the grid node over a
// grid view (optionally coloured by a property grid) and the point cloud node over a
// point view. Owns the data and the views, which outlive the nodes.
class Scene {
public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The local origin every input is shifted by; the loaders set it from the first input.
  LocalOrigin& origin() { return m_origin; }
  const LocalOrigin& origin() const { return m_origin; }

  // Takes the data; `property`, if not empty, must have the grid's dimensions.
  void setGrid(GridData grid, GridData property);
  void setPoints(PointData points);
  // Colours the cloud as asked, before build(): false with a message when the file has
  // no such attribute (colouring by height never fails). Intensities that are all the same
  // would draw one grey: the cloud is then coloured by height, and `note` says so.
  bool colourPoints(PointColouring colouring, std::string& note, std::string& error);
  // The same once the scene is built: the point node draws the new colours from its next
  // frame on (by height when the file has no such attribute, with `error` saying so).
  bool recolourPoints(PointColouring colouring, std::string& note, std::string& error);
  // The options last applied, and whether the grid's colours come from a colour table.
  const SceneOptions& options() const { return m_options; }
  bool colourTableSet() const { return m_tableSet; }
  // How the cloud is coloured (never AUTO once coloured).
  PointColouring pointColouring() const { return m_pointColouring; }
  // Builds the scene graph once the data are in; later calls only reapply options.
  void build(const SceneOptions& options);
  void apply(const SceneOptions& options);

  // Looks at the scene from azimuth and elevation (degrees; azimuth 0 looks north) and
  // frames it all, then moves `zoom` times closer.
  void frame(const SbViewportRegion& viewport, float azimuthDeg, float elevationDeg,
             float zoom);

  // Figures of the last render, a few lines per node.
  std::string figures() const;
  // Writes the grid's surface, whatever the display style, and the cloud's points (with
  // their colours when they have their own) with SoWriteAction to `path`, in the toolkit's
  // binary format or as text, under a translation by the local origin (and the origin in
  // full in an Info node), showing progress; false with a message naming the file and the
  // cause, no partial file left behind.
  bool writeScene(const std::string& path, bool binary, std::string& error);

  SoSeparator* root() const { return m_root; }
  // The scene without its camera, for a viewer that brings its own.
  SoSeparator* content() const { return m_content; }
  // Whether the last options shade the scene by depth (eye-dome lighting).
  bool eyeDomeShown() const;
  SoPerspectiveCamera* camera() const { return m_camera; }
  ProgressGrid2D* grid() const { return m_gridNode; }
  ZelvikPointSet* points() const { return m_pointNode; }
  bool hasGrid() const { return m_gridView != nullptr; }
  bool hasGridData() const { return m_grid.size() > 0; }
  bool hasPoints() const { return m_pointNode != nullptr; }
  const GridData& gridData() const { return m_grid; }
  // The property grid's view whether or not it colours the surface; null without one.
  OivGrid2DView* propertyView() const { return m_propertyView.get(); }
  const PointData& pointData() const { return m_points; }

private:
  void colourTable(OivGrid2DView& view, const GridData& data);

  LocalOrigin m_origin;
  GridData m_grid;
  GridData m_property;
  PointData m_points;
  std::unique_ptr<OivGrid2DView> m_gridView;
  std::unique_ptr<OivGrid2DView> m_propertyView;
  std::unique_ptr<OivArrayToPointSetAdaptor> m_pointView;
  // Colours of the cloud when it is not coloured by height, 3 bytes a point.
  std::vector<unsigned char> m_pointRgb;
  std::unique_ptr<OivPointColorView> m_pointColors;
  PointColouring m_pointColouring = PointColouring::HEIGHT;

  SoSeparator* m_root = nullptr;
  SoSeparator* m_content = nullptr;
  ZelvikEyeDomeLighting* m_eyeDome = nullptr;
  SoPerspectiveCamera* m_camera = nullptr;
  SoDirectionalLight* m_light = nullptr;
  SoDirectionalLight* m_fillLight = nullptr;
  SoSeparator* m_gridPart = nullptr;
  SoSwitch* m_gridTexture = nullptr;
  SoSwitch* m_cloudTexture = nullptr;
  ProgressGrid2D* m_gridNode = nullptr;
  ZelvikPointSet* m_pointNode = nullptr;
  SoTranslation* m_gridPlace = nullptr;
  SoScale* m_gridScale = nullptr;
  SoScale* m_cloudScale = nullptr;
  // The cloud as written: its scale, draw style and node, without the height ramp, which
  // the written points carry no coordinate for.
  SoSeparator* m_cloudWritten = nullptr;
  SoDrawStyle* m_cloudDrawStyle = nullptr;
  SoMaterial* m_gridMaterial = nullptr;
  SceneOptions m_options;
  bool m_tableSet = false;
};

// A colour ramp from deep blue through green and yellow to white: `count` RGB triples.
void colourRamp(int count, unsigned char* rgb);

} // namespace zelvik_apps

#endif
