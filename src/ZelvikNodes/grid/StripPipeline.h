#ifndef ZELVIKNODES_STRIPPIPELINE_H
#define ZELVIKNODES_STRIPPIPELINE_H

// Internal: the grid node's strips walked ahead on the library's threads while the render's
// thread draws. A frame's tiles are cut into units of whole bands, in drawing order; walker
// threads fill units into a ring of slots, and the render's thread draws the slots in unit
// order, walking a unit itself whenever no walker has taken it yet. A unit is walked exactly
// as the render's own walk walks those bands, so OpenGL receives the same strips in the same
// order; only the walking moves off the thread that draws.
//
// Only views that allow concurrent reads are walked this way: walkers call getVertex,
// getValue, getNormal, isCellValidAt and isTriangleTypeCounterClock of the geometry view,
// getValue of the property view, and in colour-table mode getColor and getColorOfValue of
// the colouring view, at the same time.

#include "gl/MultiDrawArrays.h"
#include "grid/StripBuffers.h"
#include "grid/SurfaceBands.h"

#include <cstdint>
#include <memory>

namespace ZelvikGrid {

class StripPipeline {
public:
  // Grid points below which a frame is walked by the render's thread alone: waking the
  // walkers costs more than they save, and the pipeline's buffers (some MB) are not made.
  static const int64_t MIN_FRAME_POINTS = 16384;

  StripPipeline();
  ~StripPipeline();
  StripPipeline(const StripPipeline&) = delete;
  StripPipeline& operator=(const StripPipeline&) = delete;

  // Buffers for a frame of up to `maxTiles` tiles of up to `tileColumns` columns (points of
  // a band) and `tileRows` bands; false, and nothing reserved, when memory runs out.
  bool reserve(int tileColumns, int tileRows, int maxTiles);
  void release();
  bool reserved() const { return m_slots != nullptr; }
  // The tiles a frame may hold (0 when not reserved).
  int maxTiles() const { return m_maxTiles; }

  // The frame's tiles, in drawing order: fill up to the reserved number, then start().
  SubGrid* tiles() { return m_tiles; }
  // Starts a frame of the first `numTiles` of tiles(), read with `reader` (its normal step
  // is each tile's own), and `walkers` threads besides the caller's. With no walker the
  // frame does not start: no tile is next.
  void start(const BandReader& reader, int numTiles, bool sendTexCoords, bool sendNormals,
             bool sendColors, ZelvikGL::MultiDrawArrays::Draw multiDraw, int walkers);
  // A walk besides the units for the next frame (the skirts of its tiles): `sideWalk(context)`
  // runs once, on the first walker before it takes a unit, or in waitSideWalk().
  void setSideWalk(void (*sideWalk)(void*), void* context)
  {
    m_sideWalk = sideWalk;
    m_sideContext = context;
  }
  // Returns once the frame's side walk has run, running it here when no walker has begun it.
  void waitSideWalk();
  // Draws the next tile of a started frame (tiles come in order): its units in order from
  // client arrays pointed at vertices(), normals(), texCoords() and colors(), walking a unit first
  // where no walker has. False when a unit did not fit its slot: the units before it are drawn, and `resumeJ` is the first row of
  // the bands left for the caller to walk.
  bool drawNextTile(int& resumeJ);
  // Ends the frame: walkers stop and are waited for.
  void finish();

  // The buffers every slot lies in.
  const float* vertices() const { return m_buffers.vertices(); }
  const float* normals() const { return m_buffers.normals(); }
  const float* texCoords() const { return m_buffers.texCoords(); }
  const float* colors() const { return m_buffers.colors(); }

private:
  struct Slot;
  struct Threads;

  // Runs the side walk when no other thread has taken it.
  void runSideWalk();
  // Takes `unit` for the calling thread; false when another thread has it. The slot's
  // previous unit must be drawn.
  bool claim(int64_t unit);
  // Walks a claimed unit into its slot and marks it walked.
  void walk(int64_t unit);
  void markWalked(int64_t unit, bool fitted);
  // Waits until `unit` is walked.
  void waitFor(int64_t unit) const;
  void runWalker();
  // Tile of `unit` and the rows its bands cover.
  void unitRows(int64_t unit, int& tile, int& jStart, int& jEnd) const;

  std::unique_ptr<Threads> m_threads;
  Slot* m_slots = nullptr;
  // Every slot's vertices, strips and row of points, one after the other.
  StripBuffers m_buffers;
  // Points of a slot's row.
  int64_t m_rowCapacity = 0;
  // Vertices and strips each slot holds.
  int64_t m_slotCapacity = 0;
  int64_t m_slotStrips = 0;
  int m_maxTiles = 0;

  // The frame.
  BandReader m_reader = {};
  SubGrid* m_tiles = nullptr;
  // Units of the tiles before each tile; numTiles + 1 entries.
  int64_t* m_firstUnit = nullptr;
  // Bands a unit of each tile holds.
  int* m_bandsPerUnit = nullptr;
  int m_numTiles = 0;
  int64_t m_numUnits = 0;
  bool m_sendTexCoords = false;
  bool m_sendNormals = false;
  bool m_sendColors = false;
  ZelvikGL::MultiDrawArrays::Draw m_multiDraw = nullptr;
  void (*m_sideWalk)(void*) = nullptr;
  void* m_sideContext = nullptr;
  // The next tile and unit the render's thread draws.
  int m_nextTile = 0;
  int64_t m_nextUnit = 0;
};

} // namespace ZelvikGrid

#endif
