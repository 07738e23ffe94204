#include "grid/StripPipeline.h"

#include "grid/SurfaceOutputs.h"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace ZelvikGrid {

namespace {

// Units in flight: a few per walker, so that walkers rarely wait for the drawing and the
// drawing rarely waits for them.
const int kSlots = 6;
// Vertices a slot holds at most where one band fits (512 KB of buffers): a budget frame's
// tile fits one slot, a tile at full resolution a few.
const int64_t kSlotVertices = 16384;
// Vertices one band of `columns` points may take at the most in the usual case: two a
// column and a few where strips open and close. A band with more holes does not fit, and
// the render's thread walks its tile from there.
int64_t bandVertices(int64_t columns)
{
  return 2 * columns + 8;
}

// Bands of a sub-grid: one from each row its step visits before the last row.
int64_t bandCount(const SubGrid& g)
{
  return (int64_t(g.jEnd) - g.jStart + g.jStep - 1) / g.jStep;
}

// Short waits yield the processor; longer ones sleep, so that a waiting walker leaves the
// cores to OpenGL's own threads.
class Backoff {
public:
  void pause()
  {
    if (++m_spins < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }

private:
  int m_spins = 0;
};

} // namespace

struct StripPipeline::Slot {
  // The last unit taken into the slot (initially the slot's index less kSlots), and the last
  // one walked.
  std::atomic<int64_t> owner{0};
  std::atomic<int64_t> walked{0};
  bool fitted = false;
  GLsizei numStrips = 0;
};

struct StripPipeline::Threads {
  // The walkers' arena: `walkers` threads of the library's pool, and a place for the render's
  // thread to wait for them.
  std::unique_ptr<oneapi::tbb::task_arena> arena;
  int arenaWalkers = 0;
  oneapi::tbb::task_group group;
  // Next unit a walker takes, units drawn (each frees its slot for the unit kSlots later),
  // and the end of the frame.
  std::atomic<int64_t> nextClaim{0};
  std::atomic<int64_t> drawn{0};
  std::atomic<bool> stop{false};
  bool walking = false;
  // The side walk was taken by a thread, and has run.
  std::atomic<bool> sideTaken{false};
  std::atomic<bool> sideDone{false};
};

StripPipeline::StripPipeline()
  : m_threads(new (std::nothrow) Threads)
{
}

StripPipeline::~StripPipeline()
{
  finish();
  release();
}

bool StripPipeline::reserve(int tileColumns, int tileRows, int maxTiles)
{
  release();
  if (m_threads == nullptr || tileColumns < 1 || tileRows < 1 || maxTiles < 1)
    return false;
  // No more room than a whole tile takes, and at least a band.
  const int64_t band = bandVertices(tileColumns);
  m_slotCapacity = std::max(band, std::min(kSlotVertices, band * tileRows));
  m_slotStrips = m_slotCapacity / 3 + 1;
  m_rowCapacity = int64_t(tileColumns) + 4;
  m_slots = new (std::nothrow) Slot[kSlots];
  m_buffers.reserve(kSlots * m_slotCapacity, kSlots * m_slotStrips, kSlots * m_rowCapacity);
  m_tiles = new (std::nothrow) SubGrid[size_t(maxTiles)];
  m_firstUnit = new (std::nothrow) int64_t[size_t(maxTiles) + 1];
  m_bandsPerUnit = new (std::nothrow) int[size_t(maxTiles)];
  if (m_slots == nullptr || !m_buffers.ready() || m_buffers.row() == nullptr ||
      m_tiles == nullptr || m_firstUnit == nullptr || m_bandsPerUnit == nullptr) {
    release();
    return false;
  }
  m_maxTiles = maxTiles;
  return true;
}

void StripPipeline::release()
{
  finish();
  delete[] m_slots;
  m_buffers.release();
  delete[] m_tiles;
  delete[] m_firstUnit;
  delete[] m_bandsPerUnit;
  m_slots = nullptr;
  m_tiles = nullptr;
  m_firstUnit = nullptr;
  m_bandsPerUnit = nullptr;
  m_rowCapacity = 0;
  m_slotCapacity = 0;
  m_slotStrips = 0;
  m_maxTiles = 0;
}

void StripPipeline::start(const BandReader& reader, int numTiles, bool sendTexCoords,
                          bool sendNormals, bool sendColors,
                          ZelvikGL::MultiDrawArrays::Draw multiDraw, int walkers)
{
  finish();
  if (!reserved() || walkers < 1 || numTiles < 1)
    return;
  m_reader = reader;
  m_numTiles = std::min(numTiles, m_maxTiles);
  m_sendTexCoords = sendTexCoords;
  m_sendNormals = sendNormals;
  m_sendColors = sendColors;
  m_multiDraw = multiDraw;
  int64_t units = 0;
  for (int t = 0; t < m_numTiles; ++t) {
    const SubGrid& g = m_tiles[t];
    m_firstUnit[t] = units;
    m_bandsPerUnit[t] = 1;
    if (g.iStep < 1 || g.jStep < 1 || g.iStart > g.iEnd || g.jStart >= g.jEnd)
      continue;
    const int64_t columns = (int64_t(g.iEnd) - g.iStart) / g.iStep + 2;
    const int64_t bands = bandCount(g);
    const int64_t perUnit = std::max<int64_t>(m_slotCapacity / bandVertices(columns), 1);
    m_bandsPerUnit[t] = int(std::min<int64_t>(perUnit, bands));
    units += (bands + perUnit - 1) / perUnit;
  }
  m_firstUnit[m_numTiles] = units;
  m_numUnits = units;
  m_nextTile = 0;
  m_nextUnit = 0;
  if (units == 0)
    return;

  for (int s = 0; s < kSlots; ++s) {
    m_slots[s].owner.store(s - kSlots, std::memory_order_relaxed);
    m_slots[s].walked.store(s - kSlots, std::memory_order_relaxed);
  }
  Threads& threads = *m_threads;
  threads.nextClaim.store(0, std::memory_order_relaxed);
  threads.drawn.store(0, std::memory_order_relaxed);
  threads.stop.store(false, std::memory_order_relaxed);
  threads.sideTaken.store(m_sideWalk == nullptr, std::memory_order_relaxed);
  threads.sideDone.store(m_sideWalk == nullptr, std::memory_order_relaxed);
  const int count = int(std::min<int64_t>(walkers, units));
  if (threads.arena == nullptr || threads.arenaWalkers != count) {
    // One place for the walkers and one for the render's thread, which only ever waits
    // there at the end of a frame.
    threads.arena.reset(new (std::nothrow) oneapi::tbb::task_arena(count + 1, 1));
    threads.arenaWalkers = threads.arena != nullptr ? count : 0;
  }
  if (threads.arena == nullptr) {
    // No walker: the render's thread walks every unit as it comes to it.
    return;
  }
  threads.walking = true;
  threads.arena->execute([&] {
    for (int w = 0; w < count; ++w)
      threads.group.run([this] { runWalker(); });
  });
}

bool StripPipeline::drawNextTile(int& resumeJ)
{
  const int tile = m_nextTile++;
  const int64_t end = m_firstUnit[tile + 1];
  bool fitted = true;
  for (; m_nextUnit < end; ++m_nextUnit) {
    const int64_t unit = m_nextUnit;
    if (claim(unit)) {
      // Once a unit has not fitted, the caller walks the rest of the tile itself.
      if (fitted)
        walk(unit);
      else
        markWalked(unit, false);
    }
    waitFor(unit);
    const Slot& slot = m_slots[unit % kSlots];
    if (fitted && slot.fitted) {
      const int64_t s = unit % kSlots;
      drawStrips(m_multiDraw, m_buffers.firsts() + s * m_slotStrips,
                 m_buffers.counts() + s * m_slotStrips, slot.numStrips);
    } else if (fitted) {
      int t = 0, jEnd = 0;
      unitRows(unit, t, resumeJ, jEnd);
      fitted = false;
    }
    m_threads->drawn.store(unit + 1, std::memory_order_release);
  }
  return fitted;
}

void StripPipeline::runSideWalk()
{
  Threads& threads = *m_threads;
  if (threads.sideTaken.exchange(true, std::memory_order_acq_rel))
    return;
  m_sideWalk(m_sideContext);
  threads.sideDone.store(true, std::memory_order_release);
}

void StripPipeline::waitSideWalk()
{
  if (m_threads == nullptr || m_numUnits == 0)
    return;
  runSideWalk();
  Backoff backoff;
  while (!m_threads->sideDone.load(std::memory_order_acquire))
    backoff.pause();
}

void StripPipeline::finish()
{
  if (m_threads != nullptr && m_threads->walking) {
    Threads& threads = *m_threads;
    threads.stop.store(true, std::memory_order_release);
    threads.arena->execute([&] { threads.group.wait(); });
    threads.walking = false;
  }
  m_numUnits = 0;
  m_numTiles = 0;
}

bool StripPipeline::claim(int64_t unit)
{
  int64_t previous = unit - kSlots;
  return m_slots[unit % kSlots].owner.compare_exchange_strong(previous, unit,
                                                              std::memory_order_acq_rel);
}

void StripPipeline::walk(int64_t unit)
{
  const int s = int(unit % kSlots);
  int tile = 0, jStart = 0, jEnd = 0;
  unitRows(unit, tile, jStart, jEnd);
  const SubGrid& g = m_tiles[tile];
  const int64_t base = int64_t(s) * m_slotCapacity;
  GLint* firsts = m_buffers.firsts() + s * m_slotStrips;
  StripStore slot{m_buffers.vertices() + 3 * base, m_buffers.normals() + 3 * base,
                  m_buffers.texCoords() + 2 * base, firsts, m_buffers.counts() + s * m_slotStrips,
                  m_slotCapacity, m_sendTexCoords, m_sendNormals};
  slot.colors = m_buffers.colors() + 4 * base;
  slot.sendColors = m_sendColors;
  BoundedOutput out(slot);
  BandReader reader = m_reader;
  reader.normalStep = g.jStep;
  reader.values.step = g.jStep;
  const SubGrid bands{g.iStart, g.iEnd, g.iStep, jStart, jEnd, g.jStep, g.leaf};
  walkBands(reader, bands, out, nullptr, m_buffers.row() + s * m_rowCapacity, m_rowCapacity);
  // The slot's strips count from the start of the shared buffers, where the arrays point.
  for (GLsizei k = 0; k < out.numStrips; ++k)
    firsts[k] += GLint(base);
  m_slots[s].numStrips = out.numStrips;
  markWalked(unit, !out.overflow);
}

void StripPipeline::markWalked(int64_t unit, bool fitted)
{
  Slot& slot = m_slots[unit % kSlots];
  slot.fitted = fitted;
  slot.walked.store(unit, std::memory_order_release);
}

void StripPipeline::waitFor(int64_t unit) const
{
  const Slot& slot = m_slots[unit % kSlots];
  Backoff backoff;
  while (slot.walked.load(std::memory_order_acquire) != unit)
    backoff.pause();
}

void StripPipeline::runWalker()
{
  Threads& threads = *m_threads;
  runSideWalk();
  for (;;) {
    const int64_t unit = threads.nextClaim.fetch_add(1, std::memory_order_relaxed);
    if (unit >= m_numUnits)
      return;
    // The slot is free once the render's thread has drawn the unit it held before.
    Backoff backoff;
    while (threads.drawn.load(std::memory_order_acquire) <= unit - kSlots) {
      if (threads.stop.load(std::memory_order_acquire))
        return;
      backoff.pause();
    }
    if (threads.stop.load(std::memory_order_acquire))
      return;
    if (claim(unit))
      walk(unit);
  }
}

void StripPipeline::unitRows(int64_t unit, int& tile, int& jStart, int& jEnd) const
{
  // The last tile whose first unit is at or before `unit`.
  const int64_t* first = std::upper_bound(m_firstUnit, m_firstUnit + m_numTiles + 1, unit);
  tile = int(first - m_firstUnit) - 1;
  const SubGrid& g = m_tiles[tile];
  const int64_t bands = bandCount(g);
  const int64_t b0 = (unit - m_firstUnit[tile]) * m_bandsPerUnit[tile];
  const int64_t b1 = std::min<int64_t>(b0 + m_bandsPerUnit[tile], bands);
  jStart = int(g.jStart + b0 * g.jStep);
  jEnd = b1 == bands ? g.jEnd : int(g.jStart + b1 * g.jStep);
}

} // namespace ZelvikGrid
