#include "points/PointDrawPipeline.h"

#include "points/UndefinedPoint.h"
#include "util/ParallelFor.h"

#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/OivPointSetView.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ZelvikPoints {

namespace {

// Points a gathering asks memory for together before it adds the first of them.
const int FETCH_AHEAD = 32;
// Fewest items a thread gathers of a batch at once.
const int GATHER_GRAIN = 2048;
// Batch room at or below which a pipeline is small: its frames are one batch each, laid
// out, gathered and drawn on the calling thread in one slot and sent without a flush, since
// waking threads and having the rasteriser's threads sync cost more than such a batch takes
// to draw.
const int SMALL_BATCH = 32768;

} // namespace

void PointPlan::addRange(const int32_t* indices, int first, int count)
{
  if (extendsLastRun(indices, nullptr, first))
    m_runs[m_numRuns - 1].count += count;
  else
    m_runs[m_numRuns++] = PointRun{indices, first, count, m_items, nullptr};
  m_items += count;
}

void PointPlan::addDrawn(const int32_t* indices, int count, const void* source)
{
  if (extendsLastRun(indices, source, 0))
    m_runs[m_numRuns - 1].count += count;
  else
    m_runs[m_numRuns++] = PointRun{indices, 0, count, m_items, source};
  m_items += count;
}

bool PointPlan::extendsLastRun(const int32_t* indices, const void* source, int first) const
{
  if (m_numRuns == 0)
    return false;
  const PointRun& last = m_runs[m_numRuns - 1];
  return last.indices == indices && last.source == source &&
         (source != nullptr || last.first + last.count == first);
}

// What the jobs of a step share: the slot whose positions are drawn, the slot gathered and
// what each of its chunks wrote.
struct PointDrawPipeline::Step {
  const PointDrawPipeline& batch;
  Slot* drawn;
  Slot* gathered;
  int numChunks;
  int written[ZelvikUtil::kMaxChunks];
};

namespace {

// Writes gathered points into a slot's arrays from one item on.
struct Writer {
  float* positions;
  float* texCoords;
  unsigned char* rgb;
  const ZelvikGL::ValueRamp* ramp;
  const OivPointColorView* colors;
  int count;

  void add(int index, const float* p)
  {
    float* position = positions + 3 * count;
    position[0] = p[0];
    position[1] = p[1];
    position[2] = p[2];
    if (ramp != nullptr) {
      texCoords[2 * count] = ramp->s(p[2]);
      texCoords[2 * count + 1] = ZelvikGL::RAMP_T;
    }
    if (colors != nullptr) {
      const unsigned char* c = colors->getColor(index);
      unsigned char* to = rgb + 3 * count;
      to[0] = c[0];
      to[1] = c[1];
      to[2] = c[2];
    }
    ++count;
  }
};

// Adds the points at the positions `positions[0 .. count)` of `indices`, count <=
// FETCH_AHEAD. A thinned bucket's positions lie apart in its index list and their points
// apart in a large cloud, and each read waits on memory, or on a disk: all the index entries
// are asked for first, the view told of every point (so that a view reading from a disk
// has them all under way at once), then all the points, before the first point is read.
void gatherDrawn(Writer& out, const OivPointSetView& view, const int32_t* indices,
                  const int* positions, int count)
{
  const float* fetched[FETCH_AHEAD];
  int32_t fetchedIndices[FETCH_AHEAD];
  for (int f = 0; f < count; ++f)
    __builtin_prefetch(indices + positions[f]);
  // A list kept in draw order in an index is not checked whole when mapped: an entry beyond
  // the view is skipped.
  const unsigned num = unsigned(view.getNum());
  for (int f = 0; f < count; ++f) {
    fetchedIndices[f] = indices[positions[f]];
    if (unsigned(fetchedIndices[f]) < num)
      view.willRead(fetchedIndices[f]);
  }
  for (int f = 0; f < count; ++f) {
    fetched[f] = unsigned(fetchedIndices[f]) < num ? view.getPoint(fetchedIndices[f]) : nullptr;
    __builtin_prefetch(fetched[f]);
  }
  for (int f = 0; f < count; ++f)
    if (fetched[f] != nullptr && !isUndefinedPoint(fetched[f]))
      out.add(fetchedIndices[f], fetched[f]);
}

} // namespace

ZelvikGL::ValueRamp rampOfZ(const OivPointSetView& view)
{
  float x0, y0, z0, x1, y1, z1;
  view.getBounds(x0, y0, z0, x1, y1, z1);
  return ZelvikGL::ValueRamp::ofRange(z0, z1 - z0);
}

PointDrawPipeline::~PointDrawPipeline()
{
  release();
}

