#ifndef ZELVIKNODES_LAZCHUNKCODEC_H
#define ZELVIKNODES_LAZCHUNKCODEC_H

// Codes one LAZ chunk: its first record raw, then the rest arithmetic-coded, item by item
// per record (pointwise chunks of point formats 0 to 5) or layer by layer (layered chunks
// of formats 6 to 10). One object per thread, reused from chunk to chunk, so that its
// models are made once.

#include "io/laz/LazZipVlr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZelvikIO {

// What a layered chunk decodes; positions (with the returns and the scanner channel) always.
enum LazLayer : unsigned {
  LAZ_LAYER_POSITIONS = 0,
  LAZ_LAYER_CLASSIFICATION = 1u << 0,
  LAZ_LAYER_FLAGS = 1u << 1,
  LAZ_LAYER_INTENSITY = 1u << 2,
  LAZ_LAYER_SCAN_ANGLE = 1u << 3,
  LAZ_LAYER_USER_DATA = 1u << 4,
  LAZ_LAYER_POINT_SOURCE = 1u << 5,
  LAZ_LAYER_GPS_TIME = 1u << 6,
  LAZ_LAYER_RGB = 1u << 7,
  LAZ_LAYER_NIR = 1u << 8,
  LAZ_LAYER_WAVEPACKET = 1u << 9,
  LAZ_LAYER_EXTRA_BYTES = 1u << 10,
  LAZ_LAYER_ALL = 0xFFFFFFFFu
};

class LazPointwiseCodec;
class LazLayeredCodec;

class LazChunkCodec {
public:
  // For a record that checkLazZipVlr accepted.
  LazChunkCodec(const LazZipVlr& vlr, bool decoding);
  ~LazChunkCodec();
  LazChunkCodec(const LazChunkCodec&) = delete;
  LazChunkCodec& operator=(const LazChunkCodec&) = delete;

  // Decodes the `count` records of the chunk at [data, data + size) into `dst`; `layers`
  // (LazLayer bits) picks what a layered chunk decodes. False with `cause` when the bytes
  // are not a chunk of `count` such records.
  bool decode(const unsigned char* data, std::size_t size, uint32_t count, unsigned char* dst,
              unsigned layers, std::string& cause);
  // Appends the chunk of the `count` (at least 1) records at `records`.
  void encode(const unsigned char* records, uint32_t count, std::vector<unsigned char>& out);

private:
  std::unique_ptr<LazPointwiseCodec> m_pointwise;
  std::unique_ptr<LazLayeredCodec> m_layered;
};

} // namespace ZelvikIO

#endif
