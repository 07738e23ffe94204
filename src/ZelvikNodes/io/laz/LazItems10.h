#ifndef ZELVIKNODES_LAZITEMS10_H
#define ZELVIKNODES_LAZITEMS10_H

// The item codecs of the pointwise LAZ streams of point formats 0 to 5: the point10 core
// (version 2), RGB (version 2), extra bytes (version 2) and wave packets (version 1); GPS
// time is in LazGpsTimeCodec. Each codes one item of a record against the previous record's; the
// first record of a chunk is stored raw and given to init(). A codec object codes one
// direction, chosen when it is made, and is reused from chunk to chunk.

#include "io/laz/LazArithmetic.h"
#include "io/laz/LazGpsTimeCodec.h"
#include "io/laz/LazIntegerCodec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ZelvikIO {

// The median of the last five values added, kept without sorting them each time.
struct LazMedian5 {
  int32_t values[5] = {0, 0, 0, 0, 0};
  bool high = true;

  void init() { *this = LazMedian5(); }
  int32_t get() const { return values[2]; }
  void add(int32_t v);
};

// Context tables of the return number r and number of returns n (each 0 to 7).
extern const uint8_t kLazReturnMap[8][8];
extern const uint8_t kLazReturnLevel[8][8];

class LazPoint10Codec {
public:
  explicit LazPoint10Codec(bool decoding);
  void init(const unsigned char* item);
  void decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  bool m_decoding;
  unsigned char m_last[20];
  uint16_t m_lastIntensity[16];
  LazMedian5 m_lastXDiff[16];
  LazMedian5 m_lastYDiff[16];
  int32_t m_lastHeight[8];
  LazSymbolModel m_changedValues;
  LazSymbolModel m_scanAngle[2];
  std::unique_ptr<LazSymbolModel> m_bitByte[256];
  std::unique_ptr<LazSymbolModel> m_classification[256];
  std::unique_ptr<LazSymbolModel> m_userData[256];
  LazIntegerCodec m_intensity;
  LazIntegerCodec m_pointSource;
  LazIntegerCodec m_dx;
  LazIntegerCodec m_dy;
  LazIntegerCodec m_z;
};

// RGB; the *Against calls code against a last item kept elsewhere (the layered items keep
// one per scanner channel) and update it, encodeAgainst answering which bytes changed.
class LazRgb12Codec {
public:
  explicit LazRgb12Codec(bool decoding);
  void init(const unsigned char* item);
  void initModels();
  void decode(LazDecoder& dec, unsigned char* item) { decodeAgainst(dec, item, m_last); }
  void encode(LazEncoder& enc, const unsigned char* item) { encodeAgainst(enc, item, m_last); }
  void decodeAgainst(LazDecoder& dec, unsigned char* item, unsigned char* last);
  uint32_t encodeAgainst(LazEncoder& enc, const unsigned char* item, unsigned char* last);

private:
  unsigned char m_last[6];
  LazSymbolModel m_byteUsed;
  LazSymbolModel m_diff[6];
};

class LazBytes10Codec {
public:
  LazBytes10Codec(bool decoding, unsigned count);
  void init(const unsigned char* item);
  void decode(LazDecoder& dec, unsigned char* item);
  void encode(LazEncoder& enc, const unsigned char* item);

private:
  std::vector<unsigned char> m_last;
  std::vector<LazSymbolModel> m_byte;
};

class LazWave13Codec {
public:
  explicit LazWave13Codec(bool decoding);
  void init(const unsigned char* item);
  void initModels();
  void decode(LazDecoder& dec, unsigned char* item) { decodeAgainst(dec, item, m_last); }
  void encode(LazEncoder& enc, const unsigned char* item) { encodeAgainst(enc, item, m_last); }
  void decodeAgainst(LazDecoder& dec, unsigned char* item, unsigned char* last);
  void encodeAgainst(LazEncoder& enc, const unsigned char* item, unsigned char* last);

private:
  unsigned char m_last[29];
  int32_t m_lastDiff32 = 0;
  uint32_t m_lastOffsetSym = 0;
  LazSymbolModel m_packetIndex;
  LazSymbolModel m_offsetDiff[4];
  LazIntegerCodec m_offset;
  LazIntegerCodec m_packetSize;
  LazIntegerCodec m_returnPoint;
  LazIntegerCodec m_xyz;
};

} // namespace ZelvikIO

#endif