bool PointDrawPipeline::reserve(int capacity, int maxRuns)
{
  release();
  const int n = capacity > 0 ? capacity : 1;
  const int runs = maxRuns > 0 ? maxRuns : 1;
  m_numSlots = n <= SMALL_BATCH ? 1 : 3;
  bool complete = true;
  for (int s = 0; s < m_numSlots; ++s) {
    Slot& slot = m_slots[s];
    slot.positions = new (std::nothrow) float[3 * size_t(n)];
    slot.texCoords = new (std::nothrow) float[2 * size_t(n)];
    slot.rgb = new (std::nothrow) unsigned char[3 * size_t(n)];
    slot.plan.m_list = new (std::nothrow) int[size_t(n)];
    slot.plan.m_runs = new (std::nothrow) PointRun[size_t(runs)];
    complete = complete && slot.positions != nullptr && slot.texCoords != nullptr &&
               slot.rgb != nullptr && slot.plan.m_list != nullptr && slot.plan.m_runs != nullptr;
  }
  if (!complete) {
    release();
    return false;
  }
  m_capacity = n;
  m_maxRuns = runs;
  return true;
}

void PointDrawPipeline::release()
{
  for (Slot& slot : m_slots) {
    delete[] slot.positions;
    delete[] slot.texCoords;
    delete[] slot.rgb;
    delete[] slot.plan.m_list;
    delete[] slot.plan.m_runs;
    slot = Slot();
  }
  m_capacity = 0;
  m_maxRuns = 0;
  m_numSlots = 0;
}

void PointDrawPipeline::begin(const OivPointSetView& view, const ZelvikGL::ValueRamp* ramp,
                       const OivPointColorView* colors, PositionSource& source)
{
  m_view = &view;
  m_sendTexCoords = ramp != nullptr;
  if (ramp != nullptr)
    m_ramp = *ramp;
  m_colors = colors;
  m_source = &source;
  m_concurrent = view.getConcurrentReads();
  m_positioned = nullptr;
  m_gathered = nullptr;
  m_nextRoom = m_capacity <= SMALL_BATCH ? m_capacity : std::max(m_capacity / 8, 1);
  startLaying(&m_slots[0]);
  // The toolkit's shapes point their own arrays before each draw; the state is given back
  // as found, whatever a host left enabled.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_INDEX_ARRAY);
  glDisableClientState(GL_EDGE_FLAG_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  if (m_sendTexCoords)
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  else
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (m_colors != nullptr)
    glEnableClientState(GL_COLOR_ARRAY);
  else
    glDisableClientState(GL_COLOR_ARRAY);
}

int PointDrawPipeline::makeRoom()
{
  if (m_laying->plan.full(m_maxRuns))
    send();
  return m_laying->plan.room();
}

void PointDrawPipeline::end()
{
  if (m_laying->plan.items() > 0)
    send();
  while (m_positioned != nullptr || m_gathered != nullptr) {
    step(nullptr, m_positioned, m_gathered);
    m_gathered = m_positioned;
    m_positioned = nullptr;
  }
  glPopClientAttrib();
  m_view = nullptr;
  m_colors = nullptr;
  m_source = nullptr;
}

void PointDrawPipeline::send()
{
  Slot* laid = m_laying;
  if (m_numSlots == 1) {
    // One slot: its batch is positioned, gathered and drawn before the next is laid out.
    step(laid, nullptr, nullptr);
    step(nullptr, laid, nullptr);
    step(nullptr, nullptr, laid);
    startLaying(laid);
    return;
  }
  step(laid, m_positioned, m_gathered);
  Slot* drawn = m_gathered;
  m_gathered = m_positioned;
  m_positioned = laid;
  // The drawn slot, or before the first draw the one still free, lays out the next batch.
  Slot* next = drawn;
  for (Slot& slot : m_slots)
    if (next == nullptr && &slot != m_positioned && &slot != m_gathered)
      next = &slot;
  startLaying(next);
}

void PointDrawPipeline::startLaying(Slot* slot)
{
  m_laying = slot;
  slot->plan.m_numRuns = 0;
  slot->plan.m_items = 0;
  slot->plan.m_capacity = m_nextRoom;
  m_nextRoom = std::min(2 * m_nextRoom, m_capacity);
}

void PointDrawPipeline::step(Slot* drawn, Slot* gathered, const Slot* shown)
{
  if (gathered != nullptr)
    gathered->planned = gathered->plan.items();
  const bool concurrent = m_concurrent && m_numSlots > 1;
  Step step{*this, drawn, gathered,
            gathered != nullptr
              ? ZelvikUtil::chunkCount(gathered->planned, GATHER_GRAIN, concurrent)
              : 0,
            {}};
  // Job 0 draws the positions of one slot, the others gather a chunk each of another.
  const auto job = [](const void* context, int k) {
    Step& s = *static_cast<Step*>(const_cast<void*>(context));
    if (k == 0) {
      if (s.drawn != nullptr) {
        const PointPlan& plan = s.drawn->plan;
        for (int r = 0; r < plan.m_numRuns; ++r) {
          const PointRun& run = plan.m_runs[r];
          if (run.source != nullptr)
            s.batch.m_source->draw(run.source, plan.m_list + run.item, run.count);
        }
      }
      return;
    }
    const int chunk = k - 1;
    const int items = s.gathered->planned;
    s.written[chunk] =
      s.batch.gather(*s.gathered, int(ZelvikUtil::chunkBegin(items, s.numChunks, chunk)),
                     int(ZelvikUtil::chunkBegin(items, s.numChunks, chunk + 1)));
  };
  struct Beside {
    const PointDrawPipeline* batch;
    const Slot* slot;
  } beside{this, shown};
  const auto draw = [](void* context) {
    const Beside& b = *static_cast<const Beside*>(context);
    if (b.slot != nullptr)
      b.batch->drawSlot(*b.slot);
  };
  m_workers.runChunksBeside(step.numChunks + 1, job, &step, draw, &beside, concurrent);
  if (gathered == nullptr)
    return;

  // Each chunk's points start at its first item; skipped points leave gaps to close.
  int count = 0;
  for (int k = 0; k < step.numChunks; ++k) {
    const int begin = int(ZelvikUtil::chunkBegin(gathered->planned, step.numChunks, k));
    const int written = step.written[k];
    if (begin != count && written > 0) {
      std::memmove(gathered->positions + 3 * count, gathered->positions + 3 * begin,
                   3 * sizeof(float) * size_t(written));
      std::memmove(gathered->texCoords + 2 * count, gathered->texCoords + 2 * begin,
                   2 * sizeof(float) * size_t(written));
      std::memmove(gathered->rgb + 3 * count, gathered->rgb + 3 * begin, 3 * size_t(written));
    }
    count += written;
  }
  gathered->count = count;
}

void PointDrawPipeline::drawSlot(const Slot& slot) const
{
  if (slot.count == 0)
    return;
  glVertexPointer(3, GL_FLOAT, 0, slot.positions);
  if (m_sendTexCoords)
    glTexCoordPointer(2, GL_FLOAT, 0, slot.texCoords);
  if (m_colors != nullptr)
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, slot.rgb);
  glDrawArrays(GL_POINTS, 0, slot.count);
  // A software OpenGL rasterises what it was given when its bins fill or when asked to;
  // asked after each batch of a large pipeline, it rasterises one batch on its own threads
  // while the next is drawn, and the frame's end waits for the last batch only.
  if (m_numSlots > 1)
    glFlush();
}

