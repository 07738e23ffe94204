#ifndef ZELVIKNODES_ZELVIKGRID2D_H
#define ZELVIKNODES_ZELVIKGRID2D_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/SbBox3f.h>
#include <Inventor/SbColor.h>
#include <Inventor/nodes/SoShape.h>

#include <cstdint>
#include <memory>

class SbRWMutex;
class SbPList;
class SoGLRenderAction;
class SoRayPickAction;
class SoWriteAction;
class SoOutput;
class OivGrid2DView;
class OivHFTile;
namespace ZelvikRegistration {
struct ClassStatics;
}

// Shape node that shows a two-dimensional grid of values, read through an OivGrid2DView
// that the host owns, as a surface, grid lines, grid points or tile outlines.
// Attaching a view cuts the grid into at most 31 x 31 tiles; each render culls tiles,
// picks a sampling step per tile and draws them. Primitive generation reuses the tiles the
// last render kept. A ray pick follows its own ray through the tiles and cells it meets, at
// full resolution whatever the last render kept: the surface's triangles in the strips and
// lines styles (a picked point without detail), the grid points in the points style, and
// the segments of a grid one point wide in the lines style. The node never copies or frees
// the host's data or views.
class ZELVIK_API ZelvikGrid2D : public SoShape {
  typedef SoShape inherited;

public:
  enum RenderingStyle {
    TILE_BBOX = 3,
    TILE_POINT_SET = 4,
    TILE_LINE_SET = 5,
    TILE_TRIANGLE_STRIP_SET = 6
  };

  // What the last render did. A render that drew nothing (no view, the node outside the
  // view volume) leaves no tile drawn.
  struct FrameStatistics {
    // Tiles drawn, of all the tiles of the grid (counted also before the first render).
    int tilesDrawn = 0;
    int tiles = 0;
    // Tiles drawn in parts, each part at its own step (under a screen-space error).
    int tilesInParts = 0;
    // The node-wide sampling step, and the smallest and largest step of the tiles and parts
    // drawn (0 and 0 when none was).
    int samplingStep = 1;
    int minStep = 0;
    int maxStep = 0;
    // Grid points kept: each drawn tile's valid points over its step squared, or its parts'
    // points at theirs.
    int64_t pointsKept = 0;
    // The primitive budget forced a coarser step.
    bool budgetForced = false;
  };

  static void initClass();
  static SoType getClassTypeId();
  virtual SoType getTypeId() const;

  ZelvikGrid2D();
  // A copy shares the views and the configuration and builds tiles of its own.
  ZelvikGrid2D(const ZelvikGrid2D& other);
  ZelvikGrid2D& operator=(const ZelvikGrid2D& other);

