#include "EyeDomeShading.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace ZelvikGL {

namespace {

// Neighbours taken around each pixel, in as many directions (the inner loop sums eight).
const int kNeighbours = 8;
// Halvings of brightness per unit of the mean log2 depth difference at strength 1: a pixel
// behind all its neighbours by a third of a per cent of its distance is drawn at a third.
const float kGain = 300.f;
// The log depth of a background pixel: never nearer than a neighbour.
const float kBackground = FLT_MAX;
// The shade table: darkening in steps of a 64th of a halving, down to 1/256.
const int kStepsPerUnit = 64;
const int kHalvings = 8;
const int kSteps = kHalvings * kStepsPerUnit;

// Four lanes of floats or integers, as one SSE or NEON register holds: the passes take
// four pixels at a time through the operations one pixel would go through, in its order,
// so that each lane's result is the one pixel's.
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
typedef uint32_t Words __attribute__((vector_size(16)));
const int kLanes = 4;

// The buffer holds depths as read, then log distances in their place, so each access
// copies bits. `count` of kLanes lanes are read or written; the others read as zero.
template <class V> inline V lanesAt(const uint32_t* buffer, int64_t p, int count)
{
  V value = {};
  if (count == kLanes)
    std::memcpy(&value, buffer + p, sizeof(value));
  else
    std::memcpy(&value, buffer + p, sizeof(uint32_t) * size_t(count));
  return value;
}

inline void storeLanes(uint32_t* buffer, int64_t p, Floats value, int count)
{
  if (count == kLanes)
    std::memcpy(buffer + p, &value, sizeof(value));
  else
    std::memcpy(buffer + p, &value, sizeof(uint32_t) * size_t(count));
}

inline float floatAt(const uint32_t* buffer, int64_t p)
{
  float value;
  std::memcpy(&value, buffer + p, sizeof(value));
  return value;
}

// log2(x) for positive normal x, to within 1.2e-4: the exponent, and a polynomial for log2
// of the mantissa m in [1, 2) that is 0 at m = 1 and 1 at m = 2, so that no step shows
// where a distance crosses a power of two.
inline Floats fastLog2(Floats x)
{
  Ints bits;
  std::memcpy(&bits, &x, sizeof(bits));
  const Floats exponent = __builtin_convertvector(((bits >> 23) & 255) - 127, Floats);
  bits = (bits & 0x007FFFFF) | 0x3F800000;
  Floats m;
  std::memcpy(&m, &bits, sizeof(m));
  return exponent +
         (-2.5198182f + (4.0863524f + (-2.1341037f + (0.64969803f - 0.082128496f * m) * m) * m) * m);
}

// How far a neighbour lies in front, lane by lane: max(0, lp - n).
inline Floats inFront(Floats lp, Floats n)
{
  const Floats d = lp - n;
  return d > 0.f ? d : Floats{};
}

struct Offsets {
  int dx[kNeighbours];
  int dy[kNeighbours];
  int reach;
};

Offsets neighbourOffsets(float radius)
{
  Offsets o{};
  const float r = std::max(1.f, std::min(radius, 64.f));
  for (int k = 0; k < kNeighbours; ++k) {
    const double angle = 2.0 * M_PI * k / kNeighbours;
    o.dx[k] = int(std::lround(r * std::cos(angle)));
    o.dy[k] = int(std::lround(r * std::sin(angle)));
    o.reach = std::max({o.reach, std::abs(o.dx[k]), std::abs(o.dy[k])});
  }
  return o;
}

// Runs body(begin, end) over row ranges of `rows` rows on the library's threads.
template <class Body>
void forRows(ZelvikUtil::Workers& workers, int rows, const Body& body)
{
  const int numChunks = ZelvikUtil::chunkCount(rows, 16);
  struct Pass {
    const Body& body;
    int rows;
    int numChunks;
  } pass{body, rows, numChunks};
  workers.runChunksBeside(
    numChunks,
    [](const void* context, int chunk) {
      const Pass& p = *static_cast<const Pass*>(context);
      p.body(int(ZelvikUtil::chunkBegin(p.rows, p.numChunks, chunk)),
             int(ZelvikUtil::chunkBegin(p.rows, p.numChunks, chunk + 1)));
    },
    &pass, [](void*) {}, nullptr, numChunks > 1);
}

} // namespace

EyeDomeShading::EyeDomeShading()
  : m_width(0)
  , m_height(0)
  , m_capacity(0)
  , m_depth(nullptr)
  , m_shade(nullptr)
  , m_darkened{0, 0, 0, 0}
{
}

EyeDomeShading::~EyeDomeShading()
{
  delete[] m_depth;
  delete[] m_shade;
}

