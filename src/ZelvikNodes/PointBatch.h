#ifndef ZELVIKNODES_POINTBATCH_H
#define ZELVIKNODES_POINTBATCH_H

// Internal: the point-set node's drawing arrays. A frame lays out the points it draws (which
// points of which index list, in which order) in batches; each batch is gathered,
// coordinates and the ramp texture coordinate and colour when sent, into client arrays
// sized when the view is attached, and drawn with one glDrawArrays(GL_POINTS). While OpenGL
// draws one batch, the library's threads gather the next: the points OpenGL receives are
// those laid out, in their order, however many threads gather them.

#include "TexCoordRule.h"

#include <GL/gl.h>

#include <cstdint>

class OivPointColorView;
class OivPointSetView;

namespace ZelvikGL {

// `count` points of a batch from its item `item` on: positions into `indices`, a bucket's
// index list of view indices, or view indices themselves when `indices` is null (the whole
// cloud, where a point with a NaN coordinate is skipped too). The positions run from `first`
// on, or, when `listed`, are the plan's list entries of the run's items.
struct PointRun {
  const int32_t* indices;
  int first;
  int count;
  int item;
  bool listed;
};

// The points of one batch in drawing order, as runs over its items (PointBatch lays them
// out).
class PointPlan {
public:
  int items() const { return m_items; }
  int room() const { return m_capacity - m_items; }
  // Adds the `count` (0 < count <= room()) positions first, first + 1, ... of `indices`.
  void addRange(const int32_t* indices, int first, int count);
  // Adds `count` (0 < count <= room()) positions of `indices` and returns the `count`
  // entries that receive them.
  int* addList(const int32_t* indices, int count);

private:
  friend class PointBatch;
  bool full(int maxRuns) const { return m_items == m_capacity || m_numRuns == maxRuns; }
  // Same list as the last run and next to it: one run.
  bool extendsLastRun(const int32_t* indices, bool listed, int first) const;

  PointRun* m_runs = nullptr;
  int* m_list = nullptr;
  int m_numRuns = 0;
  int m_items = 0;
  int m_capacity = 0;
};

class PointBatch {
public:
  PointBatch() = default;
  ~PointBatch();
  PointBatch(const PointBatch&) = delete;
  PointBatch& operator=(const PointBatch&) = delete;

  // Room for `capacity` points a batch (at least 1) in at most `maxRuns` runs a batch;
  // false, and no room, when memory runs out.
  bool reserve(int capacity, int maxRuns);
  void release();
  bool reserved() const { return m_capacity > 0; }

  // Starts a frame's drawing of points of `view`: saves the client array state and enables
  // the arrays. `ramp` null sends no texture coordinate, `colors` null no colour. Batches
  // are gathered on the library's threads when the view allows concurrent reads (`colors`
  // is then read from them too), else on the calling thread.
  void begin(const OivPointSetView& view, const ZelvikTexCoords::ValueRamp* ramp,
             const OivPointColorView* colors);
  // Sends the batch being laid out on when it is full; the room left in it, at least 1,
  // for one addRange or addList.
  int makeRoom();
  // Lays out the `count` (0 < count <= room) positions first, first + 1, ... of `indices`.
  void addRange(const int32_t* indices, int first, int count) { plan().addRange(indices, first, count); }
  // Lays out `count` (0 < count <= room) positions of `indices`; the `count` entries that
  // receive them.
  int* addList(const int32_t* indices, int count) { return plan().addList(indices, count); }
  // Draws what is left and gives the client array state back.
  void end();

private:
  // A batch's plan and the arrays it is gathered into.
  struct Slot {
    PointPlan plan;
    float* positions = nullptr;
    float* texCoords = nullptr;
    unsigned char* rgb = nullptr;
    // Items planned and points gathered (fewer where points were skipped).
    int planned = 0;
    int count = 0;
  };
  struct Step;

  PointPlan& plan() { return m_slots[m_planning].plan; }
  // Gathers the batch being laid out while OpenGL draws the one before; the other slot
  // then lays out the next batch.
  void send();
  void drawSlot(const Slot& slot) const;
  // Gathers items [begin, end) of the slot's plan to its arrays from item `begin` on; the
  // number of points written.
  int gather(Slot& slot, int begin, int end) const;

  Slot m_slots[2];
  int m_capacity = 0;
  int m_maxRuns = 0;
  // The frame's view and what is sent beside coordinates.
  const OivPointSetView* m_view = nullptr;
  bool m_sendTexCoords = false;
  ZelvikTexCoords::ValueRamp m_ramp = {0.0f, 1.0f};
  const OivPointColorView* m_colors = nullptr;
  bool m_concurrent = false;
  // The slot being laid out; the other holds the batch gathered last, not yet drawn.
  int m_planning = 0;
  bool m_gatheredWaiting = false;
};

} // namespace ZelvikGL

#endif
