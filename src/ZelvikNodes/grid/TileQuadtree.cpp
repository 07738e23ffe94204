#include "grid/TileQuadtree.h"

#include "grid/StepErrors.h"
#include "util/ValueRange.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>

namespace ZelvikGrid {

namespace {

// A node while the tree is measured: every level, since a node's coarse levels are measured
// once at the node and passed up to its parent.
struct MeasuredNode {
  int i0, i1, j0, j1;
  float zMin, zMax;
  float errors[QUAD_LEVELS];
  float normalH[QUAD_LEVELS];
  float normalV[QUAD_LEVELS];
};

// The size one side of a tile is cut along, and its cell, at `depth`: the side's size, or
// one less for the last tile's extra point, in 2^depth cells of QUAD_CELL_POINTS or more.
bool sideCells(int size, int depth, int& cell)
{
  for (int nominal = size; nominal >= size - 1; --nominal)
    if (nominal > 0 && nominal % (1 << depth) == 0 && (nominal >> depth) >= QUAD_CELL_POINTS) {
      cell = nominal >> depth;
      return true;
    }
  return false;
}

// The unit normals of a tile's drawn heights from central differences (one-sided beside an
// absent point or the tile's edge), NaN where the height is absent.
struct Normals {
  float* x;
  float* y;
  float* z;
};

float slope(const float* row, int64_t at, int64_t stride, bool hasLow, bool hasHigh)
{
  const float h = row[at];
  const float low = hasLow ? row[at - stride] : NAN;
  const float high = hasHigh ? row[at + stride] : NAN;
  if (!std::isnan(low) && !std::isnan(high))
    return 0.5f * (high - low);
  if (!std::isnan(high))
    return high - h;
  if (!std::isnan(low))
    return h - low;
  return 0.0f;
}

void computeNormals(const float* heights, int numI, int numJ, float spacingI, float spacingJ,
                    const Normals& n)
{
  for (int j = 0; j < numJ; ++j)
    for (int i = 0; i < numI; ++i) {
      const int64_t at = int64_t(j) * numI + i;
      if (std::isnan(heights[at])) {
        n.x[at] = n.y[at] = n.z[at] = NAN;
        continue;
      }
      const float gx = slope(heights, at, 1, i > 0, i + 1 < numI) / spacingI;
      const float gy = slope(heights, at, numI, j > 0, j + 1 < numJ) / spacingJ;
      const float r = 1.0f / std::sqrt(1.0f + gx * gx + gy * gy);
      n.x[at] = -gx * r;
      n.y[at] = -gy * r;
      n.z[at] = r;
    }
}

// Four floats and four ints in vector lanes (GCC and Clang vector extensions).
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// A cell's normals interpolated along one of its rows as the strips split the cell, from
// (i0, j1) to (i1, j0): per component, lower triangle a0 + u a1, upper b0 + (1 - u) b1.
struct RowSurface {
  float a0[3], a1[3], b0[3], b1[3];
};

RowSurface rowSurface(const Normals& n, int64_t c00, int64_t c10, int64_t c01, int64_t c11, float v)
{
  RowSurface r;
  const float* const parts[3] = {n.x, n.y, n.z};
  for (int c = 0; c < 3; ++c) {
    const float* q = parts[c];
    r.a0[c] = q[c00] + v * (q[c01] - q[c00]);
    r.a1[c] = q[c10] - q[c00];
    r.b0[c] = q[c11] + (1.0f - v) * (q[c10] - q[c11]);
    r.b1[c] = q[c01] - q[c11];
  }
  return r;
}

// Widens worstH2 (the squared length of the change of a normal's horizontal part) and
// worstV (the change of its vertical part) by the normals at row + [i0, i1) of a cell from
// column ia, u = (i - ia) inv, against `surface`. Four points at a time in vector lanes,
// each through the same operations as one alone; an absent point (NaN) compares false and
// leaves them as they are.
void widenByRow(const Normals& n, int64_t row, int ia, int i0, int i1, float inv, float v,
                const RowSurface& surface, float& worstH2, float& worstV)
{
  const Int4 signless = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const Int4 lanes = {0, 1, 2, 3};
  Float4 h4 = {0.0f, 0.0f, 0.0f, 0.0f};
  Float4 v4 = {0.0f, 0.0f, 0.0f, 0.0f};
  const RowSurface& r = surface;
  int i = i0;
  for (; i + 4 <= i1; i += 4) {
    Float4 x, y, z;
    __builtin_memcpy(&x, n.x + row + i, sizeof x);
    __builtin_memcpy(&y, n.y + row + i, sizeof y);
    __builtin_memcpy(&z, n.z + row + i, sizeof z);
    const Float4 u = __builtin_convertvector(lanes + (i - ia), Float4) * inv;
    const Float4 w = 1.0f - u;
    const auto lower = u + v <= 1.0f;
    const Float4 dx = (lower ? r.a0[0] + u * r.a1[0] : r.b0[0] + w * r.b1[0]) - x;
    const Float4 dy = (lower ? r.a0[1] + u * r.a1[1] : r.b0[1] + w * r.b1[1]) - y;
    const Float4 dz = (lower ? r.a0[2] + u * r.a1[2] : r.b0[2] + w * r.b1[2]) - z;
    const Float4 h = dx * dx + dy * dy;
    const Float4 d = reinterpret_cast<Float4>(reinterpret_cast<Int4>(dz) & signless);
    h4 = h > h4 ? h : h4;
    v4 = d > v4 ? d : v4;
  }
  for (int k = 0; k < 4; ++k) {
    worstH2 = h4[k] > worstH2 ? h4[k] : worstH2;
    worstV = v4[k] > worstV ? v4[k] : worstV;
  }
  for (; i < i1; ++i) {
    const float u = float(i - ia) * inv;
    const bool lower = u + v <= 1.0f;
    const float dx =
      (lower ? r.a0[0] + u * r.a1[0] : r.b0[0] + (1.0f - u) * r.b1[0]) - n.x[row + i];
    const float dy =
      (lower ? r.a0[1] + u * r.a1[1] : r.b0[1] + (1.0f - u) * r.b1[1]) - n.y[row + i];
    const float dz =
      (lower ? r.a0[2] + u * r.a1[2] : r.b0[2] + (1.0f - u) * r.b1[2]) - n.z[row + i];
    const float h = dx * dx + dy * dy;
    const float d = std::fabs(dz);
    worstH2 = h > worstH2 ? h : worstH2;
    worstV = d > worstV ? d : worstV;
  }
}

// Lanes (0, 0, 2, 2) of x: the first column of each pair, for both of its lanes.
inline Float4 pairFirsts(const Float4& x)
{
  const Float4 firsts = {x[0], x[0], x[2], x[2]};
  return firsts;
}

// Level 1's cells are two columns wide, too narrow for widenByRow's lanes: here four points
// at a time across two cells, each lane taking its cell's corners from the pair it starts
// (u 0 or 1/2), through the same operations as widenByRow. A cell with an absent corner adds
// nothing. Returns the first column left to the walk cell by cell: the cells before it, none
// of them the last, are done.
int widenByPairs(const Normals& n, int64_t a, int64_t b, int64_t row, int ni, float v,
                 float& worstH2, float& worstV)
{
  const Int4 signless = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const Float4 u = {0.0f, 0.5f, 0.0f, 0.5f};
  const Float4 w = 1.0f - u;
  const auto lower = u + v <= 1.0f;
  const float* const parts[3] = {n.x, n.y, n.z};
  Float4 h4 = {0.0f, 0.0f, 0.0f, 0.0f};
  Float4 v4 = {0.0f, 0.0f, 0.0f, 0.0f};
  int i = 0;
  // The corners of the block's cells reach column i + 4, and the last cell is left.
  for (; i + 4 < ni - 1; i += 4) {
    Float4 change[3];
    Int4 valid = {-1, -1, -1, -1};
    for (int c = 0; c < 3; ++c) {
      const float* q = parts[c];
      Float4 lowA, highA, lowB, highB, p;
      __builtin_memcpy(&lowA, q + a + i, sizeof lowA);
      __builtin_memcpy(&highA, q + a + i + 2, sizeof highA);
      __builtin_memcpy(&lowB, q + b + i, sizeof lowB);
      __builtin_memcpy(&highB, q + b + i + 2, sizeof highB);
      __builtin_memcpy(&p, q + row + i, sizeof p);
      const Float4 c00 = pairFirsts(lowA), c10 = pairFirsts(highA);
      const Float4 c01 = pairFirsts(lowB), c11 = pairFirsts(highB);
      const Float4 a0 = c00 + v * (c01 - c00), a1 = c10 - c00;
      const Float4 b0 = c11 + (1.0f - v) * (c10 - c11), b1 = c01 - c11;
      change[c] = (lower ? a0 + u * a1 : b0 + w * b1) - p;
      if (c == 2)
        valid = (c00 == c00) & (c10 == c10) & (c01 == c01) & (c11 == c11);
    }
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Float4 h = valid ? change[0] * change[0] + change[1] * change[1] : zero;
    const Float4 d = valid ? reinterpret_cast<Float4>(reinterpret_cast<Int4>(change[2]) & signless)
                           : zero;
    h4 = h > h4 ? h : h4;
    v4 = d > v4 ? d : v4;
  }
  for (int k = 0; k < 4; ++k) {
    worstH2 = h4[k] > worstH2 ? h4[k] : worstH2;
    worstV = v4[k] > worstV ? v4[k] : worstV;
  }
  return i;
}

// The normal changes of levels [kFirst, kEnd) over the ni x nj points of a node at `first`
// of the normals (rows `pitch` apart); cells with an absent corner are not drawn.
void normalLevels(const Normals& n, int64_t first, int64_t pitch, int ni, int nj, int kFirst,
                  int kEnd, float* changeH, float* changeV)
{
  kEnd = std::min(kEnd, stepLevels(ni, nj));
  float worstH2[QUAD_LEVELS] = {};
  for (int k = kFirst; k < kEnd; ++k)
    changeV[k] = 0.0f;
  for (int j = 0; j < nj; ++j)
    for (int k = kFirst; k < kEnd; ++k) {
      const int s = 1 << k;
      int ja, jb;
      bracket(j, s, nj, ja, jb);
      const float v = jb > ja ? float(j - ja) / float(jb - ja) : 0.0f;
      const int64_t a = first + ja * pitch, b = first + jb * pitch, row = first + j * pitch;
      int ia = s == 2 ? widenByPairs(n, a, b, row, ni, v, worstH2[k], changeV[k]) : 0;
      for (; ia < ni; ia += s) {
        const int ib = std::min(ia + s, ni - 1);
        const bool last = ib == ni - 1;
        if (!std::isnan(n.z[a + ia]) && !std::isnan(n.z[a + ib]) && !std::isnan(n.z[b + ia]) &&
            !std::isnan(n.z[b + ib])) {
          const float inv = ib > ia ? 1.0f / float(ib - ia) : 0.0f;
          widenByRow(n, row, ia, ia, last ? ib + 1 : ib, inv, v,
                     rowSurface(n, a + ia, a + ib, b + ia, b + ib, v), worstH2[k], changeV[k]);
        }
        if (last)
          break;
      }
    }
  for (int k = kFirst; k < kEnd; ++k)
    changeH[k] = std::sqrt(worstH2[k]);
}

// Levels [kFirst, kEnd) of `node` from the heights and normals of its points.
void measureNode(const float* heights, const Normals& n, int numI, MeasuredNode& node, int kFirst,
                 int kEnd)
{
  const int ni = node.i1 - node.i0 + 1, nj = node.j1 - node.j0 + 1;
  const int64_t first = int64_t(node.j0) * numI + node.i0;
  stepErrorLevels(heights + first, numI, ni, nj, kFirst, kEnd, node.errors);
  normalLevels(n, first, numI, ni, nj, kFirst, kEnd, node.normalH, node.normalV);
}

// The leaf's range of valid heights (NaN where absent).
void measureRange(const float* heights, int numI, MeasuredNode& node)
{
  node.zMin = FLT_MAX;
  node.zMax = -FLT_MAX;
  int64_t absent = 0;
  for (int j = node.j0; j <= node.j1; ++j)
    ZelvikUtil::widenByValues(heights + int64_t(j) * numI + node.i0, node.i1 - node.i0 + 1, NAN,
                              node.zMin, node.zMax, absent);
}

// A node's levels from its four children where the step's lattice over the node is theirs
// over each of them: steps dividing the children's nominal sizes. Errors combine as the
// largest, their sign set where any child's is.
int combineChildren(const TileQuadtree& tree, const MeasuredNode* nodes, int t, int a, int b,
                    MeasuredNode& node)
{
  const int cellsI = tree.cellI << (tree.depth - t - 1);
  const int cellsJ = tree.cellJ << (tree.depth - t - 1);
  int kEnd = 1;
  while (kEnd < QUAD_LEVELS && cellsI % (1 << kEnd) == 0 && cellsJ % (1 << kEnd) == 0)
    ++kEnd;
  node.zMin = FLT_MAX;
  node.zMax = -FLT_MAX;
  for (int k = 1; k < kEnd; ++k)
    node.errors[k] = node.normalH[k] = node.normalV[k] = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const MeasuredNode& child = nodes[quadNodeIndex(t + 1, 2 * a + (c & 1), 2 * b + (c >> 1))];
    node.zMin = std::min(node.zMin, child.zMin);
    node.zMax = std::max(node.zMax, child.zMax);
    for (int k = 1; k < kEnd; ++k) {
      const bool outline = std::signbit(node.errors[k]) || std::signbit(child.errors[k]);
      const float error = std::max(std::fabs(node.errors[k]), std::fabs(child.errors[k]));
      node.errors[k] = outline ? -error : error;
      node.normalH[k] = std::max(node.normalH[k], child.normalH[k]);
      node.normalV[k] = std::max(node.normalV[k], child.normalV[k]);
    }
  }
  return kEnd;
}

// Every level from the first whose step covers the node in one cell repeats that one.
void repeatCoarseLevels(MeasuredNode& node)
{
  node.errors[0] = node.normalH[0] = node.normalV[0] = 0.0f;
  const int levels = stepLevels(node.i1 - node.i0 + 1, node.j1 - node.j0 + 1);
  for (int k = std::max(levels, 2); k < QUAD_LEVELS; ++k) {
    node.errors[k] = node.errors[k - 1];
    node.normalH[k] = node.normalH[k - 1];
    node.normalV[k] = node.normalV[k - 1];
  }
}

// The first drawn point of cell c of `cells` along a side of `numPoints` drawn points; the
// end of the last cell is the last point.
inline int cellStart(int c, int cells, int cell, int numPoints)
{
  return c == cells ? numPoints - 1 : c * cell;
}

// What the tree keeps of its measured nodes: the root's every level, the others' first.
void keepNodes(const MeasuredNode* measured, TileQuadtree& tree)
{
  const MeasuredNode& root = measured[0];
  std::copy(root.errors, root.errors + QUAD_LEVELS, tree.rootErrors);
  std::copy(root.normalH, root.normalH + QUAD_LEVELS, tree.rootNormalH);
  std::copy(root.normalV, root.normalV + QUAD_LEVELS, tree.rootNormalV);
  for (int n = 0; n < tree.numNodes; ++n) {
    const MeasuredNode& from = measured[n];
    QuadNode& to = tree.nodes[n];
    to = QuadNode{from.i0, from.i1, from.j0, from.j1, from.zMin, from.zMax, {}, {}, {}};
    std::copy(from.errors, from.errors + QUAD_NODE_LEVELS, to.errors);
    std::copy(from.normalH, from.normalH + QUAD_NODE_LEVELS, to.normalH);
    std::copy(from.normalV, from.normalV + QUAD_NODE_LEVELS, to.normalV);
  }
}

} // namespace

