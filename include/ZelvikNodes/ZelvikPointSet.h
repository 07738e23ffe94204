#ifndef ZELVIKNODES_ZELVIKPOINTSET_H
#define ZELVIKNODES_ZELVIKPOINTSET_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/nodes/SoShape.h>

#include <cstdint>

class SbRWMutex;
class SbPList;
class SoGLRenderAction;
class SoRayPickAction;
class SoWriteAction;
class SoOutput;
class SoPrimitiveVertex;
class SoPickedPoint;
class SoDetail;
class OivPointSetView;
class OivPointColorView;
class OivPSBucket;
class SoState;
namespace ZelvikRegistration {
struct ClassStatics;
}

// Shape node that shows a large point cloud, read through an OivPointSetView that the
// host owns, within a point budget. Attaching a view files every point into at most
// 26 x 26 x 26 buckets; each render culls whole buckets, thins them to the budget and
// prints one statistics line. Primitive generation reuses the buckets that the last render
// kept; a ray pick offers every point of the buckets its own pick volume meets, whatever the
// last render kept, each picked point with an SoPointDetail whose coordinate index is the
// point's index in the view. A point whose x is exactly -100.0 is undefined: it is never
// drawn, picked or handed to a callback action, but counts in the view's bounds and so in
// the node's box. The node never copies or frees the host's points or view.
class ZELVIK_API ZelvikPointSet : public SoShape {
  typedef SoShape inherited;

public:
  enum RenderingStyle {
    BUCKET_BBOX = 1,
    BUCKET_POINT_SET = 2,
    FULL_POINT_SET = 3
  };

  // What the last render did. A render of FULL_POINT_SET draws every point of the view and
  // no bucket.
  struct FrameStatistics {
    // Buckets drawn, of all the buckets of the cloud (counted also before the first render).
    int bucketsDrawn = 0;
    int buckets = 0;
    // The sampling step; near buckets may be drawn finer when sorting is on.
    int samplingStep = 1;
    // Points in the buckets drawn, and points kept of them: the sum of each bucket's points
    // over its step, rounded down once for the frame, not once per bucket.
    int64_t pointsSelected = 0;
    int64_t pointsKept = 0;
    // The point budget forced a step.
    bool budgetForced = false;
    // The frame drew the whole cloud without buckets (FULL_POINT_SET).
    bool fullCloud = false;
  };

  static void initClass();
  static SoType getClassTypeId();
  virtual SoType getTypeId() const;

  ZelvikPointSet();
  // A copy shares the view and the configuration and builds buckets of its own.
  ZelvikPointSet(const ZelvikPointSet& other);
  ZelvikPointSet& operator=(const ZelvikPointSet& other);

  // Stores the view and files its points into buckets; a null view is only stored. The host
  // keeps the view and its points alive until the node has another view or is destroyed.
  void setPointSetView(OivPointSetView* view);
  OivPointSetView* getPointSetView() const { return m_pointSetView; }

