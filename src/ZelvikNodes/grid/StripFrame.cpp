#include "grid/StripFrame.h"

#include "gl/ColorMaterialScope.h"
#include "grid/TileExtent.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <new>

namespace ZelvikGrid {

namespace {

// Vertices of the skirts walked ahead with a frame (3 MB of buffers): the skirts of a frame
// at coarse steps fit many times over; a frame's skirts past them are walked after its tiles.
const int64_t kSkirtVertices = 65536;

BandReader readerAtStep(const BandReader& reader, int step)
{
  BandReader atStep = reader;
  atStep.normalStep = step;
  atStep.values.step = step;
  return atStep;
}

} // namespace

void StripFrame::release()
{
  m_buffers.release();
  m_pipeline.reset();
  m_skirts.release();
}

ClientArrays StripFrame::holdArrays(bool active)
{
  return ClientArrays(m_arraysHeld, m_buffers.vertices(), m_buffers.normals(),
                      m_buffers.texCoords(), m_sendTexCoords, m_sendNormals, active,
                      m_sendColors ? m_buffers.colors() : nullptr);
}

bool StripFrame::drawStrips(const BandReader& reader, const SubGrid& grid)
{
  ArrayOutput out = output();
  const ClientArrays arrays = holdArrays();
  const ZelvikGL::ColorMaterialScope material(m_sendColors);
  walkBands(reader, grid, out, nullptr, m_buffers.row(), m_buffers.rowCapacity());
  out.finish();
  return !out.truncated;
}

bool StripFrame::startWalkAhead(const BandReader& reader, const TileLayout& layout,
                                const int* visible, int numVisible, bool skirts, int walkers)
{
  m_skirtWalk.covered = 0;
  if (numVisible < 2 || walkers < 1)
    return false;
  // Each tile drawn in parts walks as its leaves.
  int numGrids = 0;
  for (int v = 0; v < numVisible; ++v)
    numGrids += std::max(layout.leaves != nullptr ? layout.leaves->count(visible[v]) : 0, 1);
  // Made at the first frame that walks ahead, for the tiles' size and every tile, and made
  // again only for a frame of more parts than it holds (half as many again), so that a grid
  // drawn whole keeps one entry a tile; a size refused is not asked for again.
  if (m_pipeline == nullptr)
    m_pipeline.reset(new (std::nothrow) StripPipeline);
  if (m_pipeline == nullptr)
    return false;
  if (m_pipeline->maxTiles() < numGrids && (m_refusedGrids == 0 || numGrids < m_refusedGrids)) {
    const int want = std::max(layout.tiles.getLength(), numGrids + numGrids / 2);
    if (!m_pipeline->reserve(layout.tileSizeI + 2, layout.tileSizeJ + 1, want))
      m_refusedGrids = want;
  }
  if (!m_pipeline->reserved() || m_pipeline->maxTiles() < numGrids)
    return false;
  if (skirts && !m_skirts.ready())
    m_skirts.reserve(kSkirtVertices, kSkirtVertices / 2 + 1, 0);
  SubGrid* grids = m_pipeline->tiles();
  numGrids = 0;
  for (int v = 0; v < numVisible; ++v) {
    const int count = layout.leaves != nullptr ? layout.leaves->count(visible[v]) : 0;
    if (count == 0)
      grids[numGrids++] = drawnGrid(*static_cast<const OivHFTile*>(layout.tiles[visible[v]]));
    for (int l = 0; l < count; ++l)
      grids[numGrids++] = leafGrid(layout.leaves->leaves(visible[v])[l]);
  }
  const bool walkSkirtsAhead = skirts && m_skirts.ready();
  m_skirtWalk = SkirtWalk{reader,           &layout.tiles,    layout.numTilesI,
                          layout.numTilesJ, layout.tileSizeI, layout.tileSizeJ,
                          layout.leaves,    visible,          numVisible,
                          0,                0};
  m_pipeline->setSideWalk(walkSkirtsAhead ? &StripFrame::walkSkirts : nullptr, this);
  m_pipeline->start(reader, numGrids, m_sendTexCoords, m_sendNormals, m_sendColors, m_multiDraw,
                    walkers);
  m_walkingTiles = numGrids;
  return true;
}

bool StripFrame::drawWalkedFrame(const BandReader& reader)
{
  bool whole = true;
  // The arrays point into the pipeline's slots, and at the frame's own buffers only while a
  // tile that did not fit the slots is walked here, and after the frame.
  pointArraysAt(m_pipeline->vertices(), m_pipeline->normals(), m_pipeline->texCoords(),
                m_pipeline->colors());
  for (int v = 0; v < m_walkingTiles; ++v) {
    SubGrid rest = m_pipeline->tiles()[v];
    if (m_pipeline->drawNextTile(rest.jStart))
      continue;
    pointArraysAt(m_buffers.vertices(), m_buffers.normals(), m_buffers.texCoords(),
                  m_buffers.colors());
    whole = drawStrips(readerAtStep(reader, rest.jStep), rest) && whole;
    pointArraysAt(m_pipeline->vertices(), m_pipeline->normals(), m_pipeline->texCoords(),
                  m_pipeline->colors());
  }
  pointArraysAt(m_buffers.vertices(), m_buffers.normals(), m_buffers.texCoords(),
                m_buffers.colors());
  m_pipeline->waitSideWalk();
  m_pipeline->finish();
  m_walkingTiles = 0;
  return whole;
}

int StripFrame::drawWalkedSkirts()
{
  const int covered = m_skirtWalk.covered;
  m_skirtWalk.covered = 0;
  if (covered == 0)
    return 0;
  pointArraysAt(m_skirts.vertices(), m_skirts.normals(), m_skirts.texCoords(), m_skirts.colors());
  ZelvikGrid::drawStrips(m_multiDraw, m_skirts.firsts(), m_skirts.counts(), m_skirtWalk.numStrips);
  pointArraysAt(m_buffers.vertices(), m_buffers.normals(), m_buffers.texCoords(),
                m_buffers.colors());
  return covered;
}

void StripFrame::walkSkirts(void* frame)
{
  StripFrame& self = *static_cast<StripFrame*>(frame);
  SkirtWalk& walk = self.m_skirtWalk;
  const TileLayout layout{*walk.tiles,    walk.numTilesI, walk.numTilesJ,
                          walk.tileSizeI, walk.tileSizeJ, walk.leaves};
  BoundedOutput out(self.m_skirts.store(self.m_sendTexCoords, self.m_sendNormals,
                                        self.m_sendColors));
  int covered = 0;
  for (; covered < walk.numVisible; ++covered) {
    const OivHFTile& tile = *static_cast<const OivHFTile*>((*walk.tiles)[walk.visible[covered]]);
    const int64_t count = out.count;
    const GLsizei numStrips = out.numStrips;
    forEachSkirt(layout, tile, [&](const SkirtEdge& edge, float bottom) {
      walkSkirt(readerAtStep(walk.reader, edge.step), edge, bottom, out);
    });
    if (out.overflow) {
      out.count = count;
      out.numStrips = numStrips;
      break;
    }
  }
  walk.numStrips = out.numStrips;
  walk.covered = covered;
}

void StripFrame::pointArraysAt(const float* vertices, const float* normals,
                               const float* texCoords, const float* colors) const
{
  pointClientArrays(vertices, normals, texCoords, m_sendTexCoords, m_sendNormals,
                    m_sendColors ? colors : nullptr);
}

} // namespace ZelvikGrid