bool EyeDomeShading::reserve(int width, int height)
{
  const size_t pixels = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
  if (pixels > m_capacity) {
    // Half as much again to spare, so that the frames of a window dragged larger do not
    // each ask for memory; the exact size when that much is refused.
    const size_t sizes[2] = {std::max(pixels, m_capacity + m_capacity / 2), pixels};
    uint32_t* depth = nullptr;
    unsigned char* shade = nullptr;
    size_t capacity = 0;
    for (int k = 0; k < 2 && (depth == nullptr || shade == nullptr); ++k) {
      delete[] depth;
      delete[] shade;
      capacity = sizes[k];
      depth = new (std::nothrow) uint32_t[capacity];
      shade = new (std::nothrow) unsigned char[capacity];
    }
    if (depth == nullptr || shade == nullptr) {
      delete[] depth;
      delete[] shade;
      return false;
    }
    delete[] m_depth;
    delete[] m_shade;
    m_depth = depth;
    m_shade = shade;
    m_capacity = capacity;
  }
  m_width = width;
  m_height = height;
  return pixels > 0;
}

// Window depth to log2 of the distance along the view axis: z_ndc = (p10 z + p14) /
// (p11 z + p15) solved for the eye's z, for perspective and orthographic projections alike.
// A depth of n bits reads as an integer whose top n bits hold it; its window depth is
// those bits over 2^n - 1.
void EyeDomeShading::logDistances(int depthBits, const float projection[16])
{
  const Floats p10 = Floats{} + projection[10], p11 = Floats{} + projection[11],
               p14 = Floats{} + projection[14], p15 = Floats{} + projection[15];
  const int bits = std::max(1, std::min(depthBits, 32));
  const int shift = 32 - bits;
  const float top = float(double(UINT32_MAX >> shift));
  uint32_t* depth = m_depth;
  const int width = m_width;
  auto logOf = [=](int64_t p, int count) {
    const Floats d = __builtin_convertvector(lanesAt<Words>(depth, p, count) >> shift, Floats) / top;
    const Floats ndc = 2.f * d - 1.f;
    const Floats distance = (ndc * p15 - p14) / (ndc * p11 - p10);
    const Floats logDistance = fastLog2(distance < 1e-30f ? Floats{} + 1e-30f : distance);
    return d >= 1.f ? Floats{} + kBackground : logDistance;
  };
  forRows(m_workers, m_height, [=](int begin, int end) {
    const int64_t last = int64_t(end) * width;
    int64_t p = int64_t(begin) * width;
    // Two sets of lanes at a time, whose chains of dependent operations overlap.
    for (; p + 2 * kLanes <= last; p += 2 * kLanes) {
      const Floats first = logOf(p, kLanes), second = logOf(p + kLanes, kLanes);
      storeLanes(depth, p, first, kLanes);
      storeLanes(depth, p + kLanes, second, kLanes);
    }
    for (; p < last; p += kLanes) {
      const int count = int(std::min<int64_t>(kLanes, last - p));
      storeLanes(depth, p, logOf(p, count), count);
    }
  });
}

namespace {

// One shading pass over log distances: its rows are shaded independently.
struct ShadePass {
  const uint32_t* logDepth;
  unsigned char* out;
  int width, height;
  Offsets o;
  int64_t offset[kNeighbours];
  float toStep;
  // Shades by darkening in steps of 1/kStepsPerUnit of a halving, up to kHalvings halvings,
  // then black, then the background's white.
  unsigned char table[kSteps + 2];

