/*
 * Codes time stamps against four sequence slots, each with its last time, a reference difference
 * and a count of extreme multiples. A symbol states how the new time relates to the current
 * sequence: a multiple of the reference difference, a switch to another sequence, or a full value
 * that starts a new one. Encoder and decoder must change this state in the same steps, since the
 * models and predictions depend on it. init() must come before the first coded record.
 */
#include "io/laz/LazGpsTimeCodec.h"

#include "io/laz/LazBytes.h"

namespace ZelvikIO {

namespace {

// Symbols of m_multi: 0 to 500 are the multiple itself, 501 to 510 are -1 to -10 (500 minus the
// symbol), and 511 is "unchanged" in version 2. Then come the full value and three sequence
// switches: 512 and 513 to 515 there, 511 and 512 to 514 for point14.
const int32_t kMulti = 500;
const int32_t kMultiMinus = -10;
const uint32_t kMultiUnchanged = kMulti - kMultiMinus + 1;
const uint32_t kMultiTotal = kMulti - kMultiMinus + 6;

// Wraps in 32 bits instead of overflowing: 500 × 10000000 gives 705032704. Both directions get the
// same prediction, so a wrapped one costs bits but not correctness.
inline int32_t times(int32_t a, int32_t b)
{
  return int32_t(uint32_t(a) * uint32_t(b));
}

} // namespace

LazGpsTimeCodec::LazGpsTimeCodec(bool decoding, bool point14)
  : m_zeroOffset(point14 ? 0 : 1)
  , m_codeFull(kMultiUnchanged + m_zeroOffset)
{
  m_multi.create(kMultiTotal - 1 + m_zeroOffset, decoding);
  m_zeroDiff.create(5 + m_zeroOffset, decoding);
  m_time.create(32, 9, decoding);
}

void LazGpsTimeCodec::init(const unsigned char* item)
{
  m_last = m_next = 0;
  for (int i = 0; i < 4; ++i) {
    m_lastDiff[i] = 0;
    m_extremeCounter[i] = 0;
    m_lastTime[i] = 0;
  }
  m_multi.init();
  m_zeroDiff.init();
  m_time.init();
  m_lastTime[0] = int64_t(get64(item));
}

bool LazGpsTimeCodec::decode(LazDecoder& dec, unsigned char* item)
{
  // One switch may precede the value, so two rounds are enough.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool again = false;
    decodeOnce(dec, again);
    if (!again) {
      put64(item, uint64_t(m_lastTime[m_last]));
      return true;
    }
  }
  return false;
}

void LazGpsTimeCodec::decodeOnce(LazDecoder& dec, bool& again)
{
  const unsigned last = m_last;
  bool full = false;
  if (m_lastDiff[last] == 0) {
    const uint32_t multi = dec.decodeSymbol(m_zeroDiff);
    const uint32_t o = m_zeroOffset;
    if (multi == o) {
      m_lastDiff[last] = m_time.decompress(dec, 0, 0);
      m_lastTime[last] = int64_t(uint64_t(m_lastTime[last]) + uint64_t(int64_t(m_lastDiff[last])));
      m_extremeCounter[last] = 0;
    } else if (multi == o + 1) {
      full = true;
    } else if (multi > o + 1) {
      // Symbols past the full one step 1 to 3 places round the ring: in version 2, symbol 5 from
      // sequence 2 gives (2 + 5 - 1 - 1) & 3 = 1.
      m_last = (last + multi - o - 1) & 3;
      again = true;
    }
  } else {
    const uint32_t multi = dec.decodeSymbol(m_multi);
    if (multi == 1) {
      const int32_t diff = m_time.decompress(dec, m_lastDiff[last], 1);
      m_lastTime[last] = int64_t(uint64_t(m_lastTime[last]) + uint64_t(int64_t(diff)));
      m_extremeCounter[last] = 0;
    } else if (multi < kMultiUnchanged) {
      const int32_t diff = decodeMultiple(dec, int32_t(multi));
      m_lastTime[last] = int64_t(uint64_t(m_lastTime[last]) + uint64_t(int64_t(diff)));
    } else if (multi == m_codeFull) {
      full = true;
    } else if (multi > m_codeFull) {
      m_last = (last + multi - m_codeFull) & 3;
      again = true;
    }
  }
  if (full) {
    // Slots are taken in turn, so a new sequence overwrites the one started longest ago. The high
    // word is predicted from the sequence being left, and the low word follows as raw bits.
    m_next = (m_next + 1) & 3;
    const uint32_t high =
      uint32_t(m_time.decompress(dec, int32_t(uint64_t(m_lastTime[last]) >> 32), 8));
    m_lastTime[m_next] = int64_t((uint64_t(high) << 32) | dec.readInt());
    m_last = m_next;
    m_lastDiff[m_last] = 0;
    m_extremeCounter[m_last] = 0;
  }
}

int32_t LazGpsTimeCodec::decodeMultiple(LazDecoder& dec, int32_t multi)
{
  const unsigned last = m_last;
  int32_t diff;
  bool extreme = false;
  if (multi == 0) {
    diff = m_time.decompress(dec, 0, 7);
    extreme = true;
  } else if (multi < kMulti) {
    diff = m_time.decompress(dec, times(multi, m_lastDiff[last]), multi < 10 ? 2 : 3);
  } else if (multi == kMulti) {
    diff = m_time.decompress(dec, times(kMulti, m_lastDiff[last]), 4);
    extreme = true;
  } else {
    // Symbol 503 becomes -3 and 510 becomes -10, the lowest.
    multi = kMulti - multi;
    if (multi > kMultiMinus) {
      diff = m_time.decompress(dec, times(multi, m_lastDiff[last]), 5);
    } else {
      diff = m_time.decompress(dec, times(kMultiMinus, m_lastDiff[last]), 6);
      extreme = true;
    }
  }
  // Ordinary multiples leave the reference difference alone, and the fourth extreme one replaces
  // it. In between, a multiple of 1 clears the count, but other ordinary multiples do not.
  if (extreme && ++m_extremeCounter[last] > 3) {
    m_lastDiff[last] = diff;
    m_extremeCounter[last] = 0;
  }
  return diff;
}

