/*
 * Cuts each selected grid tile into square-stepped leaves, or leaves it whole at its m_step, and
 * records the step, height error and height range of the cells drawn. Storage comes from
 * reserve(), one cell per tile, and grows inside choose() to a block of leaves and cells per tile
 * once a selected tile has a quadtree. choose() then clears the last result and hands the tiles in
 * chunks to worker threads. For each tile a recursive search weighs a node against its four
 * children by points kept, and the result is written to the slots at the tile's position. No locks
 * are taken, so positions in one selection must be distinct.
 */
#include "select/TileLeaves.h"

#include "grid/TileQuadtree.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SbBox3f.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

namespace ZelvikSelect {

namespace {

using ZelvikGrid::QuadNode;
using ZelvikGrid::TileQuadtree;

// Counts the lattice points a step keeps from a run that starts on the lattice: 9 points at step 4
// keep 0, 4 and 8, and (9 + 3) / 4 = 3. Needs a at least 0 and b above 0.
int64_t ceilDiv(int64_t a, int64_t b)
{
  return (a + b - 1) / b;
}

// The level of a power-of-two step.
int levelOf(int step)
{
  int level = 0;
  // Rounds up for other steps: 6 gives level 3, whose step is 8. A caller that needs an exact
  // match must compare 1 << level with the step, as stepErrorOf does.
  while ((1 << level) < step)
    ++level;
  return level;
}

// One tile's cut: for each node, the points of its best cut and whether that is the node
// itself (step above 0) or its children (0).
struct Cut {
  const Rules& rules;
  const Camera& camera;
  const OivHFTile& tile;
  const TileQuadtree& tree;
  float spacing;
  ViewDepth view;
  // Levels of the steps a node below the root may take: up to the largest power of two
  // that divides both cell sizes, so that every leaf's corners lie on its neighbours'
  // lattices, and no more than the nodes keep.
  int capLevels;
  // Indexed by quadNodeIndex, like the tree's nodes. Entries start at 0, and a node the search
  // doesn't reach keeps that 0.
  int step[ZelvikGrid::QUAD_MAX_NODES];
  int64_t points[ZelvikGrid::QUAD_MAX_NODES];
};

// The node's box: the tile's box over its points along i and j, its own height range.
SbBox3f nodeBox(const Cut& cut, const QuadNode& node)
{
  const SbVec3f& lo = cut.tile.m_bbox.getMin();
  const SbVec3f& hi = cut.tile.m_bbox.getMax();
  const QuadNode& root = cut.tree.nodes[0];
  // Node lines are turned into fractions of the root's extent, then into object space. The max
  // avoids dividing by zero for a tile a single point wide.
  const float fi0 = float(node.i0) / float(std::max(root.i1, 1));
  const float fi1 = float(node.i1) / float(std::max(root.i1, 1));
  const float fj0 = float(node.j0) / float(std::max(root.j1, 1));
  const float fj1 = float(node.j1) / float(std::max(root.j1, 1));
  // An inverted height range means the node has no heights of its own, so the tile's range stands
  // in for it.
  const bool valid = node.zMin <= node.zMax;
  return SbBox3f(lo[0] + fi0 * (hi[0] - lo[0]), lo[1] + fj0 * (hi[1] - lo[1]),
                 valid ? node.zMin : lo[2], lo[0] + fi1 * (hi[0] - lo[0]),
                 lo[1] + fj1 * (hi[1] - lo[1]), valid ? node.zMax : hi[2]);
}

// The points of the tile a node owns, along i and j.
void ownedPoints(const Cut& cut, const QuadNode& node, int64_t& alongI, int64_t& alongJ)
{
  // A node's end line is also its neighbour's first, so it is left to the neighbour. Only a node
  // on the root's far edge takes what remains of the tile: with m_sizeI 65 and a root ending at
  // 64, node 32 to 48 owns 16 points and node 48 to 64 owns 17.
  const QuadNode& root = cut.tree.nodes[0];
  alongI = node.i1 == root.i1 ? cut.tile.m_sizeI - node.i0 : node.i1 - node.i0;
  alongJ = node.j1 == root.j1 ? cut.tile.m_sizeJ - node.j0 : node.j1 - node.j0;
}

int64_t pointsAt(const Cut& cut, const QuadNode& node, int step)
{
  int64_t alongI, alongJ;
  ownedPoints(cut, node, alongI, alongJ);
  return ceilDiv(std::max<int64_t>(alongI, 1), step) * ceilDiv(std::max<int64_t>(alongJ, 1), step);
}

// The best cut of node (t, a, b): itself at its coarsest step, or its children's best cuts
// where they keep fewer points. The root's step is the tile's.
int64_t bestCut(Cut& cut, int t, int a, int b)
{
  const int index = ZelvikGrid::quadNodeIndex(t, a, b);
  const QuadNode& node = cut.tree.nodes[index];
  bool coarsest = false;
  // The root keeps the step already selected for the tile and leaves coarsest false, so its
  // children are tried unless the tree has depth 0.
  int step = cut.tile.m_step;
  if (t > 0) {
    // Only steps up to the cap: a coarser step that holds says nothing of the cap's.
    const StepErrors errors{node.errors, node.normalH, node.normalV, cut.capLevels,
                            std::max(node.i1 - node.i0, node.j1 - node.j0)};
    // Each node is measured at its own nearest depth, so a far part of a large tile can take a
    // coarser step than a near part with the same errors.
    const float depth = nearestDepthIn(cut.view, nodeBox(cut, node), cut.camera);
    step = coarsestStepAt(cut.rules, cut.camera, depth, cut.view.heightScale, cut.spacing, errors,
                          &coarsest);
  }
  cut.step[index] = step;
  cut.points[index] = pointsAt(cut, node, step);
  // Children's steps are at most half the node's largest: no finer cut keeps fewer points
  // than a node at that.
  if (t == cut.tree.depth || coarsest)
    return cut.points[index];
  int64_t children = 0;
  for (int c = 0; c < 4; ++c)
    children += bestCut(cut, t + 1, 2 * a + (c & 1), 2 * b + (c >> 1));
  // A tie keeps the node, which avoids splitting for no gain. For example, a node of 16 by 16
  // points at step 2 keeps 64; if three children of 8 by 8 hold step 4 and one needs step 2, they
  // keep 3 * 4 + 16 = 28 and the node is split.
  if (children < cut.points[index]) {
    cut.step[index] = 0;
    cut.points[index] = children;
  }
  return cut.points[index];
}

} // namespace

float stepErrorOf(const OivHFTile& tile)
{
  const int level = levelOf(tile.m_step);
  // The level is checked first because it indexes m_stepErrors below. Infinity also tells
  // chooseLeaves to draw the tile whole.
  if (level >= OivHFTile::NUM_STEP_LEVELS || (1 << level) != tile.m_step ||
      tile.m_view == nullptr || tile.m_view->getCoarseReads())
    return std::numeric_limits<float>::infinity();
  return std::fabs(tile.m_stepErrors[level]);
}

bool TileLeaves::reserve(int numTiles)
{
  // Frees earlier storage and forgets an earlier refusal, so a new set of tiles may ask for the
  // storage for parts again.
  release();
  if (numTiles <= 0)
    return true;
  m_cells = new (std::nothrow) LeafCell[size_t(numTiles)];
  m_count = new (std::nothrow) int[size_t(numTiles)];
  if (m_cells == nullptr || m_count == nullptr) {
    release();
    return false;
  }
  // Set only once both arrays exist, so ready() stays false after a refusal.
  m_numTiles = numTiles;
  clear();
  return true;
}

// Makes all three arrays before touching a member, so a refusal leaves the one-cell storage
// working and tiles are still drawn whole. m_count already has one entry per tile and is kept.
bool TileLeaves::reserveParts()
{
  const size_t cells = size_t(m_numTiles) * CELLS_PER_TILE;
  Leaf* leaves = new (std::nothrow) Leaf[cells];
  LeafCell* cellStore = new (std::nothrow) LeafCell[cells];
  LeafSeams* seams = new (std::nothrow) LeafSeams[size_t(m_numTiles)];
  if (leaves == nullptr || cellStore == nullptr || seams == nullptr) {
    delete[] leaves;
    delete[] cellStore;
    delete[] seams;
    m_partsRefused = true;
    return false;
  }
  delete[] m_cells;
  m_leaves = leaves;
  m_cells = cellStore;
  m_seams = seams;
  // This switches partsReady() on and changes how cells are indexed, so it must go together with
  // the larger m_cells.
  m_cellStride = CELLS_PER_TILE;
  clear();
  return true;
}

void TileLeaves::release()
{
  delete[] m_leaves;
  delete[] m_cells;
  delete[] m_count;
  delete[] m_seams;
  m_seams = nullptr;
  m_leaves = nullptr;
  m_cells = nullptr;
  m_count = nullptr;
  m_numTiles = 0;
  m_cellStride = 1;
  m_partsRefused = false;
  m_active = false;
}

void TileLeaves::clear()
{
  m_active = false;
  // Without tiles the arrays are null and there is nothing to fill.
  if (m_numTiles == 0)
    return;
  std::fill(m_count, m_count + m_numTiles, 0);
  // Step 0 marks a cell that is not drawn, as for tiles that were not selected.
  const LeafCell none{0, 0.0f, 0.0f, 0.0f};
  std::fill(m_cells, m_cells + int64_t(m_numTiles) * m_cellStride, none);
}

const TileQuadtree* TileLeaves::treeOf(const OivHFTile& tile) const
{
  // Hiding the tree until the larger storage exists keeps cellsOf at 1, which matches a stride of
  // one cell per tile.
  return partsReady() ? tile.m_quadtree : nullptr;
}

int TileLeaves::cellsOf(const OivHFTile& tile) const
{
  const TileQuadtree* tree = treeOf(tile);
  return tree != nullptr ? 1 << tree->depth : 1;
}

int TileLeaves::cellLineI(const OivHFTile& tile, int c) const
{
  const TileQuadtree* tree = treeOf(tile);
  if (tree == nullptr)
    return c == 0 ? 0 : tile.m_sizeI - (tile.m_lastI ? 1 : 0);
  return c >= (1 << tree->depth) ? tree->nodes[0].i1 : c * tree->cellI;
}

int TileLeaves::cellLineJ(const OivHFTile& tile, int c) const
{
  const TileQuadtree* tree = treeOf(tile);
  if (tree == nullptr)
    return c == 0 ? 0 : tile.m_sizeJ - (tile.m_lastJ ? 1 : 0);
  return c >= (1 << tree->depth) ? tree->nodes[0].j1 : c * tree->cellJ;
}

int64_t TileLeaves::choose(const Rules& rules, const Camera& camera, const SbPList& tiles,
                           const int* selected, int numSelected, bool inParts)
{
  // Must happen before the threads start, since it replaces m_cells, which they write. A refusal
  // is remembered, so later renders don't repeat the attempt.
  if (!partsReady() && !m_partsRefused && m_numTiles > 0) {
    bool trees = false;
    for (int v = 0; v < numSelected && !trees; ++v)
      trees = selected[v] < m_numTiles &&
              static_cast<const OivHFTile*>(tiles[selected[v]])->m_quadtree != nullptr;
    if (trees)
      reserveParts();
  }
  clear();
  // Each tile's leaves and cells have slots of their own: the tiles are cut on the library's
  // threads, each chunk summing its own points.
  struct Pass {
    // The chunk function is a plain function pointer and can capture nothing, so all it needs
    // travels through this struct.
    TileLeaves& self;
    const Rules& rules;
    const Camera& camera;
    const SbPList& tiles;
    const int* selected;
    int numSelected;
    bool inParts;
    int numChunks;
    int64_t* points;
  };
  int64_t points[ZelvikUtil::kMaxChunks] = {};
  // The grain of 8 keeps small selections in one chunk: 15 tiles give 15 / 8 = 1, and 16 can give
  // 2.
  const Pass pass{*this,    rules,       camera,  tiles,
                  selected, numSelected, inParts, ZelvikUtil::chunkCount(numSelected, 8),
                  points};
  // Nothing runs beside the chunks, and a single chunk stays on the calling thread. The call
  // returns only after the last chunk, so pass and points may live on this stack.
  m_workers.runChunksBeside(
    pass.numChunks,
    [](const void* context, int chunk) {
      const Pass& p = *static_cast<const Pass*>(context);
      const int64_t end = ZelvikUtil::chunkBegin(p.numSelected, p.numChunks, chunk + 1);
      for (int64_t v = ZelvikUtil::chunkBegin(p.numSelected, p.numChunks, chunk); v < end; ++v)
        p.points[chunk] += p.self.chooseTile(p.rules, p.camera, p.tiles, p.selected[v], p.inParts);
    },
    &pass, [](void*) {}, nullptr, pass.numChunks > 1);
  int64_t total = 0;
  for (int chunk = 0; chunk < pass.numChunks; ++chunk)
    total += points[chunk];
  // Found after the threads are done, so that they share no flag.
  for (int v = 0; v < numSelected && !m_active; ++v)
    m_active = selected[v] < m_numTiles && m_count[selected[v]] > 0;
  return total;
}

int64_t TileLeaves::chooseTile(const Rules& rules, const Camera& camera, const SbPList& tiles,
                               int position, bool inParts)
{
  // A position beyond the reserved storage has no slots: the tile adds no points and gets no
  // leaves.
  if (position >= m_numTiles)
    return 0;
  const OivHFTile& tile = *static_cast<const OivHFTile*>(tiles[position]);
  chooseLeaves(rules, camera, tile, position, inParts);
  // A tile drawn whole counts its valid points, thinned along both directions: 4225 at step 4 give
  // 1056, then 264. Leaves count lattice points by extent instead. m_step must not be 0.
  if (m_count[position] == 0)
    return int64_t(tile.m_numValid) / tile.m_step / tile.m_step;
  int64_t total = 0;
  for (int l = 0; l < m_count[position]; ++l) {
    const Leaf& leaf = leaves(position)[l];
    total += ceilDiv(std::max(leaf.ownIEnd - leaf.iStart, 1), leaf.step) *
             ceilDiv(std::max(leaf.ownJEnd - leaf.jStart, 1), leaf.step);
  }
  return total;
}

void TileLeaves::chooseLeaves(const Rules& rules, const Camera& camera, const OivHFTile& tile,
                              int position, bool inParts)
{
  const int cells = cellsOf(tile);
  m_count[position] = 0;
  const float range[2] = {tile.m_bbox.getMin()[2], tile.m_bbox.getMax()[2]};
  const LeafCell whole{tile.m_step, stepErrorOf(tile), range[0], range[1]};
  const TileQuadtree* tree = treeOf(tile);
  // Without a finite error for the tile's own step, or when parts are not wanted, the cells take
  // the tile's values and the count stays 0, which means drawn whole.
  if (!inParts || tree == nullptr || tile.m_view == nullptr || tile.m_view->getCoarseReads() ||
      stepErrorOf(tile) == std::numeric_limits<float>::infinity()) {
    fillCells(tile, position, 0, cells, 0, cells, whole);
    return;
  }
  // The lowest set bit of the gcd is the largest power of two dividing both sizes. Cells of 24 by
  // 36 give gcd 12 and bit 4, so level 2 and three levels: steps 1, 2 and 4.
  const int cellSizes = std::gcd(tree->cellI, tree->cellJ);
  Cut cut{rules,
          camera,
          tile,
          *tree,
          worldSpacing(tile, camera),
          viewDepthOf(camera),
          std::min(levelOf(cellSizes & -cellSizes) + 1, ZelvikGrid::QUAD_NODE_LEVELS),
          {},
          {}};
  bestCut(cut, 0, 0, 0);
  if (cut.step[0] != 0) {
    fillCells(tile, position, 0, cells, 0, cells, whole);
    return;
  }
  // Points into m_cells, so it holds only until that storage is released or replaced. Starts and
  // ends are in grid coordinates, not tile-local ones.
  m_seams[position] = LeafSeams{&m_cells[int64_t(position) * CELLS_PER_TILE],
                                CELLS_PER_SIDE,
                                cells,
                                tile.m_startI,
                                tile.m_startJ,
                                tree->cellI,
                                tree->cellJ,
                                tile.m_startI + tree->nodes[0].i1,
                                tile.m_startJ + tree->nodes[0].j1};
  // The leaves of the cut, level by level: the nodes not split whose parent was (0); nodes
  // below a leaf or never reached have a parent that was not.
  for (int t = 1; t <= tree->depth; ++t) {
    // A node at level t covers span cells per side: with 16 cells, a node at level 1 covers 8, and
    // a = 1 gives cells 8 to 16, end excluded.
    const int side = 1 << t, span = cells / side;
    for (int b = 0; b < side; ++b)
      for (int a = 0; a < side; ++a) {
        const int index = ZelvikGrid::quadNodeIndex(t, a, b);
        const int parent = ZelvikGrid::quadNodeIndex(t - 1, a / 2, b / 2);
        if (cut.step[parent] != 0 || cut.step[index] == 0)
          continue;
        const QuadNode& node = tree->nodes[index];
        const int step = cut.step[index];
        int64_t alongI, alongJ;
        ownedPoints(cut, node, alongI, alongJ);
        m_leaves[int64_t(position) * CELLS_PER_TILE + m_count[position]] =
          Leaf{tile.m_startI + node.i0,
               tile.m_startI + node.i1,
               tile.m_startJ + node.j0,
               tile.m_startJ + node.j1,
               tile.m_startI + node.i0 + int(alongI),
               tile.m_startJ + node.j0 + int(alongJ),
               step,
               a * span,
               (a + 1) * span,
               b * span,
               (b + 1) * span,
               &m_seams[position]};
        ++m_count[position];
        fillCells(tile, position, a * span, (a + 1) * span, b * span, (b + 1) * span,
                  LeafCell{step, std::fabs(node.errors[levelOf(step)]), node.zMin, node.zMax});
      }
  }
}

void TileLeaves::fillCells(const OivHFTile&, int position, int c0, int c1, int d0, int d1,
                           const LeafCell& value)
{
  // Rows are CELLS_PER_SIDE apart even when the tile has fewer cells, as cell() expects: position
  // 5, ci 3, cj 2 is 5 * 256 + 2 * 16 + 3 = 1315. With a stride of 1 only cell (0, 0) may be
  // written.
  for (int cj = d0; cj < d1; ++cj)
    for (int ci = c0; ci < c1; ++ci)
      m_cells[int64_t(position) * m_cellStride + cj * CELLS_PER_SIDE + ci] = value;
}

} // namespace ZelvikSelect