int quadDepth(int sizeI, int sizeJ, int& cellI, int& cellJ)
{
  for (int depth = QUAD_MAX_DEPTH; depth > 0; --depth)
    if (sideCells(sizeI, depth, cellI) && sideCells(sizeJ, depth, cellJ))
      return depth;
  cellI = cellJ = 0;
  return 0;
}

bool recordQuadtree(const float* heights, int numI, int numJ, int sizeI, int sizeJ, float spacingI,
                    float spacingJ, TileQuadtree& tree)
{
  tree.depth = 0;
  tree.numNodes = 0;
  int cellI, cellJ;
  const int depth = quadDepth(sizeI, sizeJ, cellI, cellJ);
  if (depth == 0 || stepLevels(numI, numJ) > QUAD_LEVELS || !(spacingI > 0.0f) ||
      !(spacingJ > 0.0f) || !std::isfinite(spacingI) || !std::isfinite(spacingJ))
    return false;
  const size_t points = size_t(numI) * size_t(numJ);
  float* storage = new (std::nothrow) float[3 * points];
  MeasuredNode* measured = new (std::nothrow) MeasuredNode[QUAD_MAX_NODES];
  if (storage == nullptr || measured == nullptr) {
    delete[] storage;
    delete[] measured;
    return false;
  }
  const Normals normals{storage, storage + points, storage + 2 * points};
  computeNormals(heights, numI, numJ, spacingI, spacingJ, normals);
  tree.depth = depth;
  tree.cellI = cellI;
  tree.cellJ = cellJ;
  for (int t = depth; t >= 0; --t) {
    const int side = 1 << t, cells = 1 << depth, span = cells / side;
    for (int b = 0; b < side; ++b)
      for (int a = 0; a < side; ++a) {
        MeasuredNode& node = measured[quadNodeIndex(t, a, b)];
        node.i0 = cellStart(a * span, cells, cellI, numI);
        node.i1 = cellStart((a + 1) * span, cells, cellI, numI);
        node.j0 = cellStart(b * span, cells, cellJ, numJ);
        node.j1 = cellStart((b + 1) * span, cells, cellJ, numJ);
        int kFirst = 1;
        if (t == depth)
          measureRange(heights, numI, node);
        else
          kFirst = combineChildren(tree, measured, t, a, b, node);
        measureNode(heights, normals, numI, node, kFirst, QUAD_LEVELS);
        repeatCoarseLevels(node);
      }
  }
  tree.numNodes = quadNodeIndex(depth + 1, 0, 0);
  keepNodes(measured, tree);
  delete[] storage;
  delete[] measured;
  return true;
}

} // namespace ZelvikGrid