  void setRenderCulling(bool on);
  bool getRenderCulling() const { return m_renderCulling; }
  void setPixelSubSampling(bool on, int pixelsPerTriangle);
  bool getPixelSubSampling() const { return m_pixelSubSampling; }
  void setSubSampling(bool on);
  bool getSubSampling() const { return m_subSampling; }
  void setRenderSorting(bool on);
  bool getRenderSorting() const { return m_renderSorting; }
  // Closes the seams where neighbouring tiles are drawn at different steps (near-first
  // refinement): each of the two tiles hangs a skirt from its edge down to the lower of their
  // boxes, so that no background shows through the surface. Off by default; strips only,
  // render only (picks and primitives have no skirts).
  void setCrackFree(bool on);
  bool getCrackFree() const { return m_crackFree; }
  // Screen-space error in pixels: above 0, each tile is drawn at the coarsest step whose
  // height error, projected at the tile's nearest depth, stays within it, in place of the
  // pixel sub-sampling; where parts of a tile (of 32 points or more) allow coarser steps than
  // the whole, the tile is drawn in those parts, each at its own step, their seams inside the
  // tile stitched. The drawing target then caps the steps, nearest tiles first, where the
  // parts do not fit it. 0 (the default) or a value that is not positive and finite switches
  // it off. Neighbouring tiles then differ in step, so setCrackFree closes their seams. The
  // tiles record their step errors and parts in the scan of an attach while it is on;
  // switched on later, it scans the tiles once more for them (and keeps them in the index
  // file; one written by an earlier build without the parts is written anew), so a host sets
  // it before setGridView. Off, an attach scans only the tiles' ranges.
  void setMaxScreenError(float pixels);
  float getMaxScreenError() const { return m_maxScreenError; }
  void setRenderingStyle(RenderingStyle style);
  RenderingStyle getRenderingStyle() const { return m_renderingStyle; }
  // Colours the surface from this view's values (null removes it); the host keeps it alive
  // while it is set. While its dimensions differ from the grid view's, it is not read and
  // the heights colour the surface.
  void setPropertyGridView(OivGrid2DView* view);
  // The property view in use; null also after a render dropped one that could not be read.
  OivGrid2DView* getPropertyGridView() const { return m_propertyGridView; }
  // Primitive budget of a render; a negative budget counts as 0. Takes effect at the next render.
  void setDrawingTarget(int target);
  // Stands in for absent property values; takes effect at the next render.
  void setDefaultPropertyValue(float value);
  // 0 until setDefaultPropertyValue is called.
  float getDefaultPropertyValue() const { return m_defaultPropertyValue; }
  // Colour of the whole surface under low complexity; takes effect at the next render.
  void setDefaultColor(const SbColor& color);
  // Points (the points style) are drawn at their size from `referenceDistance` from the
  // eye, in proportion larger when nearer, at least 2 and at most `largestSize` pixels;
  // 5000 units and 150 pixels by default, for grids thousands of units across. Values
  // that are not positive and finite are ignored. Takes effect at the next render.
  void setPointSizeAttenuation(float referenceDistance, float largestSize);
  float getPointSizeReferenceDistance() const { return m_pointReferenceDistance; }
  float getLargestPointSize() const { return m_largestPointSize; }
  // Attaches a view and builds its tiles; null detaches. A view of the dimensions already
  // tiled keeps the tiles and the property view. The host keeps the view and its data alive
  // until the node has another view or is destroyed, and attaches the view again after
  // changing its dimensions (until then the node draws nothing).
  void setGridView(OivGrid2DView* view);
  OivGrid2DView* getGridView() const { return m_gridView; }
  // Refreshes the boxes of the tiles drawing a point of [i0, i1) x [j0, j1) and widens the
  // view's value range to theirs.
  void updateBoundingBoxes(int i0, int i1, int j0, int j1);
  // Absent points of the tiles, as they counted them when they were built or updated.
  int64_t getNumAbsentPoints() const;
  // Keeps the tiles in an index file: names, before setGridView, the file that holds or is to
  // hold the tiles' height ranges and valid counts for the data the host identifies by
  // `dataKey` (a host whose data changed gives another key). An attach whose file holds the
  // tiles under this key, for the view's dimensions and this tiling, takes them from it and
  // reads no value; any other file is refused, and the attach scans the values and writes the
  // file anew (under a temporary name, renamed when whole). A null or empty path keeps none.
  void setIndexFile(const char* path, uint64_t dataKey);
  // Whether the last attach that built tiles took them from the index file.
  bool isIndexUsed() const;
  // Tells `progress`, on the calling thread, the share (0 to 1) of the grid's points its
  // tile scans have read so far, as each tile is done: those of setGridView, of
  // updateBoundingBoxes and of setMaxScreenError. Null stops it.
  void setScanProgress(void (*progress)(double done, void* userData), void* userData);
  // What the last render did; picks and writes leave it as it is.
  const FrameStatistics& getFrameStatistics() const { return m_frameStatistics; }

  // The write action's reference-counting pass: counts this node and the alternate
  // representation it will be written as.
  virtual void addWriteReference(SoOutput* out, SbBool isFromField = FALSE);

protected:
  virtual ~ZelvikGrid2D();

  virtual const SoFieldData* getFieldData() const;
  static const SoFieldData** getFieldDataPtr();
  // SoNode::copy: the copy shares the views and takes every setting (operator=).
  virtual void copyContents(const SoFieldContainer* from, SbBool copyConnections);

  virtual void GLRender(SoGLRenderAction* action);
  virtual void rayPick(SoRayPickAction* action);
  virtual void write(SoWriteAction* action);
  virtual void computeBBox(SoAction* action, SbBox3f& box, SbVec3f& center);
  virtual void generatePrimitives(SoAction* action);

  virtual void GLRenderTiles(SoGLRenderAction* action);
  virtual void GLRenderTileBBox(SoGLRenderAction* action, OivHFTile* tile);
  virtual void generateTilePointSet(SoAction* action, OivHFTile* tile);
  virtual void generateTileLineSet(SoAction* action, OivHFTile* tile);
  virtual void generateTileTriangleStripSet(SoAction* action, OivHFTile* tile);
  // iEnd and jEnd exclusive.
  virtual void generateSubPointSet(SoAction* action, int iStart, int iEnd, int iStep, int jStart,
                                   int jEnd, int jStep);
  // iEnd and jEnd included.
  virtual void generateSubLineSet(SoAction* action, int iStart, int iEnd, int iStep, int jStart,
                                  int jEnd, int jStep);
  // iEnd and jEnd included; jStep is also the normal step.
  virtual void generateSubTriangleStripSet(SoAction* action, int iStart, int iEnd, int iStep,
                                           int jStart, int jEnd, int jStep);
  // Full-resolution copy of the surface in standard nodes; reference count 0.
  virtual SoNode* getAlternateRep();
  // The strip set of one tile at step 1; reference count 0.
  virtual SoNode* getTileAlternateRep(OivHFTile* tile);