  void setRenderingStyle(RenderingStyle style);
  RenderingStyle getRenderingStyle() const { return m_renderingStyle; }
  void setRenderCulling(bool on);
  bool getRenderCulling() const { return m_renderCulling; }
  void setRenderSorting(bool on);
  bool getRenderSorting() const { return m_renderSorting; }
  void setSubSampling(bool on);
  bool getSubSampling() const { return m_subSampling; }
  // Points per frame; a negative budget counts as 0. Takes effect at the next render.
  void setMaxPoint(int maxPoint);
  // Thinning that keeps its choice (off by default): each bucket gets one fixed
  // pseudo-random order of its points when it is filled, and a thinned frame draws the first
  // points of that order, as many as the budget gives the bucket. An unchanged view draws
  // the same points frame after frame, a point never twice, and a bucket whose share grows
  // adds points to those it drew. Off, a thinned bucket draws points at fresh random
  // positions every frame. Turning it on for a node with buckets orders them then; the
  // orders take one int per point.
  void setStableThinning(bool on);
  bool getStableThinning() const { return m_stableThinning; }
  // Shows only the points whose class, classes[index] (one byte per point of the view), has
  // its bit set in `classMask` (bit c & 31 of word c >> 5, eight words for classes 0 to
  // 255): the others are not drawn, picked or emitted, and the point budget is shared among
  // the points shown. Null `classes` shows every point again. The node files the shown
  // points into buckets anew at once; the host keeps `classes` alive and unchanged while the
  // node uses them, and gives them again after it changes the view.
  void setClassFilter(const uint8_t* classes, const uint32_t classMask[8]);
  const uint8_t* getClassFilterClasses() const { return m_classFilter.classes; }
  // Keeps the buckets in an index file: names, before setPointSetView, the file that holds or
  // is to hold the buckets of the data the host identifies by `dataKey` (a host whose data
  // changed gives another key). An attach whose file holds buckets under this key, for the
  // view's point count and bounds, maps it and reads no point: the lists, and with stable
  // thinning their orders, stay in the mapped file and are paged in as frames draw them. Any
  // other file is refused; the attach then files the points and writes the file anew (under
  // a temporary name, renamed when whole). A null or empty path keeps no index.
  void setIndexFile(const char* path, uint64_t dataKey);
  // Whether the last attach took its buckets from the index file.
  bool isIndexUsed() const;
  // A cloud whose points take more than `bytes` (12 a point; a quarter of physical memory
  // by default) is filed in passes over its points straight into an index file, whose
  // mapped lists, kept in draw order, its buckets then read: the per-point structures stay
  // out of memory, and a frame reads only the first entries of each list. The file is the
  // one setIndexFile names, else a temporary one in $TMPDIR (else /var/tmp) that is removed
  // at once and lives as long as the buckets. Without a class filter only; applies from the
  // next setPointSetView.
  void setInMemoryLimit(uint64_t bytes) { m_inMemoryLimit = bytes; }
  uint64_t getInMemoryLimit() const { return m_inMemoryLimit; }
  // Pick radius in pixels; a pick uses the larger of this and the action's radius, and
  // leaves the action's as it was. Takes effect at the next pick.
  void setHackPickRadius(float radius);
  // One colour per point, drawn unlit in place of the current colour; null (the default)
  // or a view with fewer colours than the point-set view has points draws as without.
  // The host keeps the view alive while the node uses it. Takes effect at the next render.
  void setPointColorView(const OivPointColorView* colors);
  const OivPointColorView* getPointColorView() const { return m_pointColorView; }
  // Points are drawn at the draw style's size from `referenceDistance` from the eye, in
  // proportion larger when nearer, at most `largestSize` pixels; 5000 units and 300 pixels
  // by default, for clouds thousands of units across. Values that are not positive and
  // finite are ignored. Takes effect at the next render.
  void setPointSizeAttenuation(float referenceDistance, float largestSize);
  float getPointSizeReferenceDistance() const { return m_pointReferenceDistance; }
  float getLargestPointSize() const { return m_largestPointSize; }
  // Whether each bucketed frame prints its statistics line on standard output; on by default.
  void setFrameStatisticsPrinted(bool on) { m_frameStatisticsPrinted = on; }
  bool getFrameStatisticsPrinted() const { return m_frameStatisticsPrinted; }
  // What the last render did; picks leave it as it is.
  const FrameStatistics& getFrameStatistics() const { return m_frameStatistics; }

  // The write action's reference-counting pass: counts this node and the standard nodes it
  // is written as.
  virtual void addWriteReference(SoOutput* out, SbBool isFromField = FALSE);

protected:
  virtual ~ZelvikPointSet();

  virtual const SoFieldData* getFieldData() const;
  static const SoFieldData** getFieldDataPtr();
  // SoNode::copy: the copy shares the views and takes every setting (operator=).
  virtual void copyContents(const SoFieldContainer* from, SbBool copyConnections);

  virtual void GLRender(SoGLRenderAction* action);
  virtual void rayPick(SoRayPickAction* action);
  virtual void computeBBox(SoAction* action, SbBox3f& box, SbVec3f& center);
  virtual void generatePrimitives(SoAction* action);
  // Writes the cloud as standard nodes (getAlternateRep), never under its own type.
  virtual void write(SoWriteAction* action);
  virtual SoDetail* createPointDetail(SoRayPickAction* action, const SoPrimitiveVertex* v,
                                      SoPickedPoint* pp);

