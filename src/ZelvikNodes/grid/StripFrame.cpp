#include "grid/StripFrame.h"

#include "gl/ColorMaterialScope.h"
#include "grid/TileExtent.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <new>

namespace ZelvikGrid {

void StripFrame::release()
{
  m_buffers.release();
  m_pipeline.reset();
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

bool StripFrame::startWalkAhead(const BandReader& reader, const SbPList& tiles,
                                const int* visible, int numVisible, int tileSizeI,
                                int tileSizeJ, int walkers)
{
  if (numVisible < 2 || walkers < 1)
    return false;
  // Made at the first frame that walks ahead, for the tiles' size.
  if (m_pipeline == nullptr) {
    m_pipeline.reset(new (std::nothrow) StripPipeline);
    if (m_pipeline != nullptr)
      m_pipeline->reserve(tileSizeI + 2, tileSizeJ + 1, tiles.getLength());
  }
  if (m_pipeline == nullptr || !m_pipeline->reserved())
    return false;
  SubGrid* grids = m_pipeline->tiles();
  for (int v = 0; v < numVisible; ++v)
    grids[v] = drawnGrid(*static_cast<const OivHFTile*>(tiles[visible[v]]));
  m_pipeline->start(reader, numVisible, m_sendTexCoords, m_sendNormals, m_sendColors, m_multiDraw,
                    walkers);
  m_walkingTiles = numVisible;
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
    BandReader tileReader = reader;
    tileReader.normalStep = rest.jStep;
    tileReader.values.step = rest.jStep;
    whole = drawStrips(tileReader, rest) && whole;
    pointArraysAt(m_pipeline->vertices(), m_pipeline->normals(), m_pipeline->texCoords(),
                  m_pipeline->colors());
  }
  pointArraysAt(m_buffers.vertices(), m_buffers.normals(), m_buffers.texCoords(),
                m_buffers.colors());
  m_pipeline->finish();
  m_walkingTiles = 0;
  return whole;
}

void StripFrame::pointArraysAt(const float* vertices, const float* normals,
                               const float* texCoords, const float* colors) const
{
  pointClientArrays(vertices, normals, texCoords, m_sendTexCoords, m_sendNormals,
                    m_sendColors ? colors : nullptr);
}

} // namespace ZelvikGrid
