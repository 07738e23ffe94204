#include "EyeDomeShading.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// log2(x) for a positive normal x, to within 1e-4: the exponent, and a polynomial in the
// mantissa.
inline float fastLog2(float x)
{
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  const float exponent = float(int((bits >> 23) & 255) - 127);
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &bits, sizeof(m));
  return exponent +
         (-1.7417939f + (2.8212026f + (-1.4699568f + (0.44717955f - 0.056570851f * m) * m) * m) * m);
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
    float* depth = nullptr;
    unsigned char* shade = nullptr;
    size_t capacity = 0;
    for (int k = 0; k < 2 && (depth == nullptr || shade == nullptr); ++k) {
      delete[] depth;
      delete[] shade;
      capacity = sizes[k];
      depth = new (std::nothrow) float[capacity];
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
void EyeDomeShading::logDistances(const float projection[16])
{
  const float p10 = projection[10], p11 = projection[11], p14 = projection[14],
              p15 = projection[15];
  float* depth = m_depth;
  const int width = m_width;
  forRows(m_workers, m_height, [=](int begin, int end) {
    for (int64_t p = int64_t(begin) * width, last = int64_t(end) * width; p < last; ++p) {
      const float d = depth[p];
      if (d >= 1.f) {
        depth[p] = kBackground;
        continue;
      }
      const float ndc = 2.f * d - 1.f;
      const float distance = (ndc * p15 - p14) / (ndc * p11 - p10);
      depth[p] = fastLog2(std::max(distance, 1e-30f));
    }
  });
}

bool EyeDomeShading::shade(const float projection[16], float strength, float radius)
{
  if (m_depth == nullptr || m_width <= 0 || m_height <= 0 || !(strength > 0.f))
    return false;
  logDistances(projection);
  const Offsets o = neighbourOffsets(radius);
  const int width = m_width, height = m_height;
  const float* logDepth = m_depth;
  unsigned char* out = m_shade;
  // Shades by darkening in steps of 1/kStepsPerUnit of a halving, up to kHalvings halvings.
  unsigned char table[kHalvings * kStepsPerUnit];
  for (int k = 0; k < kHalvings * kStepsPerUnit; ++k)
    table[k] = static_cast<unsigned char>(std::lround(255.0 * std::exp2(-double(k) / kStepsPerUnit)));
  const float toStep = kGain * strength / float(kNeighbours) * kStepsPerUnit;
  int64_t offset[kNeighbours];
  for (int k = 0; k < kNeighbours; ++k)
    offset[k] = int64_t(o.dy[k]) * width + o.dx[k];
  std::atomic<bool> darkened(false);
  forRows(m_workers, height, [&](int begin, int end) {
    bool any = false;
    // The shade of pixel p from the sum of how far its neighbours lie in front of it.
    auto shadeOf = [&](int64_t p, float sum) {
      const float step = sum * toStep;
      const unsigned char value =
        step < float(kHalvings * kStepsPerUnit) ? table[int(step)] : static_cast<unsigned char>(0);
      out[p] = value;
      any = any || value < 255;
    };
    for (int y = begin; y < end; ++y) {
      const int64_t row = int64_t(y) * width;
      const bool rowInside = y >= o.reach && y + o.reach < height;
      const int innerBegin = rowInside ? std::min(o.reach, width) : width;
      const int innerEnd = rowInside ? std::max(innerBegin, width - o.reach) : width;
      for (int x = innerBegin; x < innerEnd; ++x) {
        const int64_t p = row + x;
        const float lp = logDepth[p];
        if (lp == kBackground) {
          out[p] = 255;
          continue;
        }
        // Summed as a tree: a chain of eight additions would wait on each one in turn.
        const float* n = logDepth + p;
        const float a = std::max(0.f, lp - n[offset[0]]) + std::max(0.f, lp - n[offset[1]]);
        const float b = std::max(0.f, lp - n[offset[2]]) + std::max(0.f, lp - n[offset[3]]);
        const float c = std::max(0.f, lp - n[offset[4]]) + std::max(0.f, lp - n[offset[5]]);
        const float d = std::max(0.f, lp - n[offset[6]]) + std::max(0.f, lp - n[offset[7]]);
        shadeOf(p, (a + b) + (c + d));
      }
      // The pixels near the frame's border, whose neighbours outside it are left out.
      for (int x = 0; x < width; ++x) {
        if (x == innerBegin)
          x = innerEnd;
        if (x >= width)
          break;
        const int64_t p = row + x;
        const float lp = logDepth[p];
        if (lp == kBackground) {
          out[p] = 255;
          continue;
        }
        float sum = 0.f;
        for (int k = 0; k < kNeighbours; ++k) {
          const int nx = x + o.dx[k], ny = y + o.dy[k];
          if (nx >= 0 && nx < width && ny >= 0 && ny < height)
            sum += std::max(0.f, lp - logDepth[p + offset[k]]);
        }
        shadeOf(p, sum);
      }
    }
    if (any)
      darkened.store(true, std::memory_order_relaxed);
  });
  return darkened.load(std::memory_order_relaxed);
}

} // namespace ZelvikGL
