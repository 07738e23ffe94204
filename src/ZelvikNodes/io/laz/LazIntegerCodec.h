#ifndef ZELVIKNODES_LAZINTEGERCODEC_H
#define ZELVIKNODES_LAZINTEGERCODEC_H

// LAZ's integer compressor: codes an integer as its difference from a prediction, first the
// number k of significant bits of the difference under one of several contexts, then the
// difference's low bits under a model for that k (the bits above the eighth as raw bits).
// The same object codes one direction only, as its symbol models are built for it.

#include "io/laz/LazArithmetic.h"

#include <cstdint>
#include <vector>

namespace ZelvikIO {

class LazIntegerCodec {
public:
  // A codec of `bits`-bit values (32: any int32) under `contexts` contexts; `range`, when
  // not 0, gives values in [0, range) instead of `bits`.
  void create(uint32_t bits, uint32_t contexts, bool decoding, uint32_t bitsHigh = 8,
              uint32_t range = 0);
  // Back to the state at the start of a chunk.
  void init();

  int32_t decompress(LazDecoder& dec, int32_t pred, uint32_t context = 0)
  {
    const uint32_t real = uint32_t(pred) + uint32_t(readCorrector(dec, m_bits[context]));
    if (int32_t(real) < 0)
      return int32_t(real + m_corrRange);
    if (real >= m_corrRange)
      return int32_t(real - m_corrRange);
    return int32_t(real);
  }

  void compress(LazEncoder& enc, int32_t pred, int32_t real, uint32_t context = 0)
  {
    int32_t corr = int32_t(uint32_t(real) - uint32_t(pred));
    if (corr < m_corrMin)
      corr = int32_t(uint32_t(corr) + m_corrRange);
    else if (corr > m_corrMax)
      corr = int32_t(uint32_t(corr) - m_corrRange);
    writeCorrector(enc, corr, m_bits[context]);
  }

  // Significant bits of the last difference coded, which the point codecs use as context.
  uint32_t k() const { return m_k; }

private:
  int32_t readCorrector(LazDecoder& dec, LazSymbolModel& bitsModel)
  {
    m_k = dec.decodeSymbol(bitsModel);
    if (m_k == 0)
      return int32_t(dec.decodeBit(m_corrector0));
    if (m_k >= 32)
      return m_corrMin;
    uint32_t c;
    if (m_k <= m_bitsHigh) {
      c = dec.decodeSymbol(m_corrector[m_k]);
    } else {
      const uint32_t k1 = m_k - m_bitsHigh;
      c = dec.decodeSymbol(m_corrector[m_k]);
      c = (c << k1) | dec.readBits(k1);
    }
    if (c >= (1u << (m_k - 1)))
      return int32_t(c + 1);
    return int32_t(c - ((1u << m_k) - 1));
  }

  void writeCorrector(LazEncoder& enc, int32_t c, LazSymbolModel& bitsModel)
  {
    uint32_t c1 = c <= 0 ? 0u - uint32_t(c) : uint32_t(c) - 1;
    m_k = 0;
    while (c1) {
      c1 >>= 1;
      ++m_k;
    }
    enc.encodeSymbol(bitsModel, m_k);
    if (m_k == 0) {
      enc.encodeBit(m_corrector0, uint32_t(c));
      return;
    }
    if (m_k >= 32)
      return;
    uint32_t u = c < 0 ? uint32_t(c) + ((1u << m_k) - 1) : uint32_t(c) - 1;
    if (m_k <= m_bitsHigh) {
      enc.encodeSymbol(m_corrector[m_k], u);
    } else {
      const uint32_t k1 = m_k - m_bitsHigh;
      const uint32_t low = u & ((1u << k1) - 1);
      enc.encodeSymbol(m_corrector[m_k], u >> k1);
      enc.writeBits(k1, low);
    }
  }

  uint32_t m_corrBits = 0;
  uint32_t m_corrRange = 0;
  int32_t m_corrMin = 0;
  int32_t m_corrMax = 0;
  uint32_t m_bitsHigh = 8;
  uint32_t m_k = 0;
  std::vector<LazSymbolModel> m_bits;
  LazBitModel m_corrector0;
  std::vector<LazSymbolModel> m_corrector;
};

} // namespace ZelvikIO

#endif