  // Estimated on-screen size of one grid cell of `box`, in pixels, at most 10.
  float getNumMaxOfPixelPerTriangle(SoGLRenderAction* action, SbBox3f box);

  // Releases tiles, per-tile arrays and strip buffers and detaches both views.
  void reset();

  bool isValidAt(int i, int j);
  bool isColorTableMode();
  bool isTexture1D() const { return m_texture1D; }
  float getMinPropertyValue();
  float getPropertyValuesRange();
  // Position and property value of (i, j); false when the geometry view has no point there.
  bool getValuesAt(int i, int j, float& x, float& y, float& z, float& value);
  void getNormalAt(int i, int j, float& nx, float& ny, float& nz, int step);
  void getColorAt(int i, int j, float& r, float& g, float& b);

  OivGrid2DView* m_gridView;
  OivGrid2DView* m_propertyGridView;
  int m_samplingStep;
  int m_tileSizeI;
  int m_tileSizeJ;
  int m_numTilesI;
  int m_numTilesJ;
  SbPList* m_tiles;
  RenderingStyle m_renderingStyle;
  RenderingStyle m_effectiveStyle;
  bool m_sendTexCoords;
  bool m_sendNormals;
  bool m_pointsDrawStyle;
  int m_drawingTarget;
  SoNode* m_alternateRep;
  bool m_renderCulling;
  bool m_pixelSubSampling;
  bool m_subSampling;
  bool m_renderSorting;
  int m_pixelsPerTriangle;
  bool m_lowComplexity;
  float* m_tileDistances = nullptr;
  int* m_sortedOrder = nullptr;
  int* m_visibleTiles = nullptr;
  int* m_reorderBuffer = nullptr;
  int m_numVisibleTiles;
  bool m_hasDefaultPropertyValue;
  float m_defaultPropertyValue;
  SbColor m_defaultColor;
  float m_pointReferenceDistance;
  float m_largestPointSize;
  // The node's strip buffers of vertices, normals and texture coordinates; null while it has
  // none.
  float* m_stripVertices = nullptr;
  float* m_stripNormals = nullptr;
  float* m_stripTexCoords = nullptr;
  bool m_texture1D;
  bool m_colorTableMode;
  int m_tiledNumJ;
  int m_tiledNumI;

  // The toolkit's factory with the type a node is created as, and the registration state a
  // derived class (the library's tests) may read.
  static void* createInstance(SoType* type);
  static SoFieldData* fieldData;
  static int firstInstance;

private:
  static void* createDefaultInstance();
  static ZelvikRegistration::ClassStatics registrationStatics();

  static SoType classTypeId;
  static const SoFieldData** parentFieldData;
  static bool m_Initialized;
  static SbRWMutex* classMutex;
  static int MT_Id;

  // The property view when it is read (it fits the grid view), else the grid view.
  OivGrid2DView* colorView() const;
  void releaseTiles();
  void copyConfiguration(const ZelvikGrid2D& other);
  // The tile dispatch of `style` (GLRenderTileBBox or generateTile*Set).
  void dispatchTile(SoAction* action, OivHFTile* tile, RenderingStyle style);
  void releaseAlternateRep();

  // What the node owns besides these members (its tiles, the strip buffers, the threads that
  // walk strips ahead) and how its emitters read and send points; nodes/ZelvikGrid2DWorkings.h.
  struct Workings;
  std::unique_ptr<Workings> m_workings;
  bool m_crackFree = false;
  float m_maxScreenError = 0.0f;
  // The type this node was created as through the toolkit, if any.
  SoType m_creationType = SoType::badType();
  // Places this node was counted in by the running write action and has not been written in.
  int m_pendingWrites = 0;
  FrameStatistics m_frameStatistics;
  // Kinds of degraded behaviour already reported (DegradedWarnings.h).
  unsigned m_warningsPosted = 0;
  // A render has selected tiles since they were built (m_visibleTiles holds its choice).
  bool m_selectionRendered = false;
};

#endif
