/*
 * Sets up the models and the correction range that compress() and decompress() rely on. create()
 * sizes everything for a value width or range; init() then resets the models for each chunk
 * without rebuilding them.
 */
#include "io/laz/LazIntegerCodec.h"

#include <climits>

namespace ZelvikIO {

void LazIntegerCodec::create(uint32_t bits, uint32_t contexts, bool decoding, uint32_t bitsHigh,
                             uint32_t range)
{
  m_bitsHigh = bitsHigh;
  if (range) {
    m_corrBits = 0;
    m_corrRange = range;
    while (range) {
      range >>= 1;
      ++m_corrBits;
    }
    // A power of two needs one bit fewer: 256 shifts out in 9 steps but its values fit 8 bits,
    // while 1000 keeps 10.
    if (m_corrRange == (1u << (m_corrBits - 1)))
      --m_corrBits;
    m_corrMin = -int32_t(m_corrRange / 2);
    m_corrMax = int32_t(uint32_t(m_corrMin) + m_corrRange - 1);
  } else if (bits && bits < 32) {
    m_corrBits = bits;
    m_corrRange = 1u << bits;
    m_corrMin = -int32_t(m_corrRange / 2);
    m_corrMax = int32_t(uint32_t(m_corrMin) + m_corrRange - 1);
  } else {
    // Range 0 makes the wrap steps add nothing, as uint32_t arithmetic already wraps at 32 bits.
    m_corrBits = 32;
    m_corrRange = 0;
    m_corrMin = INT32_MIN;
    m_corrMax = INT32_MAX;
  }
  m_bits.clear();
  m_bits.resize(contexts);
  for (LazSymbolModel& model : m_bits)
    model.create(m_corrBits + 1, decoding);
  m_corrector.clear();
  m_corrector.resize(m_corrBits + 1);
  // Slot 0 stays unbuilt: k = 0 uses m_corrector0.
  for (uint32_t i = 1; i <= m_corrBits; ++i)
    m_corrector[i].create(i <= bitsHigh ? 1u << i : 1u << bitsHigh, decoding);
  m_corrector0.init();
  m_k = 0;
}

void LazIntegerCodec::init()
{
  for (LazSymbolModel& model : m_bits)
    model.init();
  m_corrector0.init();
  for (uint32_t i = 1; i <= m_corrBits; ++i)
    m_corrector[i].init();
  m_k = 0;
}

} // namespace ZelvikIO
