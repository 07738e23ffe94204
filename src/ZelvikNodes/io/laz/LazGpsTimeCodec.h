#ifndef ZELVIKNODES_LAZGPSTIMECODEC_H
#define ZELVIKNODES_LAZGPSTIMECODEC_H

// The GPS time item of LAZ (version 2, and the point14 layer of version 3). The first
// record of a chunk is stored raw and given to init().

#include "io/laz/LazArithmetic.h"
#include "io/laz/LazIntegerCodec.h"

#include <cstdint>

namespace ZelvikIO {

// GPS time as doubles read as 64-bit integers, coded as multiples of the last difference
// in up to four interleaved sequences (several returns or channels time-stamped apart).
// The point14 variant is only asked for times that changed and so has no "unchanged"
// symbol, which shifts the others by one.
class LazGpsTimeCodec {
public:
  LazGpsTimeCodec(bool decoding, bool point14 = false);
  void init(const unsigned char* item);
  // False on a sequence switch that names another switch, which no encoder writes.
  bool decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  void decodeOnce(LazDecoder& dec, bool& again);
  bool encodeOnce(LazEncoder& enc, int64_t time);
  void encodeMultiple(LazEncoder& enc, int32_t diff);
  void encodeFull(LazEncoder& enc, int64_t time);
  int32_t decodeMultiple(LazDecoder& dec, int32_t multi);

  uint32_t m_zeroOffset;
  uint32_t m_codeFull;
  unsigned m_last = 0;
  unsigned m_next = 0;
  int64_t m_lastTime[4];
  int32_t m_lastDiff[4];
  int32_t m_extremeCounter[4];
  LazSymbolModel m_multi;
  LazSymbolModel m_zeroDiff;
  LazIntegerCodec m_time;
};

} // namespace ZelvikIO

#endif
