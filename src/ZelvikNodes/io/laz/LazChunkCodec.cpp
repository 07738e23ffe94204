/*
 * Passes each chunk to one of two codecs. The constructor makes the layered or the pointwise one
 * from the compressor field, and the pointer that is set then steers every call.
 */
#include "io/laz/LazChunkCodec.h"

#include "io/laz/LazLayeredCodec.h"
#include "io/laz/LazPointwiseCodec.h"

namespace ZelvikIO {

LazChunkCodec::LazChunkCodec(const LazZipVlr& vlr, bool decoding)
{
  if (vlr.compressor == kLazCompressorLayered)
    m_layered.reset(new LazLayeredCodec(vlr.items, decoding));
  else
    m_pointwise.reset(new LazPointwiseCodec(vlr.items, decoding));
}

// Defined here because unique_ptr can delete the codecs only where their classes are complete.
LazChunkCodec::~LazChunkCodec() = default;

bool LazChunkCodec::decode(const unsigned char* data, std::size_t size, uint32_t count,
                           unsigned char* dst, unsigned layers, std::string& cause)
{
  if (m_layered)
    return m_layered->decode(data, size, count, dst, layers, cause);
  // Pointwise chunks decode whole, so `layers` has no effect on them.
  return m_pointwise->decode(data, size, count, dst, cause);
}

void LazChunkCodec::encode(const unsigned char* records, uint32_t count,
                           std::vector<unsigned char>& out)
{
  if (m_layered)
    m_layered->encode(records, count, out);
  else
    m_pointwise->encode(records, count, out);
}

} // namespace ZelvikIO
