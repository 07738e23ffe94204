/*
 * Codes the items of pointwise records: the 20-byte core point, colour, extra bytes and the
 * 29-byte wave packet. Each codec predicts a record from the previous one, so it needs the chunk's
 * raw first record before it decodes or encodes. The encoder writes symbols in exactly the order
 * the decoder reads them, and both update the same history; a change on one side needs its match
 * on the other. Colour and wave packets take the previous record from the caller, through
 * decodeAgainst() and encodeAgainst().
 */
#include "io/laz/LazItems10.h"

#include "io/laz/LazBytes.h"

#include <cmath>
#include <cstring>

namespace ZelvikIO {

// Indexed [n][r], with n and r the two 3-bit return fields of byte 14. An entry picks one of 16
// histories of x, y and intensity, so it must stay below 16.
const uint8_t kLazReturnMap[8][8] = {
  {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
  {12, 3, 4, 5, 8, 12, 12, 11},    {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
  {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};

// Same indexing; an entry picks one of the 8 last heights.
const uint8_t kLazReturnLevel[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6},
                                       {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
                                       {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
                                       {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// Keeps five sorted values and drops an extreme one rather than the oldest: the largest while
// `high` is set, else the smallest. `high` flips when the new value lands on the side being
// trimmed. From 1 2 3 4 5 with `high` set, adding 0 gives 0 1 2 3 4; adding 6 instead gives 1 2 3
// 4 6 and clears `high`.
void LazMedian5::add(int32_t v)
{
  int32_t* s = values;
  if (high) {
    if (v < s[2]) {
      s[4] = s[3];
      s[3] = s[2];
      if (v < s[0]) {
        s[2] = s[1];
        s[1] = s[0];
        s[0] = v;
      } else if (v < s[1]) {
        s[2] = s[1];
        s[1] = v;
      } else {
        s[2] = v;
      }
    } else {
      if (v < s[3]) {
        s[4] = s[3];
        s[3] = v;
      } else {
        s[4] = v;
      }
      high = false;
    }
  } else {
    if (s[2] < v) {
      s[0] = s[1];
      s[1] = s[2];
      if (s[4] < v) {
        s[2] = s[3];
        s[3] = s[4];
        s[4] = v;
      } else if (s[3] < v) {
        s[2] = s[3];
        s[3] = v;
      } else {
        s[2] = v;
      }
    } else {
      if (s[1] < v) {
        s[0] = s[1];
        s[1] = v;
      } else {
        s[0] = v;
      }
      high = true;
    }
  }
}

LazPoint10Codec::LazPoint10Codec(bool decoding)
  : m_decoding(decoding)
{
  m_changedValues.create(64, decoding);
  m_scanAngle[0].create(256, decoding);
  m_scanAngle[1].create(256, decoding);
  m_intensity.create(16, 4, decoding);
  m_pointSource.create(16, 1, decoding);
  m_dx.create(32, 2, decoding);
  // The context is an even bit count plus 1 when n == 1. For dy the count stops at 20, so 22
  // contexts cover 0 to 21; for z it stops at 18, so 20 do.
  m_dy.create(32, 22, decoding);
  m_z.create(32, 20, decoding);
}

void LazPoint10Codec::init(const unsigned char* item)
{
  // i / 2 covers the 8 heights twice. Intensities and heights start at 0, not at the first
  // record's values.
  for (int i = 0; i < 16; ++i) {
    m_lastXDiff[i].init();
    m_lastYDiff[i].init();
    m_lastIntensity[i] = 0;
    m_lastHeight[i / 2] = 0;
  }
  m_changedValues.init();
  m_scanAngle[0].init();
  m_scanAngle[1].init();
  m_intensity.init();
  m_pointSource.init();
  initLazyModels(m_bitByte, 256);
  initLazyModels(m_classification, 256);
  initLazyModels(m_userData, 256);
  m_dx.init();
  m_dy.init();
  m_z.init();
  std::memcpy(m_last, item, 20);
}

void LazPoint10Codec::decode(LazDecoder& dec, unsigned char* item)
{
  unsigned char* last = m_last;
  const uint32_t changed = dec.decodeSymbol(m_changedValues);
  unsigned r, n, m, l;
  if (changed) {
    // Byte 14 comes first because its return fields select the histories and contexts used for the
    // rest.
    if (changed & 32)
      last[14] = uint8_t(dec.decodeSymbol(lazySymbolModel(m_bitByte[last[14]], 256, m_decoding)));
    r = last[14] & 7;
    n = (last[14] >> 3) & 7;
    m = kLazReturnMap[n][r];
    l = kLazReturnLevel[n][r];
    if (changed & 16) {
      const uint16_t intensity =
        uint16_t(m_intensity.decompress(dec, m_lastIntensity[m], m < 3 ? m : 3));
      m_lastIntensity[m] = intensity;
      put16(last + 12, intensity);
    } else {
      // Once another field has changed, an unflagged intensity comes from this history, not from
      // the previous record.
      put16(last + 12, m_lastIntensity[m]);
    }
    if (changed & 8)
      last[15] =
        uint8_t(dec.decodeSymbol(lazySymbolModel(m_classification[last[15]], 256, m_decoding)));
    if (changed & 4) {
      const uint32_t value = dec.decodeSymbol(m_scanAngle[(last[14] >> 6) & 1]);
      // The symbol is a difference modulo 256: from 250, symbol 9 gives 3.
      last[16] = uint8_t(value + last[16]);
    }
    if (changed & 2)
      last[17] = uint8_t(dec.decodeSymbol(lazySymbolModel(m_userData[last[17]], 256, m_decoding)));
    if (changed & 1)
      put16(last + 18, uint16_t(m_pointSource.decompress(dec, get16(last + 18))));
  } else {
    r = last[14] & 7;
    n = (last[14] >> 3) & 7;
    m = kLazReturnMap[n][r];
    l = kLazReturnLevel[n][r];
  }
  const int32_t dx = m_dx.decompress(dec, m_lastXDiff[m].get(), n == 1);
  put32(last, uint32_t(get32(last)) + uint32_t(dx));
  m_lastXDiff[m].add(dx);
  uint32_t kBits = m_dx.k();
  // The size of dx hints at that of dy: k = 7 with n == 1 gives context 1 + 6 = 7, and a k of 20
  // or more gives 20 or 21.
  const int32_t dy =
    m_dy.decompress(dec, m_lastYDiff[m].get(), (n == 1) + (kBits < 20 ? kBits & ~1u : 20));
  put32(last + 4, uint32_t(get32(last + 4)) + uint32_t(dy));
  m_lastYDiff[m].add(dy);
  kBits = (m_dx.k() + m_dy.k()) / 2;
  // Height is predicted from the last one at the same level and coded as a value, not as a step
  // from the previous record; the context uses the mean bit count of dx and dy.
  const int32_t z =
    m_z.decompress(dec, m_lastHeight[l], (n == 1) + (kBits < 18 ? kBits & ~1u : 18));
  put32(last + 8, uint32_t(z));
  m_lastHeight[l] = z;
  std::memcpy(item, last, 20);
}

void LazPoint10Codec::encode(LazEncoder& enc, const unsigned char* item)
{
  unsigned char* last = m_last;
  const unsigned r = item[14] & 7;
  const unsigned n = (item[14] >> 3) & 7;
  const unsigned m = kLazReturnMap[n][r];
  const unsigned l = kLazReturnLevel[n][r];
  const uint16_t intensity = get16(item + 12);
  // Intensity is compared with its history, the other fields with the previous record, matching
  // how the decoder restores them.
  uint32_t changed = ((last[14] != item[14]) << 5) | ((m_lastIntensity[m] != intensity) << 4) |
                     ((last[15] != item[15]) << 3) | ((last[16] != item[16]) << 2) |
                     ((last[17] != item[17]) << 1) | (get16(last + 18) != get16(item + 18));
  // With nothing flagged a decoder keeps the last record's intensity, which after a chunk's
  // first record need not be the one predicted: flag it so that it is coded.
  if (changed == 0 && intensity != get16(last + 12))
    changed = 16;
  enc.encodeSymbol(m_changedValues, changed);
  if (changed & 32)
    enc.encodeSymbol(lazySymbolModel(m_bitByte[last[14]], 256, m_decoding), item[14]);
  if (changed & 16) {
    m_intensity.compress(enc, m_lastIntensity[m], intensity, m < 3 ? m : 3);
    m_lastIntensity[m] = intensity;
  }
  if (changed & 8)
    enc.encodeSymbol(lazySymbolModel(m_classification[last[15]], 256, m_decoding), item[15]);
  // item[14] is what the decoder holds in last[14] by this step, so both pick the same model.
  if (changed & 4)
    enc.encodeSymbol(m_scanAngle[(item[14] >> 6) & 1], uint8_t(item[16] - last[16]));
  if (changed & 2)
    enc.encodeSymbol(lazySymbolModel(m_userData[last[17]], 256, m_decoding), item[17]);
  if (changed & 1)
    m_pointSource.compress(enc, get16(last + 18), get16(item + 18));
  const int32_t dx = int32_t(uint32_t(get32(item)) - uint32_t(get32(last)));
  m_dx.compress(enc, m_lastXDiff[m].get(), dx, n == 1);
  m_lastXDiff[m].add(dx);
  uint32_t kBits = m_dx.k();
  const int32_t dy = int32_t(uint32_t(get32(item + 4)) - uint32_t(get32(last + 4)));
  m_dy.compress(enc, m_lastYDiff[m].get(), dy, (n == 1) + (kBits < 20 ? kBits & ~1u : 20));
  m_lastYDiff[m].add(dy);
  kBits = (m_dx.k() + m_dy.k()) / 2;
  const int32_t z = get32(item + 8);
  m_z.compress(enc, m_lastHeight[l], z, (n == 1) + (kBits < 18 ? kBits & ~1u : 18));
  m_lastHeight[l] = z;
  // Done last, as the comparisons and differences above need the old record.
  std::memcpy(last, item, 20);
}

LazRgb12Codec::LazRgb12Codec(bool decoding)
{
  // Seven flags: one for each byte of the three channels and one for channels that differ.
  m_byteUsed.create(128, decoding);
  for (LazSymbolModel& model : m_diff)
    model.create(256, decoding);
}

// Resets the models without touching m_last; decodeAgainst() and encodeAgainst() work on the bytes
// they are handed instead.
void LazRgb12Codec::initModels()
{
  m_byteUsed.init();
  for (LazSymbolModel& model : m_diff)
    model.init();
}

void LazRgb12Codec::init(const unsigned char* item)
{
  initModels();
  std::memcpy(m_last, item, 6);
}

namespace {

// Keeps a prediction inside a byte: 250 moved by 10 predicts 255, where a wrap would predict 4.
inline int clampByte(int n)
{
  return n <= 0 ? 0 : (n >= 255 ? 255 : n);
}

} // namespace

void LazRgb12Codec::decodeAgainst(LazDecoder& dec, unsigned char* item, unsigned char* lastBytes)
{
  const uint16_t last[3] = {get16(lastBytes), get16(lastBytes + 2), get16(lastBytes + 4)};
  const uint32_t sym = dec.decodeSymbol(m_byteUsed);
  uint32_t c[3];
  if (sym & 1)
    c[0] = (dec.decodeSymbol(m_diff[0]) + (last[0] & 255)) & 255;
  else
    c[0] = last[0] & 0xFF;
  if (sym & 2)
    c[0] |= ((dec.decodeSymbol(m_diff[1]) + (last[0] >> 8)) & 255) << 8;
  else
    c[0] |= last[0] & 0xFF00;
  if (sym & 64) {
    // The first channel's change predicts the second's, and the mean of both predicts the third's.
    // Low bytes 100, 50, 200 with a new first of 110 predict 60 for the second; if that turns out
    // to be 64, the third is predicted as 200 + (10 + 14) / 2 = 212.
    int diff = int(c[0] & 0xFF) - int(last[0] & 0xFF);
    if (sym & 4)
      c[1] = (dec.decodeSymbol(m_diff[2]) + clampByte(diff + (last[1] & 255))) & 255;
    else
      c[1] = last[1] & 0xFF;
    if (sym & 16) {
      diff = (diff + (int(c[1] & 0xFF) - int(last[1] & 0xFF))) / 2;
      c[2] = (dec.decodeSymbol(m_diff[4]) + clampByte(diff + (last[2] & 255))) & 255;
    } else {
      c[2] = last[2] & 0xFF;
    }
    diff = int(c[0] >> 8) - int(last[0] >> 8);
    if (sym & 8)
      c[1] |= ((dec.decodeSymbol(m_diff[3]) + clampByte(diff + (last[1] >> 8))) & 255) << 8;
    else
      c[1] |= last[1] & 0xFF00;
    if (sym & 32) {
      diff = (diff + (int(c[1] >> 8) - int(last[1] >> 8))) / 2;
      c[2] |= ((dec.decodeSymbol(m_diff[5]) + clampByte(diff + (last[2] >> 8))) & 255) << 8;
    } else {
      c[2] |= last[2] & 0xFF00;
    }
  } else {
    // Grey: the first channel stands for all three, whatever flags 4 to 32 say.
    c[1] = c[2] = c[0];
  }
  for (int i = 0; i < 3; ++i)
    put16(item + 2 * i, uint16_t(c[i]));
  std::memcpy(lastBytes, item, 6);
}

uint32_t LazRgb12Codec::encodeAgainst(LazEncoder& enc, const unsigned char* item,
                                      unsigned char* lastBytes)
{
  const uint16_t last[3] = {get16(lastBytes), get16(lastBytes + 2), get16(lastBytes + 4)};
  const int c0 = get16(item), c1 = get16(item + 2), c2 = get16(item + 4);
  uint32_t sym = ((last[0] & 0x00FF) != (c0 & 0x00FF)) << 0;
  sym |= ((last[0] & 0xFF00) != (c0 & 0xFF00)) << 1;
  sym |= ((last[1] & 0x00FF) != (c1 & 0x00FF)) << 2;
  sym |= ((last[1] & 0xFF00) != (c1 & 0xFF00)) << 3;
  sym |= ((last[2] & 0x00FF) != (c2 & 0x00FF)) << 4;
  sym |= ((last[2] & 0xFF00) != (c2 & 0xFF00)) << 5;
  sym |= (c0 != c1 || c0 != c2) << 6;
  enc.encodeSymbol(m_byteUsed, sym);
  // An unflagged byte of the first channel leaves its difference at 0, the value the decoder
  // computes for equal bytes.
  int diffL = 0, diffH = 0;
  if (sym & 1) {
    diffL = (c0 & 255) - (last[0] & 255);
    enc.encodeSymbol(m_diff[0], uint8_t(diffL));
  }
  if (sym & 2) {
    diffH = (c0 >> 8) - (last[0] >> 8);
    enc.encodeSymbol(m_diff[1], uint8_t(diffH));
  }
  if (sym & 64) {
    if (sym & 4)
      enc.encodeSymbol(m_diff[2], uint8_t((c1 & 255) - clampByte(diffL + (last[1] & 255))));
    // The third channel's low byte goes before the second's high byte, in the decoder's order. The
    // halving truncates toward zero on both sides.
    if (sym & 16) {
      diffL = (diffL + (c1 & 255) - (last[1] & 255)) / 2;
      enc.encodeSymbol(m_diff[4], uint8_t((c2 & 255) - clampByte(diffL + (last[2] & 255))));
    }
    if (sym & 8)
      enc.encodeSymbol(m_diff[3], uint8_t((c1 >> 8) - clampByte(diffH + (last[1] >> 8))));
    if (sym & 32) {
      diffH = (diffH + (c1 >> 8) - (last[1] >> 8)) / 2;
      enc.encodeSymbol(m_diff[5], uint8_t((c2 >> 8) - clampByte(diffH + (last[2] >> 8))));
    }
  }
  std::memcpy(lastBytes, item, 6);
  // An unchanged colour returns 0 if it is grey and 64 if its channels differ.
  return sym;
}

LazBytes10Codec::LazBytes10Codec(bool decoding, unsigned count)
  : m_last(count)
  , m_byte(count)
{
  for (LazSymbolModel& model : m_byte)
    model.create(256, decoding);
}

void LazBytes10Codec::init(const unsigned char* item)
{
  for (LazSymbolModel& model : m_byte)
    model.init();
  std::memcpy(m_last.data(), item, m_last.size());
}

void LazBytes10Codec::decode(LazDecoder& dec, unsigned char* item)
{
  const std::size_t count = m_last.size();
  unsigned char* last = m_last.data();
  for (std::size_t i = 0; i < count; ++i) {
    // Each byte position has its own model for its difference modulo 256: going from 250 to 4 is
    // symbol 10.
    last[i] = uint8_t(last[i] + dec.decodeSymbol(m_byte[i]));
    item[i] = last[i];
  }
}

void LazBytes10Codec::encode(LazEncoder& enc, const unsigned char* item)
{
  const std::size_t count = m_last.size();
  unsigned char* last = m_last.data();
  for (std::size_t i = 0; i < count; ++i) {
    enc.encodeSymbol(m_byte[i], uint8_t(item[i] - last[i]));
    last[i] = item[i];
  }
}

LazWave13Codec::LazWave13Codec(bool decoding)
{
  m_packetIndex.create(256, decoding);
  // One model for each possible previous offset symbol.
  for (LazSymbolModel& model : m_offsetDiff)
    model.create(4, decoding);
  m_offset.create(32, 1, decoding);
  m_packetSize.create(32, 1, decoding);
  m_returnPoint.create(32, 1, decoding);
  m_xyz.create(32, 3, decoding);
}

void LazWave13Codec::init(const unsigned char* item)
{
  initModels();
  std::memcpy(m_last, item, 29);
}

void LazWave13Codec::initModels()
{
  m_lastDiff32 = 0;
  m_lastOffsetSym = 0;
  m_packetIndex.init();
  for (LazSymbolModel& model : m_offsetDiff)
    model.init();
  m_offset.init();
  m_packetSize.init();
  m_returnPoint.init();
  m_xyz.init();
}

void LazWave13Codec::decodeAgainst(LazDecoder& dec, unsigned char* item, unsigned char* last)
{
  last[0] = uint8_t(dec.decodeSymbol(m_packetIndex));
  const uint64_t lastOffset = get64(last + 1);
  // Read before the size is overwritten below, and unsigned so that a large size is not taken as
  // negative.
  const uint32_t lastSize = getU32(last + 9);
  // 0 repeats the offset, 1 follows directly after the previous packet, 2 adds a 32-bit difference
  // and 3 gives all 64 bits. After offset 1000 and size 256, 1256 is symbol 1 and 1500 is symbol 2
  // with difference 500.
  m_lastOffsetSym = dec.decodeSymbol(m_offsetDiff[m_lastOffsetSym]);
  uint64_t offset;
  if (m_lastOffsetSym == 0) {
    offset = lastOffset;
  } else if (m_lastOffsetSym == 1) {
    offset = lastOffset + lastSize;
  } else if (m_lastOffsetSym == 2) {
    // Predicted from the last difference sent this way; the other symbols leave it alone.
    m_lastDiff32 = m_offset.decompress(dec, m_lastDiff32);
    offset = lastOffset + uint64_t(int64_t(m_lastDiff32));
  } else {
    offset = dec.readInt64();
  }
  put64(last + 1, offset);
  put32(last + 9, uint32_t(m_packetSize.decompress(dec, int32_t(lastSize))));
  put32(last + 13, uint32_t(m_returnPoint.decompress(dec, get32(last + 13))));
  for (uint32_t i = 0; i < 3; ++i)
    put32(last + 17 + 4 * i, uint32_t(m_xyz.decompress(dec, get32(last + 17 + 4 * i), i)));
  std::memcpy(item, last, 29);
}

void LazWave13Codec::encodeAgainst(LazEncoder& enc, const unsigned char* item, unsigned char* last)
{
  enc.encodeSymbol(m_packetIndex, item[0]);
  const int64_t diff = int64_t(get64(item + 1) - get64(last + 1));
  // The first form that fits wins: a repeated offset is 0 even when the last size is 0.
  uint32_t sym = 3;
  if (diff == 0)
    sym = 0;
  else if (diff == int64_t(getU32(last + 9)))
    sym = 1;
  else if (fitsInt32(diff))
    sym = 2;
  enc.encodeSymbol(m_offsetDiff[m_lastOffsetSym], sym);
  m_lastOffsetSym = sym;
  if (sym == 2) {
    m_offset.compress(enc, m_lastDiff32, int32_t(diff));
    m_lastDiff32 = int32_t(diff);
  } else if (sym == 3) {
    enc.writeInt64(get64(item + 1));
  }
  m_packetSize.compress(enc, get32(last + 9), get32(item + 9));
  m_returnPoint.compress(enc, get32(last + 13), get32(item + 13));
  // Three 32-bit fields coded as integers, each under its own context.
  for (uint32_t i = 0; i < 3; ++i)
    m_xyz.compress(enc, get32(last + 17 + 4 * i), get32(item + 17 + 4 * i), i);
  std::memcpy(last, item, 29);
}

} // namespace ZelvikIO