  // Shades rows [begin, end) and widens `found` to hold their darkened pixels.
  void rows(int begin, int end, EyeDomeShading::Rectangle& found) const;
  void interior(int64_t row, int begin, int end) const;
  void border(int y, int64_t row, int begin, int end) const;
};

// Neighbours all inside the frame: four pixels at a time.
void ShadePass::interior(int64_t row, int begin, int end) const
{
  // Locals: the stores of shades could otherwise change any member, to the compiler.
  const uint32_t* const depth = logDepth;
  unsigned char* const shades = out;
  const unsigned char* const steps = table;
  const int64_t o0 = offset[0], o1 = offset[1], o2 = offset[2], o3 = offset[3], o4 = offset[4],
                o5 = offset[5], o6 = offset[6], o7 = offset[7];
  const float scale = toStep;
  for (int x = begin; x < end; x += kLanes) {
    const int count = std::min(kLanes, end - x);
    const int64_t p = row + x;
    const Floats lp = lanesAt<Floats>(depth, p, count);
    // Summed as a tree: a chain of eight additions would wait on each one in turn.
    const Floats a = inFront(lp, lanesAt<Floats>(depth, p + o0, count)) +
                     inFront(lp, lanesAt<Floats>(depth, p + o1, count));
    const Floats b = inFront(lp, lanesAt<Floats>(depth, p + o2, count)) +
                     inFront(lp, lanesAt<Floats>(depth, p + o3, count));
    const Floats c = inFront(lp, lanesAt<Floats>(depth, p + o4, count)) +
                     inFront(lp, lanesAt<Floats>(depth, p + o5, count));
    const Floats d = inFront(lp, lanesAt<Floats>(depth, p + o6, count)) +
                     inFront(lp, lanesAt<Floats>(depth, p + o7, count));
    const Floats step = ((a + b) + (c + d)) * scale;
    const Ints index = lp == kBackground ? Ints{} + (kSteps + 1)
                                         : __builtin_convertvector(
                                             step < float(kSteps) ? step : Floats{} + float(kSteps),
                                             Ints);
    for (int k = 0; k < count; ++k)
      shades[p + k] = steps[index[k]];
  }
}

// The pixels near the frame's border, whose neighbours outside it are left out.
void ShadePass::border(int y, int64_t row, int begin, int end) const
{
  for (int x = begin; x < end; ++x) {
    const int64_t p = row + x;
    const float lp = floatAt(logDepth, p);
    if (lp == kBackground) {
      out[p] = 255;
      continue;
    }
    float sum = 0.f;
    for (int k = 0; k < kNeighbours; ++k) {
      const int nx = x + o.dx[k], ny = y + o.dy[k];
      if (nx >= 0 && nx < width && ny >= 0 && ny < height)
        sum += std::max(0.f, lp - floatAt(logDepth, p + offset[k]));
    }
    const float step = sum * toStep;
    out[p] = step < float(kSteps) ? table[int(step)] : static_cast<unsigned char>(0);
  }
}

// The first column of `shades` (width bytes) below 255, from the left (step 1) or the
// right (step -1); -1 or width when there is none.
int firstDarkened(const unsigned char* shades, int width, int step)
{
  const uint64_t white = ~uint64_t(0);
  int x = step > 0 ? 0 : width - 1;
  // Eight shades at a time while all are white.
  for (uint64_t word; x >= 0 && x < width; x += 8 * step) {
    const int start = step > 0 ? x : x - 7;
    if (start < 0 || start + 8 > width)
      break;
    std::memcpy(&word, shades + start, sizeof(word));
    if (word != white)
      break;
  }
  for (; x >= 0 && x < width; x += step)
    if (shades[x] != 255)
      return x;
  return x;
}

void ShadePass::rows(int begin, int end, EyeDomeShading::Rectangle& found) const
{
  for (int y = begin; y < end; ++y) {
    const int64_t row = int64_t(y) * width;
    const bool rowInside = y >= o.reach && y + o.reach < height;
    const int innerBegin = rowInside ? std::min(o.reach, width) : width;
    const int innerEnd = rowInside ? std::max(innerBegin, width - o.reach) : width;
    interior(row, innerBegin, innerEnd);
    border(y, row, 0, innerBegin);
    border(y, row, innerEnd, width);
    const int first = firstDarkened(out + row, width, 1);
    if (first == width)
      continue;
    found.x0 = std::min(found.x0, first);
    found.x1 = std::max(found.x1, firstDarkened(out + row, width, -1) + 1);
    found.y0 = std::min(found.y0, y);
    found.y1 = y + 1;
  }
}

} // namespace

bool EyeDomeShading::shade(int depthBits, const float projection[16], float strength,
                           float radius)
{
  m_darkened = Rectangle{0, 0, 0, 0};
  if (m_depth == nullptr || m_width <= 0 || m_height <= 0 || !(strength > 0.f))
    return false;
  logDistances(depthBits, projection);
  ShadePass pass;
  pass.logDepth = m_depth;
  pass.out = m_shade;
  pass.width = m_width;
  pass.height = m_height;
  pass.o = neighbourOffsets(radius);
  for (int k = 0; k < kNeighbours; ++k)
    pass.offset[k] = int64_t(pass.o.dy[k]) * m_width + pass.o.dx[k];
  pass.toStep = kGain * strength / float(kNeighbours) * kStepsPerUnit;
  for (int k = 0; k < kSteps; ++k)
    pass.table[k] = static_cast<unsigned char>(std::lround(255.0 * std::exp2(-double(k) / kStepsPerUnit)));
  pass.table[kSteps] = 0;
  pass.table[kSteps + 1] = 255;
  std::mutex joining;
  Rectangle& all = m_darkened;
  all = Rectangle{m_width, m_height, 0, 0};
  forRows(m_workers, m_height, [&](int begin, int end) {
    Rectangle found{m_width, m_height, 0, 0};
    pass.rows(begin, end, found);
    if (found.x1 == 0)
      return;
    std::lock_guard<std::mutex> lock(joining);
    all = Rectangle{std::min(all.x0, found.x0), std::min(all.y0, found.y0),
                    std::max(all.x1, found.x1), std::max(all.y1, found.y1)};
  });
  if (all.x1 == 0)
    all = Rectangle{0, 0, 0, 0};
  return all.x1 > all.x0;
}

} // namespace ZelvikGL