int PointDrawPipeline::gather(Slot& slot, int begin, int end) const
{
  Writer out{slot.positions + 3 * begin, slot.texCoords + 2 * begin, slot.rgb + 3 * begin,
             m_sendTexCoords ? &m_ramp : nullptr, m_colors, 0};
  const PointPlan& plan = slot.plan;
  const OivPointSetView& view = *m_view;
  // The run holding item `begin`: the last that starts at or before it.
  const PointRun* after =
    std::upper_bound(plan.m_runs, plan.m_runs + plan.m_numRuns, begin,
                     [](int item, const PointRun& run) { return item < run.item; });
  int r = std::max(int(after - plan.m_runs) - 1, 0);
  for (; r < plan.m_numRuns && plan.m_runs[r].item < end; ++r) {
    const PointRun& run = plan.m_runs[r];
    const int from = std::max(begin, run.item);
    const int to = std::min(end, run.item + run.count);
    if (run.source != nullptr) {
      for (int i = from; i < to; i += FETCH_AHEAD)
        gatherDrawn(out, view, run.indices, plan.m_list + i, std::min(FETCH_AHEAD, to - i));
    } else if (run.indices != nullptr) {
      // A whole stretch of a list, in index order: the host's points are read forwards.
      const int32_t* indices = run.indices + run.first + (from - run.item);
      for (int i = 0; i < to - from; ++i) {
        const float* p = view.getPoint(indices[i]);
        if (!isUndefinedPoint(p))
          out.add(indices[i], p);
      }
    } else {
      const int first = run.first + (from - run.item);
      for (int index = first; index < first + (to - from); ++index) {
        const float* p = view.getPoint(index);
        if (!isUndefinedPoint(p) && !hasNaNCoordinate(p))
          out.add(index, p);
      }
    }
  }
  return out.count;
}

} // namespace ZelvikPoints
