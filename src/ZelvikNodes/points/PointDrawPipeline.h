#ifndef ZELVIKNODES_POINTDRAWPIPELINE_H
#define ZELVIKNODES_POINTDRAWPIPELINE_H

// Internal: the point-set node's drawing arrays. A frame lays out the points it draws (which
// points of which index list, in which order) in batches; each batch's drawn positions are
// then drawn, its points gathered, coordinates and the ramp texture coordinate and colour
// when sent, into client arrays sized when the view is attached, and it is drawn with one
// glDrawArrays(GL_POINTS). While OpenGL draws one batch, the library's threads gather the
// next and draw the positions of the one after: the points OpenGL receives are those laid
// out, in their order, however many threads work on them. A pipeline with room for a small
// batch only (a small cloud's) draws each batch whole on the calling thread.

#include "util/ParallelFor.h"
#include "gl/TexCoordRule.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>

class OivPointColorView;
class OivPointSetView;

namespace ZelvikPoints {

// `count` points of a batch from its item `item` on: positions into `indices`, a bucket's
// index list of view indices, or view indices themselves when `indices` is null (the whole
// cloud, where a point with a NaN coordinate is skipped too). The positions run from `first`
// on, or, when `source` is set, are the plan's list entries of the run's items, which the
// frame's PositionSource draws for `source`.
struct PointRun {
  const int32_t* indices;
  int first;
  int count;
  int item;
  const void* source;
};

// The ramp a frame colours its points by: their z over the view's z bounds.
ZelvikGL::ValueRamp rampOfZ(const OivPointSetView& view);

// Draws the positions of the runs laid out with PointDrawPipeline::addDrawn: called for each such
// run in the order they were laid out, on one thread at a time, perhaps not the drawing one.
class PositionSource {
public:
  // Writes the next `count` positions drawn for `source` to `positions`.
  virtual void draw(const void* source, int* positions, int count) = 0;

protected:
  ~PositionSource() = default;
};

// The points of one batch in drawing order, as runs over its items (PointDrawPipeline lays them
// out).
class PointPlan {
public:
  int items() const { return m_items; }
  int room() const { return m_capacity - m_items; }
  // Adds the `count` (0 < count <= room()) positions first, first + 1, ... of `indices`.
  void addRange(const int32_t* indices, int first, int count);
  // Adds `count` (0 < count <= room()) positions of `indices` drawn for `source`.
  void addDrawn(const int32_t* indices, int count, const void* source);

private:
  friend class PointDrawPipeline;
  bool full(int maxRuns) const { return m_items == m_capacity || m_numRuns == maxRuns; }
  // Same list and source as the last run and next to it: one run.
  bool extendsLastRun(const int32_t* indices, const void* source, int first) const;

  PointRun* m_runs = nullptr;
  int* m_list = nullptr;
  int m_numRuns = 0;
  int m_items = 0;
  int m_capacity = 0;
};

class PointDrawPipeline {
public:
  PointDrawPipeline() = default;
  ~PointDrawPipeline();
  PointDrawPipeline(const PointDrawPipeline&) = delete;
  PointDrawPipeline& operator=(const PointDrawPipeline&) = delete;

  // Room for `capacity` points a batch (at least 1) in at most `maxRuns` runs a batch;
  // false, and no room, when memory runs out.
  bool reserve(int capacity, int maxRuns);
  void release();
  bool reserved() const { return m_capacity > 0; }

  // Starts a frame's drawing of points of `view`: saves the client array state and enables
  // the arrays. `ramp` null sends no texture coordinate, `colors` null no colour; `source`
  // draws the positions laid out with addDrawn. Batches are gathered on the library's
  // threads when the view allows concurrent reads (`colors` is then read from them too),
  // else on the calling thread; `source` is called beside them.
  void begin(const OivPointSetView& view, const ZelvikGL::ValueRamp* ramp,
             const OivPointColorView* colors, PositionSource& source);
  // Sends the batch being laid out on when it is full; the room left in it, at least 1,
  // for one addRange or addDrawn.
  int makeRoom();
  // Lays out the `count` (0 < count <= room) positions first, first + 1, ... of `indices`.
  void addRange(const int32_t* indices, int first, int count)
  {
    m_laying->plan.addRange(indices, first, count);
  }
  // Lays out `count` (0 < count <= room) positions of `indices` that the frame's source
  // draws for `source`.
  void addDrawn(const int32_t* indices, int count, const void* source)
  {
    m_laying->plan.addDrawn(indices, count, source);
  }
  // Lays out the `count` positions first, first + 1, ... of `indices`, batch after batch.
  void addWholeRange(const int32_t* indices, int first, int count)
  {
    for (int done = 0; done < count;) {
      const int room = std::min(makeRoom(), count - done);
      addRange(indices, first + done, room);
      done += room;
    }
  }
  // Lays out `count` positions of `indices` that the frame's source draws for `source`,
  // batch after batch.
  void addWholeDrawn(const int32_t* indices, int count, const void* source)
  {
    for (int done = 0; done < count;) {
      const int room = std::min(makeRoom(), count - done);
      addDrawn(indices, room, source);
      done += room;
    }
  }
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

  // Hands the batch being laid out to its positions' source while the one laid out before
  // it is gathered and OpenGL draws the one before that.
  void send();
  // Draws the positions of `drawn`, gathers `gathered` and draws `shown` (each may be
  // null), at once where threads allow.
  void step(Slot* drawn, Slot* gathered, const Slot* shown);
  void startLaying(Slot* slot);
  void drawSlot(const Slot& slot) const;
  // Gathers items [begin, end) of the slot's plan to its arrays from item `begin` on; the
  // number of points written.
  int gather(Slot& slot, int begin, int end) const;

  // Three slots in turn for large batches; one, used in turn by each step, for a pipeline
  // whose batches are all small.
  Slot m_slots[3];
  int m_numSlots = 0;
  int m_capacity = 0;
  int m_maxRuns = 0;
  // The frame's view and what is sent beside coordinates.
  const OivPointSetView* m_view = nullptr;
  bool m_sendTexCoords = false;
  ZelvikGL::ValueRamp m_ramp = {0.0f, 1.0f};
  const OivPointColorView* m_colors = nullptr;
  PositionSource* m_source = nullptr;
  bool m_concurrent = false;
  // The threads that gather and draw positions beside the drawing, kept from frame to frame.
  ZelvikUtil::Workers m_workers;
  // The batch being laid out, the one whose positions are drawn and the one gathered,
  // not yet drawn (null: none), and the room of the next batch: the first batches are
  // short, so that OpenGL starts drawing soon.
  Slot* m_laying = nullptr;
  Slot* m_positioned = nullptr;
  Slot* m_gathered = nullptr;
  int m_nextRoom = 0;
};

} // namespace ZelvikPoints

#endif
