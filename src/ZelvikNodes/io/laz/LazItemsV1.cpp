/*
 * Codes each item of a record relative to the one before it, through an arithmetic coder passed in
 * by the caller. Every codec keeps the last item, which init() takes from a chunk's raw first
 * record while it resets the models, so init() has to precede the first decode() or encode() of a
 * chunk. The two directions must then take the same steps in the same order, as models and stored
 * state adapt with each value. Predictions and contexts may therefore use only values the decoder
 * already has at that point.
 */
#include "io/laz/LazItemsV1.h"

#include "io/laz/LazBytes.h"

#include <cstring>

namespace ZelvikIO {

namespace {

// The middle of three values in at most three comparisons: for {5, 1, 3} both tests on d[0] fail,
// 1 < 3 holds and d[2] = 3 is returned. One outlier among the last three differences thus does not
// spoil the prediction.
inline int32_t median3(const int32_t* d)
{
  if (d[0] < d[1])
    return d[1] < d[2] ? d[1] : (d[0] < d[2] ? d[2] : d[0]);
  return d[0] < d[2] ? d[0] : (d[1] < d[2] ? d[2] : d[1]);
}

// Multiplies modulo 2^32 through unsigned, because a multiplier of up to 509 can take the product
// out of int32_t's range, where signed overflow is undefined. Both directions wrap alike and so
// predict the same value.
inline int32_t times(int32_t a, int32_t b)
{
  return int32_t(uint32_t(a) * uint32_t(b));
}

// Alphabet size of m_multi: symbols 0 to 509 are multipliers of the last time difference, 510
// announces a raw 64-bit time and 511 an unchanged time.
const uint32_t kMultiMax = 512;

} // namespace

LazPoint10V1Codec::LazPoint10V1Codec(bool decoding)
  : m_decoding(decoding)
{
  m_dx.create(32, 1, decoding);
  // dy and z get 20 contexts, which is why decode() and encode() cap the context they derive from
  // k() at 19.
  m_dy.create(32, 20, decoding);
  m_z.create(32, 20, decoding);
  m_intensity.create(16, 1, decoding);
  m_scanAngle.create(8, 2, decoding);
  m_pointSource.create(16, 1, decoding);
  m_changedValues.create(64, decoding);
}

void LazPoint10V1Codec::init(const unsigned char* item)
{
  // With a history of zeros, a single nonzero difference cannot move the median yet.
  for (int i = 0; i < 3; ++i)
    m_lastXDiff[i] = m_lastYDiff[i] = 0;
  m_lastIncr = 0;
  m_dx.init();
  m_dy.init();
  m_z.init();
  m_intensity.init();
  m_scanAngle.init();
  m_pointSource.init();
  m_changedValues.init();
  initLazyModels(m_bitByte, 256);
  initLazyModels(m_classification, 256);
  initLazyModels(m_userData, 256);
  std::memcpy(m_last, item, 20);
}

void LazPoint10V1Codec::decode(LazDecoder& dec, unsigned char* item)
{
  unsigned char* last = m_last;
  const int32_t dx = m_dx.decompress(dec, median3(m_lastXDiff));
  // Added through unsigned so that coordinates wrap modulo 2^32, the inverse of the subtraction in
  // encode().
  put32(last, uint32_t(get32(last)) + uint32_t(dx));
  uint32_t kBits = m_dx.k();
  const int32_t dy = m_dy.decompress(dec, median3(m_lastYDiff), kBits < 19 ? kBits : 19);
  put32(last + 4, uint32_t(get32(last + 4)) + uint32_t(dy));
  // The mean of both k values picks the context of z and, by whether it is below 3, that of the
  // scan angle: 7 and 4 give 11 / 2 = 5, so z uses context 5 and the scan angle context 0.
  kBits = (kBits + m_dy.k()) / 2;
  put32(last + 8, uint32_t(m_z.decompress(dec, get32(last + 8), kBits < 19 ? kBits : 19)));
  // One bit for each remaining field, from 32 for the intensity down to 1 for the point source. A
  // field whose bit is clear keeps its value in last and takes nothing from the stream.
  const uint32_t changed = dec.decodeSymbol(m_changedValues);
  if (changed & 32)
    put16(last + 12, uint16_t(m_intensity.decompress(dec, get16(last + 12))));
  if (changed & 16)
    last[14] = uint8_t(dec.decodeSymbol(lazySymbolModel(m_bitByte[last[14]], 256, m_decoding)));
  if (changed & 8)
    last[15] =
      uint8_t(dec.decodeSymbol(lazySymbolModel(m_classification[last[15]], 256, m_decoding)));
  if (changed & 4)
    last[16] = uint8_t(m_scanAngle.decompress(dec, last[16], kBits < 3));
  if (changed & 2)
    last[17] = uint8_t(dec.decodeSymbol(lazySymbolModel(m_userData[last[17]], 256, m_decoding)));
  if (changed & 1)
    put16(last + 18, uint16_t(m_pointSource.decompress(dec, get16(last + 18))));
  m_lastXDiff[m_lastIncr] = dx;
  m_lastYDiff[m_lastIncr] = dy;
  m_lastIncr = (m_lastIncr + 1) % 3;
  std::memcpy(item, last, 20);
}

void LazPoint10V1Codec::encode(LazEncoder& enc, const unsigned char* item)
{
  unsigned char* last = m_last;
  const int32_t dx = int32_t(uint32_t(get32(item)) - uint32_t(get32(last)));
  const int32_t dy = int32_t(uint32_t(get32(item + 4)) - uint32_t(get32(last + 4)));
  m_dx.compress(enc, median3(m_lastXDiff), dx);
  uint32_t kBits = m_dx.k();
  m_dy.compress(enc, median3(m_lastYDiff), dy, kBits < 19 ? kBits : 19);
  kBits = (kBits + m_dy.k()) / 2;
  m_z.compress(enc, get32(last + 8), get32(item + 8), kBits < 19 ? kBits : 19);
  // The bits must match the tests in decode(): if only intensity and user data differ, the symbol
  // is 32 + 2 = 34.
  const uint32_t changed = ((get16(last + 12) != get16(item + 12)) << 5) |
                           ((last[14] != item[14]) << 4) | ((last[15] != item[15]) << 3) |
                           ((last[16] != item[16]) << 2) | ((last[17] != item[17]) << 1) |
                           (get16(last + 18) != get16(item + 18));
  enc.encodeSymbol(m_changedValues, changed);
  if (changed & 32)
    m_intensity.compress(enc, get16(last + 12), get16(item + 12));
  if (changed & 16)
    enc.encodeSymbol(lazySymbolModel(m_bitByte[last[14]], 256, m_decoding), item[14]);
  if (changed & 8)
    enc.encodeSymbol(lazySymbolModel(m_classification[last[15]], 256, m_decoding), item[15]);
  if (changed & 4)
    m_scanAngle.compress(enc, last[16], item[16], kBits < 3);
  if (changed & 2)
    enc.encodeSymbol(lazySymbolModel(m_userData[last[17]], 256, m_decoding), item[17]);
  if (changed & 1)
    m_pointSource.compress(enc, get16(last + 18), get16(item + 18));
  m_lastXDiff[m_lastIncr] = dx;
  m_lastYDiff[m_lastIncr] = dy;
  m_lastIncr = (m_lastIncr + 1) % 3;
  std::memcpy(last, item, 20);
}

LazGpsTimeV1Codec::LazGpsTimeV1Codec(bool decoding)
{
  m_multi.create(kMultiMax, decoding);
  m_zeroDiff.create(3, decoding);
  m_time.create(32, 6, decoding);
}

void LazGpsTimeV1Codec::init(const unsigned char* item)
{
  m_lastDiff = 0;
  m_extremeCounter = 0;
  m_multi.init();
  m_zeroDiff.init();
  m_time.init();
  m_lastTime = int64_t(get64(item));
}

void LazGpsTimeV1Codec::decode(LazDecoder& dec, unsigned char* item)
{
  // With a last difference of 0 there is nothing to multiply, so a three-symbol model serves
  // instead: 0 for the same time, 1 for a 32-bit difference, 2 for a raw time.
  if (m_lastDiff == 0) {
    const uint32_t multi = dec.decodeSymbol(m_zeroDiff);
    if (multi == 1) {
      m_lastDiff = m_time.decompress(dec, 0, 0);
      m_lastTime = int64_t(uint64_t(m_lastTime) + uint64_t(int64_t(m_lastDiff)));
    } else if (multi == 2) {
      m_lastTime = int64_t(dec.readInt64());
    }
  } else {
    const uint32_t multi = dec.decodeSymbol(m_multi);
    if (multi < kMultiMax - 2) {
      int32_t diff;
      if (multi == 1) {
        diff = m_time.decompress(dec, m_lastDiff, 1);
        m_lastDiff = diff;
        m_extremeCounter = 0;
      } else if (multi == 0) {
        diff = m_time.decompress(dec, m_lastDiff / 4, 2);
        // Multipliers 0 and 509 are the ends of the range. They replace m_lastDiff only on the
        // fourth occurrence since the counter was last reset, so that a single gap does not change
        // the step later times are predicted from.
        if (++m_extremeCounter > 3) {
          m_lastDiff = diff;
          m_extremeCounter = 0;
        }
      } else {
        diff = m_time.decompress(dec, times(int32_t(multi), m_lastDiff),
                                 multi < 10 ? 3 : (multi < 50 ? 4 : 5));
        if (multi == kMultiMax - 3 && ++m_extremeCounter > 3) {
          m_lastDiff = diff;
          m_extremeCounter = 0;
        }
      }
      m_lastTime = int64_t(uint64_t(m_lastTime) + uint64_t(int64_t(diff)));
    } else if (multi < kMultiMax - 1) {
      m_lastTime = int64_t(dec.readInt64());
    }
  }
  put64(item, uint64_t(m_lastTime));
}

void LazGpsTimeV1Codec::encode(LazEncoder& enc, const unsigned char* item)
{
  const int64_t time = int64_t(get64(item));
  const int64_t diff64 = int64_t(uint64_t(time) - uint64_t(m_lastTime));
  if (m_lastDiff == 0) {
    if (time == m_lastTime) {
      enc.encodeSymbol(m_zeroDiff, 0);
    } else if (fitsInt32(diff64)) {
      enc.encodeSymbol(m_zeroDiff, 1);
      m_time.compress(enc, 0, int32_t(diff64), 0);
      m_lastDiff = int32_t(diff64);
    } else {
      enc.encodeSymbol(m_zeroDiff, 2);
      enc.writeInt64(uint64_t(time));
    }
    m_lastTime = time;
    return;
  }
  if (time == m_lastTime) {
    enc.encodeSymbol(m_multi, kMultiMax - 1);
  } else if (fitsInt32(diff64)) {
    const int32_t diff = int32_t(diff64);
    // Adding a half rounds the ratio: a difference of 240 after one of 100 gives 2.4 + 0.5 = 2.9,
    // hence multiplier 2, and m_time corrects the prediction 200 to 240.
    float multiF = float(diff) / float(m_lastDiff) + 0.5f;
    // Clamped while still a float, since converting one outside int32_t's range is undefined. A
    // negative ratio ends up as multiplier 0.
    multiF = multiF > float(kMultiMax) ? float(kMultiMax) : (multiF < 0.0f ? 0.0f : multiF);
    int32_t multi = int32_t(multiF);
    multi = multi >= int32_t(kMultiMax - 3) ? int32_t(kMultiMax - 3) : (multi <= 0 ? 0 : multi);
    enc.encodeSymbol(m_multi, uint32_t(multi));
    if (multi == 1) {
      m_time.compress(enc, m_lastDiff, diff, 1);
      m_lastDiff = diff;
      m_extremeCounter = 0;
    } else if (multi == 0) {
      m_time.compress(enc, m_lastDiff / 4, diff, 2);
      if (++m_extremeCounter > 3) {
        m_lastDiff = diff;
        m_extremeCounter = 0;
      }
    } else {
      m_time.compress(enc, times(multi, m_lastDiff), diff, multi < 10 ? 3 : (multi < 50 ? 4 : 5));
      if (multi == int32_t(kMultiMax - 3) && ++m_extremeCounter > 3) {
        m_lastDiff = diff;
        m_extremeCounter = 0;
      }
    }
  } else {
    // A jump too large for 32 bits leaves m_lastDiff alone, so the old step still predicts the
    // times after it.
    enc.encodeSymbol(m_multi, kMultiMax - 2);
    enc.writeInt64(uint64_t(time));
  }
  m_lastTime = time;
}

LazRgb12V1Codec::LazRgb12V1Codec(bool decoding)
{
  m_byteUsed.create(64, decoding);
  m_rgb.create(8, 6, decoding);
}

void LazRgb12V1Codec::init(const unsigned char* item)
{
  m_byteUsed.init();
  m_rgb.init();
  std::memcpy(m_last, item, 6);
}

void LazRgb12V1Codec::decode(LazDecoder& dec, unsigned char* item)
{
  const uint32_t sym = dec.decodeSymbol(m_byteUsed);
  for (uint32_t b = 0; b < 6; ++b)
    if (sym & (1u << b))
      m_last[b] = uint8_t(m_rgb.decompress(dec, m_last[b], b));
  std::memcpy(item, m_last, 6);
}

void LazRgb12V1Codec::encode(LazEncoder& enc, const unsigned char* item)
{
  uint32_t sym = 0;
  // Bit b stands for byte b, so a change in bytes 0 and 2 alone gives 1 + 4 = 5. Each byte then
  // has its own context b.
  for (uint32_t b = 0; b < 6; ++b)
    sym |= uint32_t(m_last[b] != item[b]) << b;
  enc.encodeSymbol(m_byteUsed, sym);
  for (uint32_t b = 0; b < 6; ++b)
    if (sym & (1u << b))
      m_rgb.compress(enc, m_last[b], item[b], b);
  std::memcpy(m_last, item, 6);
}

LazBytesV1Codec::LazBytesV1Codec(bool decoding, unsigned count)
  : m_last(count)
{
  m_bytes.create(8, count, decoding);
}

void LazBytesV1Codec::init(const unsigned char* item)
{
  m_bytes.init();
  std::memcpy(m_last.data(), item, m_last.size());
}

void LazBytesV1Codec::decode(LazDecoder& dec, unsigned char* item)
{
  // There is no mask of changed bytes here: each byte is coded in its own context, even when it
  // repeats the last one.
  for (uint32_t i = 0; i < m_last.size(); ++i)
    m_last[i] = uint8_t(m_bytes.decompress(dec, m_last[i], i));
  std::memcpy(item, m_last.data(), m_last.size());
}

void LazBytesV1Codec::encode(LazEncoder& enc, const unsigned char* item)
{
  for (uint32_t i = 0; i < m_last.size(); ++i)
    m_bytes.compress(enc, m_last[i], item[i], i);
  std::memcpy(m_last.data(), item, m_last.size());
}

} // namespace ZelvikIO