void LazGpsTimeCodec::encode(LazEncoder& enc, const unsigned char* item)
{
  const int64_t time = int64_t(get64(item));
  // A true result means that only a switch was written; the second call tests the same difference
  // that made the switch possible, so it finishes.
  if (encodeOnce(enc, time))
    encodeOnce(enc, time);
}

bool LazGpsTimeCodec::encodeOnce(LazEncoder& enc, int64_t time)
{
  const unsigned last = m_last;
  const bool zero = m_lastDiff[last] == 0;
  // The point14 variant is asked only for times that changed, but a sequence it switched to
  // may hold the very time: that is coded as a difference of 0, having no symbol of its own.
  if (m_zeroOffset && time == m_lastTime[last]) {
    if (zero)
      enc.encodeSymbol(m_zeroDiff, 0);
    else
      enc.encodeSymbol(m_multi, kMultiUnchanged);
    return false;
  }
  const int64_t diff = int64_t(uint64_t(time) - uint64_t(m_lastTime[last]));
  if (fitsInt32(diff)) {
    if (zero) {
      enc.encodeSymbol(m_zeroDiff, m_zeroOffset);
      m_time.compress(enc, 0, int32_t(diff), 0);
      m_lastDiff[last] = int32_t(diff);
      m_extremeCounter[last] = 0;
    } else {
      encodeMultiple(enc, int32_t(diff));
    }
    m_lastTime[last] = time;
    return false;
  }
  for (unsigned i = 1; i < 4; ++i) {
    if (fitsInt32(int64_t(uint64_t(time) - uint64_t(m_lastTime[(last + i) & 3])))) {
      if (zero)
        enc.encodeSymbol(m_zeroDiff, i + m_zeroOffset + 1);
      else
        enc.encodeSymbol(m_multi, m_codeFull + i);
      m_last = (last + i) & 3;
      return true;
    }
  }
  if (zero)
    enc.encodeSymbol(m_zeroDiff, m_zeroOffset + 1);
  else
    enc.encodeSymbol(m_multi, m_codeFull);
  encodeFull(enc, time);
  return false;
}

void LazGpsTimeCodec::encodeFull(LazEncoder& enc, int64_t time)
{
  m_time.compress(enc, int32_t(uint64_t(m_lastTime[m_last]) >> 32), int32_t(uint64_t(time) >> 32),
                  8);
  enc.writeInt(uint32_t(uint64_t(time)));
  m_next = (m_next + 1) & 3;
  m_last = m_next;
  m_lastDiff[m_last] = 0;
  m_extremeCounter[m_last] = 0;
  m_lastTime[m_last] = time;
}

void LazGpsTimeCodec::encodeMultiple(LazEncoder& enc, int32_t diff)
{
  const unsigned last = m_last;
  const int32_t lastDiff = m_lastDiff[last];
  // The ratio needs no precision, since the multiple is sent as a symbol and the correction makes
  // up the rest. With a reference of 1000, 2950 gives 2.95, rounded to 3, and is coded as -50 from
  // 3000. The caller ensures that lastDiff is not 0.
  float multiF = float(diff) / float(lastDiff);
  // Clamped before the conversion to int, which is undefined for a float out of range.
  if (multiF > float(kMulti + 1))
    multiF = float(kMulti + 1);
  else if (multiF < float(kMultiMinus - 1))
    multiF = float(kMultiMinus - 1);
  const int32_t multi = multiF >= 0 ? int32_t(multiF + 0.5) : int32_t(multiF - 0.5);
  bool extreme = false;
  if (multi == 1) {
    enc.encodeSymbol(m_multi, 1);
    m_time.compress(enc, lastDiff, diff, 1);
    m_extremeCounter[last] = 0;
  } else if (multi > 0 && multi < kMulti) {
    enc.encodeSymbol(m_multi, uint32_t(multi));
    m_time.compress(enc, times(multi, lastDiff), diff, multi < 10 ? 2 : 3);
  } else if (multi >= kMulti) {
    enc.encodeSymbol(m_multi, kMulti);
    m_time.compress(enc, times(kMulti, lastDiff), diff, 4);
    extreme = true;
  } else if (multi < 0 && multi > kMultiMinus) {
    enc.encodeSymbol(m_multi, uint32_t(kMulti - multi));
    m_time.compress(enc, times(multi, lastDiff), diff, 5);
  } else if (multi < 0) {
    enc.encodeSymbol(m_multi, uint32_t(kMulti - kMultiMinus));
    m_time.compress(enc, times(kMultiMinus, lastDiff), diff, 6);
    extreme = true;
  } else {
    enc.encodeSymbol(m_multi, 0);
    m_time.compress(enc, 0, diff, 7);
    extreme = true;
  }
  if (extreme && ++m_extremeCounter[last] > 3) {
    m_lastDiff[last] = diff;
    m_extremeCounter[last] = 0;
  }
}

} // namespace ZelvikIO
