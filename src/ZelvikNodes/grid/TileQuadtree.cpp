#include "grid/TileQuadtree.h"

#include "grid/StepErrors.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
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

// Interpolation over a cell's triangle as the strips split it, from (i0, j1) to (i1, j0):
// lower c00 + u (c10 - c00) + v (c01 - c00), upper c11 + (1 - u)(c01 - c11) + (1 - v)(c10 - c11).
inline float onTriangle(float u, float v, float c00, float c10, float c01, float c11)
{
  return u + v <= 1.0f ? c00 + u * (c10 - c00) + v * (c01 - c00)
                       : c11 + (1.0f - u) * (c01 - c11) + (1.0f - v) * (c10 - c11);
}

// The normal changes of levels [kFirst, kEnd) over the ni x nj points of a node at `first`
// of the normals (rows `pitch` apart); cells with an absent corner are not drawn.
void normalLevels(const Normals& n, int64_t first, int64_t pitch, int ni, int nj, int kFirst,
                  int kEnd, float* changeH, float* changeV)
{
  kEnd = std::min(kEnd, stepLevels(ni, nj));
  for (int k = kFirst; k < kEnd; ++k)
    changeH[k] = changeV[k] = 0.0f;
  for (int j = 0; j < nj; ++j)
    for (int k = kFirst; k < kEnd; ++k) {
      const int s = 1 << k;
      int ja, jb;
      bracket(j, s, nj, ja, jb);
      const float v = jb > ja ? float(j - ja) / float(jb - ja) : 0.0f;
      const int64_t a = first + ja * pitch, b = first + jb * pitch, row = first + j * pitch;
      float worstH = changeH[k], worstV = changeV[k];
      for (int ia = 0; ia < ni; ia += s) {
        const int ib = std::min(ia + s, ni - 1);
        const bool last = ib == ni - 1;
        if (!std::isnan(n.z[a + ia]) && !std::isnan(n.z[a + ib]) && !std::isnan(n.z[b + ia]) &&
            !std::isnan(n.z[b + ib])) {
          const float inv = ib > ia ? 1.0f / float(ib - ia) : 0.0f;
          for (int i = ia; i < (last ? ib + 1 : ib); ++i) {
            const int64_t p = row + i;
            if (std::isnan(n.z[p]))
              continue;
            const float u = float(i - ia) * inv;
            const float dx = onTriangle(u, v, n.x[a + ia], n.x[a + ib], n.x[b + ia], n.x[b + ib]) - n.x[p];
            const float dy = onTriangle(u, v, n.y[a + ia], n.y[a + ib], n.y[b + ia], n.y[b + ib]) - n.y[p];
            const float dz = onTriangle(u, v, n.z[a + ia], n.z[a + ib], n.z[b + ia], n.z[b + ib]) - n.z[p];
            worstH = std::max(worstH, std::sqrt(dx * dx + dy * dy));
            worstV = std::max(worstV, std::fabs(dz));
          }
        }
        if (last)
          break;
      }
      changeH[k] = worstH;
      changeV[k] = worstV;
    }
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

// The leaf's range of valid heights.
void measureRange(const float* heights, int numI, MeasuredNode& node)
{
  node.zMin = FLT_MAX;
  node.zMax = -FLT_MAX;
  for (int j = node.j0; j <= node.j1; ++j)
    for (int i = node.i0; i <= node.i1; ++i) {
      const float h = heights[int64_t(j) * numI + i];
      if (!std::isnan(h)) {
        node.zMin = std::min(node.zMin, h);
        node.zMax = std::max(node.zMax, h);
      }
    }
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

bool recordQuadtree(const float* heights, int numI, int numJ, int sizeI, int sizeJ,
                    float spacingI, float spacingJ, TileQuadtree& tree)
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