  virtual void GLRenderBuckets(SoGLRenderAction* action);
  virtual void GLRenderBucketBBox(SoGLRenderAction* action, OivPSBucket* bucket);
  virtual void GLRenderBucketPointSet(SoGLRenderAction* action, OivPSBucket* bucket);
  virtual void GLRenderFullPointSet(SoGLRenderAction* action);
  virtual void generateBucketPointSet(SoAction* action, OivPSBucket* bucket);
  // Every drawn point of the view, with its colour where the node draws colours, in a
  // separator of an unlit SoPointSet with a vertex property; an empty separator when the
  // view cannot be read or the memory is refused. Reference count 0. Declared after the
  // node's own five operations, which keep their places in the virtual table.
  virtual SoNode* getAlternateRep();

  // Releases the buckets, the frame arrays and the drawing arrays; the view and
  // configuration stay.
  void reset();

  OivPointSetView* m_pointSetView = nullptr;
  int m_samplingStep = 1;
  int m_numBucketsX = 0;
  int m_numBucketsY = 0;
  int m_numBucketsZ = 0;
  SbPList* m_buckets = nullptr;
  RenderingStyle m_renderingStyle;
  bool m_sendTexCoords;
  int m_maxPoint;
  float m_hackPickRadius;
  bool m_subSampling;
  bool m_renderCulling;
  bool m_renderSorting;
  float* m_bucketDistances = nullptr;
  int* m_sortedOrder = nullptr;
  int* m_visibleBuckets = nullptr;
  int* m_reorderBuffer = nullptr;
  int m_numVisibleBuckets = 0;
  const OivPointColorView* m_pointColorView;
  float m_pointReferenceDistance;
  float m_largestPointSize;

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

  // The arrays a frame gathers its points into and draws.
  class DrawingArrays;
  // Hands a point to the shape's point callbacks, for picks and primitives.
  static void offerPoint(SoShape& node, SoAction* action, SoPrimitiveVertex* vertex);
  // The index file named by setIndexFile and its mapping while the buckets borrow from it.
  struct KeptIndex;

  void copyConfiguration(const ZelvikPointSet& other);
  // Chooses the buckets to draw, their order and steps, and fills in the frame's statistics.
  void selectBuckets(SoState* state);
  // Gives every bucket its fixed order (stable thinning); on refused memory none keeps one.
  void makeDrawOrders();
  // Builds the buckets of `view`, from the kept index when it holds them; false when memory
  // was refused.
  bool buildBuckets(OivPointSetView& view);
  void warnAllocationRefused(int numPoints);
  int numBuckets() const;
  // The colour view when it covers every point of the point-set view, else null.
  const OivPointColorView* drawnColors() const;
  OivPSBucket* bucketAt(int position) const;

  // The type this node was created as through the toolkit, if any.
  SoType m_creationType = SoType::badType();
  // The state of the generator that draws a thinned bucket's fresh positions.
  uint64_t m_randomState;
  FrameStatistics m_frameStatistics;
  bool m_frameStatisticsPrinted = true;
  bool m_stableThinning = false;
  // The points shown (PointBucketing.h); every point without classes.
  struct ShownClasses {
    const uint8_t* classes = nullptr;
    uint32_t mask[8] = {};
  } m_classFilter;
  // The client arrays a frame gathers its points into, sized when the view is attached.
  DrawingArrays* m_pointBatch = nullptr;
  // One bit per position of the largest bucket: the positions a fixed order's first points
  // take, marked and then walked in increasing order. All clear between uses.
  uint64_t* m_chosenPositions = nullptr;
  // A key per point of the largest bucket where lists are kept in draw order, else null.
  uint64_t* m_keptKeys = nullptr;
  // Bytes of points (12 a point) above which the buckets are filed into an index file.
  uint64_t m_inMemoryLimit;
  // Kinds of degraded behaviour already reported (DegradedWarnings.h).
  unsigned m_warningsPosted = 0;
  // A render has selected buckets since they were filed (m_visibleBuckets holds its choice).
  bool m_selectionRendered = false;
  // The written form between the write action's passes, and the places it was counted in
  // and has not yet been written in.
  SoNode* m_alternateRep = nullptr;
  int m_pendingWrites = 0;
  KeptIndex* m_keptIndex = nullptr;
};

#endif
