#ifndef ZELVIKNODES_TILEQUADTREE_H
#define ZELVIKNODES_TILEQUADTREE_H

// The parts of a tile, so that a render may draw the flat parts of a tile coarser than its
// rough ones: the tile's cells of QUAD_CELL_POINTS points or more, 2^depth along each side,
// grouped four by four into a quadtree. Each node records what the tile records for its
// steps (OivHFTile::m_stepErrors), over the points it draws, and how far each step moves
// the unit normals there from the full-resolution ones, which is what lighting shows of
// bumps too low to move a pixel.

#include <cstdint>

namespace ZelvikGrid {

// Fewest points along a side of a cell, and most levels below the root.
const int QUAD_CELL_POINTS = 32;
const int QUAD_MAX_DEPTH = 4;
// Nodes of a tree of the greatest depth: 1 + 4 + 16 + 64 + 256.
const int QUAD_MAX_NODES = 341;
// Levels the root records (steps up to 2^15); a tile that needs more has no quadtree.
const int QUAD_LEVELS = 16;
// Levels the other nodes keep (steps up to 32): a tile drawn in parts caps its parts' steps
// at its cell size, so coarser levels are only measured on the way to the root's.
const int QUAD_NODE_LEVELS = 6;

struct QuadNode {
  // The tile's drawn points the node spans, both ends included, counted from the tile's
  // first point.
  int i0, i1, j0, j1;
  // Range of its valid heights (zMin > zMax when it has none).
  float zMin, zMax;
  // errors[k]: as the tile's m_stepErrors[k], over the node's points.
  float errors[QUAD_NODE_LEVELS];
  // The largest change, at step 2^k, of the horizontal part (its length) and of the vertical
  // part of a valid point's unit normal, the normal drawn there being interpolated from the
  // step's cell corners over the cell's triangle as a lit surface's colours are.
  float normalH[QUAD_NODE_LEVELS];
  float normalV[QUAD_NODE_LEVELS];
};

struct TileQuadtree {
  // Cells per side: 2^depth, of cellI x cellJ points (the last ones reach the tile's last
  // drawn point).
  int depth = 0;
  int cellI = 0, cellJ = 0;
  int numNodes = 0;
  // The root's levels, all of them, for the tile drawn whole at any step: its errors are the
  // tile's m_stepErrors.
  float rootErrors[QUAD_LEVELS];
  float rootNormalH[QUAD_LEVELS];
  float rootNormalV[QUAD_LEVELS];
  // Level by level from the root; the 2^t x 2^t nodes of level t row by row.
  QuadNode nodes[QUAD_MAX_NODES];
};

// Position of node (a, b) of level t in TileQuadtree::nodes.
inline int quadNodeIndex(int t, int a, int b)
{
  return ((1 << (2 * t)) - 1) / 3 + b * (1 << t) + a;
}

// The depth of the quadtree of a tile of sizeI x sizeJ own points: each side's size (or one
// less, the last tile's extra point) cut in 2^depth cells of at least QUAD_CELL_POINTS; 0
// where it cannot be, and the tile is one part.
int quadDepth(int sizeI, int sizeJ, int& cellI, int& cellJ);

// Records the quadtree of a tile from the heights it draws (numI x numJ, i fastest, NaN where
// absent) and its mean spacings along i and j: false, with `tree` left at depth 0, where the
// tile is one part or the memory is refused.
bool recordQuadtree(const float* heights, int numI, int numJ, int sizeI, int sizeJ, float spacingI,
                    float spacingJ, TileQuadtree& tree);

} // namespace ZelvikGrid

#endif
