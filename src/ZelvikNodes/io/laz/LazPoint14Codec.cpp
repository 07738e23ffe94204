/*
 * Codes each record as its difference from the last one on the same scanner channel. decode reads
 * a symbol of change bits, switches to another channel's context if told to, then rebuilds the
 * return numbers and x/y; these choose the contexts for z and the attributes. encode takes the
 * same steps in the same order, because both sides must leave the models, medians and last values
 * alike for the next record. initDecode or initEncode has to come first in a chunk, as it sets the
 * starting point and the pointers the later calls use.
 */
#include "io/laz/LazPoint14Codec.h"

#include "io/laz/LazBytes.h"

#include <cstring>

namespace ZelvikIO {

namespace {

// Context of the x/y differences by return number r and number of returns n (0 to 15).
const uint8_t kReturnMap6[16][16] = {{0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
                                     {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                                     {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
                                     {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                     {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                     {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                     {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                     {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
                                     {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
                                     {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
                                     {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
                                     {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
                                     {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
                                     {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
                                     {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
                                     {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// Context of z: how far the return is from the last, at most 7.
inline unsigned returnLevel(unsigned n, unsigned r)
{
  const unsigned d = n > r ? n - r : r - n;
  return d < 7 ? d : 7;
}

// Clears the lowest bit of k to make room for the n == 1 flag that callers add. For dy, a k of 7
// gives 6, or 7 with the flag; from 20 up it gives 20 or 21, the last of dy's 22 contexts.
inline uint32_t kContext(uint32_t k, uint32_t limit)
{
  return k < limit ? k & ~1u : limit;
}

} // namespace

void LazPoint14::read(const unsigned char* rec)
{
  x = get32(rec);
  y = get32(rec + 4);
  z = get32(rec + 8);
  intensity = get16(rec + 12);
  returnNumber = rec[14] & 15;
  numReturns = rec[14] >> 4;
  classFlags = rec[15] & 15;
  channel = (rec[15] >> 4) & 3;
  scanDirection = (rec[15] >> 6) & 1;
  edge = rec[15] >> 7;
  classification = rec[16];
  userData = rec[17];
  scanAngle = int16_t(get16(rec + 18));
  pointSource = get16(rec + 20);
  gpsTime = get64(rec + 22);
}

void LazPoint14::write(unsigned char* rec) const
{
  put32(rec, uint32_t(x));
  put32(rec + 4, uint32_t(y));
  put32(rec + 8, uint32_t(z));
  put16(rec + 12, intensity);
  rec[14] = uint8_t(returnNumber | (numReturns << 4));
  rec[15] = uint8_t(classFlags | (channel << 4) | (scanDirection << 6) | (edge << 7));
  rec[16] = classification;
  rec[17] = userData;
  put16(rec + 18, uint16_t(scanAngle));
  put16(rec + 20, pointSource);
  put64(rec + 22, gpsTime);
}

// The array sizes follow from the context numbers computed in decode and encode, so the two must
// change together: 12 medians for map values 0 to 5 with the GPS bit, 8 last z for levels 0 to 7,
// 8 last intensities for cpr 0 to 3 with the GPS bit.
struct LazPoint14Codec::Context {
  explicit Context(bool forDecoding)
    : decoding(forDecoding)
    , gps(forDecoding, true)
  {
    for (LazSymbolModel& model : changedValues)
      model.create(128, decoding);
    // A switch leads to one of the three other channels. The 13 symbols of the next model stand
    // for return number steps of 2 to 14, as 0, +1 and -1 (15 modulo 16) are already told by the
    // change bits.
    scannerChannel.create(3, decoding);
    returnNumberGpsSame.create(13, decoding);
    dx.create(32, 2, decoding);
    dy.create(32, 22, decoding);
    z.create(32, 20, decoding);
    intensity.create(16, 4, decoding);
    scanAngle.create(16, 2, decoding);
    pointSource.create(16, 1, decoding);
  }

  LazSymbolModel& lazy(std::unique_ptr<LazSymbolModel>* models, unsigned index, uint32_t symbols)
  {
    return lazySymbolModel(models[index], symbols, decoding);
  }

  // Resets the models and fills the z and intensity predictions from one point. On a channel
  // switch that point belongs to the channel being left, so last.channel holds the old number
  // until the caller replaces it.
  void init(const LazPoint14& from)
  {
    for (LazSymbolModel& model : changedValues)
      model.init();
    scannerChannel.init();
    returnNumberGpsSame.init();
    initLazyModels(numberOfReturns, 16);
    initLazyModels(returnNumber, 16);
    initLazyModels(classification, 64);
    initLazyModels(flags, 64);
    initLazyModels(userData, 64);
    dx.init();
    dy.init();
    z.init();
    intensity.init();
    scanAngle.init();
    pointSource.init();
    for (int i = 0; i < 12; ++i) {
      lastX[i].init();
      lastY[i].init();
    }
    for (int i = 0; i < 8; ++i) {
      lastZ[i] = from.z;
      lastIntensity[i] = from.intensity;
    }
    unsigned char time[8];
    put64(time, from.gpsTime);
    gps.init(time);
    last = from;
    last.gpsChanged = false;
    unused = false;
  }

  bool decoding;
  bool unused = true;
  LazPoint14 last;
  LazSymbolModel changedValues[8];
  LazSymbolModel scannerChannel;
  LazSymbolModel returnNumberGpsSame;
  std::unique_ptr<LazSymbolModel> numberOfReturns[16];
  std::unique_ptr<LazSymbolModel> returnNumber[16];
  std::unique_ptr<LazSymbolModel> classification[64];
  std::unique_ptr<LazSymbolModel> flags[64];
  std::unique_ptr<LazSymbolModel> userData[64];
  LazIntegerCodec dx, dy, z, intensity, scanAngle, pointSource;
  LazMedian5 lastX[12];
  LazMedian5 lastY[12];
  int32_t lastZ[8];
  uint16_t lastIntensity[8];
  LazGpsTimeCodec gps;
};

LazPoint14Codec::LazPoint14Codec(bool decoding)
  : m_decoding(decoding)
{
}

LazPoint14Codec::~LazPoint14Codec() = default;

LazPoint14Codec::Context& LazPoint14Codec::context(unsigned channel, const LazPoint14& from)
{
  if (!m_contexts[channel])
    m_contexts[channel].reset(new Context(m_decoding));
  m_contexts[channel]->init(from);
  return *m_contexts[channel];
}

void LazPoint14Codec::initDecode(const unsigned char* item, LazDecoder* decoders,
                                 const bool* active)
{
  m_dec = decoders;
  m_active = active;
  LazPoint14 first;
  first.read(item);
  // Contexts outlive a chunk. Marking them unused makes the first switch to a channel reset its
  // models instead of going on with those of the previous chunk.
  for (std::unique_ptr<Context>& c : m_contexts)
    if (c)
      c->unused = true;
  m_current = first.channel;
  m_itemContext = m_current;
  context(m_current, first);
}

void LazPoint14Codec::initEncode(const unsigned char* item, LazEncoder* encoders, bool* changed)
{
  m_enc = encoders;
  m_changed = changed;
  for (int k = 0; k < LAYERS; ++k)
    changed[k] = false;
  initDecode(item, nullptr, nullptr);
}

// On entry last still holds the previous n and r; they are copied first because they pick the
// models. With r at 2, both low bits set and the GPS time unchanged, symbol 1 gives 2 + 1 + 2 = 5.
void LazPoint14Codec::decodeReturns(Context& c, uint32_t changed, LazPoint14& last)
{
  LazDecoder& dec = m_dec[XY];
  const unsigned lastN = last.numReturns;
  const unsigned lastR = last.returnNumber;
  if (changed & (1 << 2))
    last.numReturns = uint8_t(dec.decodeSymbol(c.lazy(c.numberOfReturns, lastN, 16)));
  switch (changed & 3) {
  case 0:
    break;
  case 1:
    last.returnNumber = uint8_t((lastR + 1) % 16);
    break;
  case 2:
    last.returnNumber = uint8_t((lastR + 15) % 16);
    break;
  default:
    if (changed & (1 << 4))
      last.returnNumber = uint8_t(dec.decodeSymbol(c.lazy(c.returnNumber, lastR, 16)));
    else
      last.returnNumber = uint8_t((lastR + dec.decodeSymbol(c.returnNumberGpsSame) + 2) % 16);
    break;
  }
}

bool LazPoint14Codec::decode(unsigned char* item)
{
  Context* c = m_contexts[m_current].get();
  LazDecoder& dec = m_dec[XY];
  {
    const LazPoint14& l = c->last;
    // Describes the previous record, on the channel in use before any switch: return 1 of 1 with a
    // new GPS time gives 1 + 2 + 4 = 7.
    const unsigned lpr = (l.returnNumber == 1 ? 1 : 0) + (l.returnNumber >= l.numReturns ? 2 : 0) +
                         (l.gpsChanged ? 4 : 0);
    const uint32_t changed = dec.decodeSymbol(c->changedValues[lpr]);
    m_itemContext = 0;
    if (changed & (1 << 6)) {
      // Symbols 0 to 2 count onward from the current channel: from channel 3, symbol 1 leads to (3
      // + 1 + 1) % 4 = 1.
      const unsigned channel = (m_current + dec.decodeSymbol(c->scannerChannel) + 1) % 4;
      // A channel not yet met in this chunk begins from the last point of the channel being left;
      // a known one goes on from its own.
      if (!m_contexts[channel] || m_contexts[channel]->unused)
        context(channel, c->last);
      m_current = m_itemContext = channel;
      c = m_contexts[channel].get();
      c->last.channel = uint8_t(channel);
    }
    LazPoint14& last = c->last;
    decodeReturns(*c, changed, last);
    const unsigned n = last.numReturns, r = last.returnNumber;
    const unsigned m = kReturnMap6[n][r];
    // The bits are the other way round from lpr: 2 marks return 1 and 1 marks the last return, so
    // return 1 of 1 gives 3.
    const unsigned cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
    const bool gpsChange = (changed & (1 << 4)) != 0;
    const unsigned xyContext = (m << 1) | (gpsChange ? 1 : 0);
    // The prediction is the median kept for this context. dx comes before dy and z because its k()
    // helps to choose their contexts. The sums are unsigned so that an overflow wraps instead of
    // being undefined.
    const int32_t dx = c->dx.decompress(dec, c->lastX[xyContext].get(), n == 1);
    last.x = int32_t(uint32_t(last.x) + uint32_t(dx));
    c->lastX[xyContext].add(dx);
    const int32_t dy =
      c->dy.decompress(dec, c->lastY[xyContext].get(), (n == 1) + kContext(c->dx.k(), 20));
    last.y = int32_t(uint32_t(last.y) + uint32_t(dy));
    c->lastY[xyContext].add(dy);
    // z is predicted from the last z at the same distance between n and r, not from the previous
    // record. If the layer is skipped, last.z stays at the value of the chunk's first record.
    if (m_active[Z]) {
      const unsigned l8 = returnLevel(n, r);
      last.z = c->z.decompress(m_dec[Z], c->lastZ[l8],
                               (n == 1) + kContext((c->dx.k() + c->dy.k()) / 2, 18));
      c->lastZ[l8] = last.z;
    }
    const bool ok = decodeAttributes(*c, changed, cpr, last);
    last.write(item);
    last.gpsChanged = gpsChange;
    return ok;
  }
}

// Each layer has its own stream, and its contexts come from the XY results and that layer's own
// earlier values, so leaving one out does not disturb the others.
bool LazPoint14Codec::decodeAttributes(Context& c, uint32_t changed, unsigned cpr, LazPoint14& last)
{
  const bool gpsChange = (changed & (1 << 4)) != 0;
  if (m_active[CLASSIFICATION]) {
    // Five bits of the last class and one for cpr 3 give 64 contexts: class 2 followed by return 1
    // of 1 gives 5.
    const unsigned ccc = ((last.classification & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
    last.classification =
      uint8_t(m_dec[CLASSIFICATION].decodeSymbol(c.lazy(c.classification, ccc, 256)));
  }
  if (m_active[FLAGS]) {
    const unsigned lastFlags = (last.edge << 5) | (last.scanDirection << 4) | last.classFlags;
    const uint32_t flags = m_dec[FLAGS].decodeSymbol(c.lazy(c.flags, lastFlags, 64));
    last.edge = (flags >> 5) & 1;
    last.scanDirection = (flags >> 4) & 1;
    last.classFlags = flags & 15;
  }
  if (m_active[INTENSITY]) {
    // The prediction is the last intensity seen with the same cpr and GPS bit: cpr 3 with a new
    // time uses slot 7.
    const unsigned slot = (cpr << 1) | (gpsChange ? 1 : 0);
    last.intensity = uint16_t(c.intensity.decompress(m_dec[INTENSITY], c.lastIntensity[slot], cpr));
    c.lastIntensity[slot] = last.intensity;
  }
  // The change bit comes from the XY stream. Without it nothing was coded here, and reading a
  // symbol anyway would put this layer out of step.
  if (m_active[SCAN_ANGLE] && (changed & (1 << 3)))
    last.scanAngle = int16_t(c.scanAngle.decompress(m_dec[SCAN_ANGLE], last.scanAngle, gpsChange));
  if (m_active[USER_DATA])
    last.userData =
      uint8_t(m_dec[USER_DATA].decodeSymbol(c.lazy(c.userData, last.userData / 4u, 256)));
  if (m_active[POINT_SOURCE] && (changed & (1 << 5)))
    last.pointSource = uint16_t(c.pointSource.decompress(m_dec[POINT_SOURCE], last.pointSource));
  if (m_active[GPS_TIME] && gpsChange) {
    unsigned char time[8];
    if (!c.gps.decode(m_dec[GPS_TIME], time))
      return false;
    last.gpsTime = get64(time);
  }
  return true;
}

void LazPoint14Codec::encode(const unsigned char* item)
{
  LazPoint14 p;
  p.read(item);
  Context* c = m_contexts[m_current].get();
  const LazPoint14& l = c->last;
  const unsigned lpr = (l.returnNumber == 1 ? 1 : 0) + (l.returnNumber >= l.numReturns ? 2 : 0) +
                       (l.gpsChanged ? 4 : 0);
  const unsigned channel = p.channel;
  // The record to compare with must be the one the decoder will hold after the switch: the target
  // channel's last point if this chunk has used that channel, otherwise the current one, from
  // which the new context is then filled.
  const LazPoint14* last = &c->last;
  if (channel != m_current && m_contexts[channel] && !m_contexts[channel]->unused)
    last = &m_contexts[channel]->last;
  const bool gpsChange = p.gpsTime != last->gpsTime;
  uint32_t changed = (uint32_t(channel != m_current) << 6) |
                     (uint32_t(p.pointSource != last->pointSource) << 5) |
                     (uint32_t(gpsChange) << 4) | (uint32_t(p.scanAngle != last->scanAngle) << 3) |
                     (uint32_t(p.numReturns != last->numReturns) << 2);
  const unsigned lastR = last->returnNumber;
  if (p.returnNumber != lastR)
    changed |=
      p.returnNumber == (lastR + 1) % 16 ? 1 : (p.returnNumber == (lastR + 15) % 16 ? 2 : 3);
  LazEncoder& enc = m_enc[XY];
  // Coded with the old channel's model, since the decoder learns of a switch only from this
  // symbol.
  enc.encodeSymbol(c->changedValues[lpr], changed);
  m_itemContext = 0;
  if (changed & (1 << 6)) {
    enc.encodeSymbol(c->scannerChannel, (channel + 4 - m_current - 1) % 4);
    if (!m_contexts[channel] || m_contexts[channel]->unused) {
      context(channel, c->last);
      last = &m_contexts[channel]->last;
    }
    m_current = m_itemContext = channel;
    c = m_contexts[channel].get();
  }
  encodeReturns(*c, changed, p, *last);
  const unsigned n = p.numReturns, r = p.returnNumber;
  const unsigned m = kReturnMap6[n][r];
  const unsigned cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
  const unsigned xyContext = (m << 1) | (gpsChange ? 1 : 0);
  const int32_t dx = int32_t(uint32_t(p.x) - uint32_t(last->x));
  c->dx.compress(enc, c->lastX[xyContext].get(), dx, n == 1);
  c->lastX[xyContext].add(dx);
  const int32_t dy = int32_t(uint32_t(p.y) - uint32_t(last->y));
  c->dy.compress(enc, c->lastY[xyContext].get(), dy, (n == 1) + kContext(c->dx.k(), 20));
  c->lastY[xyContext].add(dy);
  const unsigned l8 = returnLevel(n, r);
  c->z.compress(m_enc[Z], c->lastZ[l8], p.z, (n == 1) + kContext((c->dx.k() + c->dy.k()) / 2, 18));
  c->lastZ[l8] = p.z;
  encodeAttributes(*c, p, *last, cpr);
  // By now last points at c->last, so the new record may replace it only after the comparisons and
  // predictions above are done.
  c->last = p;
  c->last.gpsChanged = gpsChange;
}

// Steps of +1 and -1 are complete in the change bits and need no symbol. Going from 2 to 5 at the
// same GPS time is coded as (5 + 16 - 2 - 2) % 16 = 1.
void LazPoint14Codec::encodeReturns(Context& c, uint32_t changed, const LazPoint14& p,
                                    const LazPoint14& last)
{
  LazEncoder& enc = m_enc[XY];
  if (changed & (1 << 2))
    enc.encodeSymbol(c.lazy(c.numberOfReturns, last.numReturns, 16), p.numReturns);
  if ((changed & 3) == 3) {
    if (changed & (1 << 4))
      enc.encodeSymbol(c.lazy(c.returnNumber, last.returnNumber, 16), p.returnNumber);
    else
      enc.encodeSymbol(c.returnNumberGpsSame, (p.returnNumber + 16 - last.returnNumber - 2) % 16);
  }
}

void LazPoint14Codec::encodeAttributes(Context& c, const LazPoint14& p, const LazPoint14& last,
                                       unsigned cpr)
{
  const bool gpsChange = p.gpsTime != last.gpsTime;
  // z is marked on each record, equal or not; the other layers here are marked only on a real
  // difference.
  m_changed[Z] = true;
  // Classification, flags, intensity and user data have no change bit in the XY symbol, so a
  // symbol is coded even when the value stays the same. Scan angle, point source and GPS time have
  // one and are coded only on a change.
  m_changed[CLASSIFICATION] |= p.classification != last.classification;
  const unsigned ccc = ((last.classification & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
  m_enc[CLASSIFICATION].encodeSymbol(c.lazy(c.classification, ccc, 256), p.classification);
  const unsigned lastFlags = (last.edge << 5) | (last.scanDirection << 4) | last.classFlags;
  const unsigned flags = (p.edge << 5) | (p.scanDirection << 4) | p.classFlags;
  m_changed[FLAGS] |= flags != lastFlags;
  m_enc[FLAGS].encodeSymbol(c.lazy(c.flags, lastFlags, 64), flags);
  m_changed[INTENSITY] |= p.intensity != last.intensity;
  const unsigned slot = (cpr << 1) | (gpsChange ? 1 : 0);
  c.intensity.compress(m_enc[INTENSITY], c.lastIntensity[slot], p.intensity, cpr);
  c.lastIntensity[slot] = p.intensity;
  if (p.scanAngle != last.scanAngle) {
    m_changed[SCAN_ANGLE] = true;
    c.scanAngle.compress(m_enc[SCAN_ANGLE], last.scanAngle, p.scanAngle, gpsChange);
  }
  m_changed[USER_DATA] |= p.userData != last.userData;
  m_enc[USER_DATA].encodeSymbol(c.lazy(c.userData, last.userData / 4u, 256), p.userData);
  if (p.pointSource != last.pointSource) {
    m_changed[POINT_SOURCE] = true;
    c.pointSource.compress(m_enc[POINT_SOURCE], last.pointSource, p.pointSource);
  }
  if (gpsChange) {
    m_changed[GPS_TIME] = true;
    unsigned char time[8];
    put64(time, p.gpsTime);
    c.gps.encode(m_enc[GPS_TIME], time);
  }
}

} // namespace ZelvikIO
