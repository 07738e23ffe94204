#ifndef ZELVIKNODES_STRIPFRAME_H
#define ZELVIKNODES_STRIPFRAME_H

// How the grid node draws its strips through vertex arrays: the strip buffers it owns, the
// pipeline that walks a frame's strips ahead on the library's threads (StripPipeline.h), and
// per render the context's glMultiDrawArrays and what the strips carry.

#include "gl/MultiDrawArrays.h"
#include "grid/StripBuffers.h"
#include "grid/StripPipeline.h"
#include "grid/SurfaceBands.h"
#include "grid/SurfaceOutputs.h"
#include "grid/SurfaceSkirts.h"

#include <memory>

namespace ZelvikGrid {

class StripFrame {
public:
  StripBuffers& buffers() { return m_buffers; }
  const StripBuffers& buffers() const { return m_buffers; }
  // Drops the buffers and the pipeline, which are sized for the tiles.
  void release();

  // At the start of a render: the context's glMultiDrawArrays (null for none).
  void setMultiDraw(ZelvikGL::MultiDrawArrays::Draw draw) { m_multiDraw = draw; }
  ZelvikGL::MultiDrawArrays::Draw multiDraw() const { return m_multiDraw; }
  // What the strips drawn from now on carry besides their vertices.
  void carry(bool sendTexCoords, bool sendNormals, bool sendColors = false)
  {
    m_sendTexCoords = sendTexCoords;
    m_sendNormals = sendNormals;
    m_sendColors = sendColors;
  }
  // The client arrays over the buffers for the lifetime of the scope, when `active`
  // (ClientArrays).
  ClientArrays holdArrays(bool active = true);
  // Strips gathered into the buffers, drawn a batch at a time.
  ArrayOutput output() const
  {
    return ArrayOutput(m_buffers.store(m_sendTexCoords, m_sendNormals, m_sendColors), m_multiDraw);
  }
  // Draws the strips of `grid` read with `reader` from the buffers, inside holdArrays();
  // false when a strip was longer than the buffers and was cut.
  bool drawStrips(const BandReader& reader, const SubGrid& grid);

  // Starts walking ahead the strips of the tiles at positions visible[0 .. numVisible) of
  // the layout's tiles, read with `reader`, on up to `walkers` threads, and with `skirts`
  // their skirts (SurfaceSkirts.h) beside them. False, and nothing started, with fewer than
  // two tiles, no walker or no room for the pipeline.
  bool startWalkAhead(const BandReader& reader, const TileLayout& layout, const int* visible,
                      int numVisible, bool skirts, int walkers);
  // Draws the started frame's tiles in order, walking here the bands of a tile that did not
  // fit the pipeline's buffers, and ends the frame; false when a strip was cut.
  bool drawWalkedFrame(const BandReader& reader);
  // Draws the skirts walked ahead with the last frame, inside holdArrays(), and returns how
  // many of its first visible tiles they are of: the skirts of the rest did not fit and are
  // the caller's to walk. Zero once drawn, and for a frame not walked ahead.
  int drawWalkedSkirts();

private:
  // What the side walk of a frame walked ahead reads, and the skirts it kept.
  struct SkirtWalk {
    BandReader reader;
    const SbPList* tiles;
    int numTilesI, numTilesJ, tileSizeI, tileSizeJ;
    const ZelvikSelect::TileLeaves* leaves;
    const int* visible;
    int numVisible;
    // Visible tiles whose skirts the batch holds, and its strips.
    int covered;
    GLsizei numStrips;
  };
  // The pipeline's side walk: the skirts of `frame`'s tiles in order into m_skirts, up to
  // the last tile whose skirts fit whole.
  static void walkSkirts(void* frame);

  // Points the client arrays of what the strips carry at these buffers.
  void pointArraysAt(const float* vertices, const float* normals, const float* texCoords,
                     const float* colors) const;

  StripBuffers m_buffers;
  std::unique_ptr<StripPipeline> m_pipeline;
  StripBuffers m_skirts;
  SkirtWalk m_skirtWalk = {};
  ZelvikGL::MultiDrawArrays::Draw m_multiDraw = nullptr;
  bool m_sendTexCoords = false;
  bool m_sendNormals = false;
  bool m_sendColors = false;
  // A ClientArrays scope holds the buffers' client arrays.
  bool m_arraysHeld = false;
  // Tiles of the frame walking ahead.
  int m_walkingTiles = 0;
  // The pipeline's size last refused, or 0.
  int m_refusedGrids = 0;
};

} // namespace ZelvikGrid

#endif
