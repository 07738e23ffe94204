#ifndef ZELVIKNODES_LAZITEMSV1_H
#define ZELVIKNODES_LAZITEMSV1_H

// The item codecs of LASzip's first releases (item version 1): the point10 core, GPS time,
// RGB and extra bytes, found in LAZ files of 2011 and in old archives. A codec object codes
// one direction, chosen when it is made; the first record of a chunk is given to init().

#include "io/laz/LazArithmetic.h"
#include "io/laz/LazIntegerCodec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ZelvikIO {

class LazPoint10V1Codec {
public:
  explicit LazPoint10V1Codec(bool decoding);
  void init(const unsigned char* item);
  void decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  void medians(int32_t& x, int32_t& y) const;

  bool m_decoding;
  unsigned char m_last[20];
  int32_t m_lastXDiff[3];
  int32_t m_lastYDiff[3];
  unsigned m_lastIncr = 0;
  LazSymbolModel m_changedValues;
  std::unique_ptr<LazSymbolModel> m_bitByte[256];
  std::unique_ptr<LazSymbolModel> m_classification[256];
  std::unique_ptr<LazSymbolModel> m_userData[256];
  LazIntegerCodec m_dx, m_dy, m_z, m_intensity, m_scanAngle, m_pointSource;
};

class LazGpsTimeV1Codec {
public:
  explicit LazGpsTimeV1Codec(bool decoding);
  void init(const unsigned char* item);
  void decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  int64_t m_lastTime = 0;
  int32_t m_lastDiff = 0;
  int32_t m_extremeCounter = 0;
  LazSymbolModel m_multi;
  LazSymbolModel m_zeroDiff;
  LazIntegerCodec m_time;
};

class LazRgb12V1Codec {
public:
  explicit LazRgb12V1Codec(bool decoding);
  void init(const unsigned char* item);
  void decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  unsigned char m_last[6];
  LazSymbolModel m_byteUsed;
  LazIntegerCodec m_rgb;
};

class LazBytesV1Codec {
public:
  LazBytesV1Codec(bool decoding, unsigned count);
  void init(const unsigned char* item);
  void decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  std::vector<unsigned char> m_last;
  LazIntegerCodec m_bytes;
};

} // namespace ZelvikIO

#endif
