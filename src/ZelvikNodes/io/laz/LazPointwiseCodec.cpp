/*
 * Turns a chunk into raw records and back by running one codec per item over a single shared
 * arithmetic stream. The constructor makes the codecs and a list of slots with each item's place
 * in the record; visit leads from a slot to its codec. The first record is copied raw and seeds
 * the codecs, and later records go through the slots in list order, which must be the same for
 * both directions.
 */
#include "io/laz/LazPointwiseCodec.h"

#include "io/MappedFile.h"

#include <cstring>

namespace ZelvikIO {

namespace {

// Lets the decode loop treat the codecs alike: those taken here count as successful, while the
// overload below passes on the GPS codec's own verdict.
template <class Codec> inline bool decodeItem(Codec& codec, LazDecoder& dec, unsigned char* item)
{
  codec.decode(dec, item);
  return true;
}

inline bool decodeItem(LazGpsTimeCodec& codec, LazDecoder& dec, unsigned char* item)
{
  return codec.decode(dec, item);
}

} // namespace

LazPointwiseCodec::LazPointwiseCodec(const std::vector<LazItem>& items, bool decoding)
{
  // Offsets add up in list order: items of 20, 8 and 6 bytes start at 0, 20 and 28 and make a
  // record of 34. There is one codec member per kind, so a list should name a kind once.
  for (const LazItem& item : items) {
    const bool v1 = item.version == 1;
    Kind kind;
    switch (item.type) {
    case LAZ_ITEM_POINT10:
      kind = v1 ? POINT_V1 : POINT;
      if (v1)
        m_point1.reset(new LazPoint10V1Codec(decoding));
      else
        m_point.reset(new LazPoint10Codec(decoding));
      break;
    case LAZ_ITEM_GPSTIME11:
      kind = v1 ? GPS_V1 : GPS;
      if (v1)
        m_gps1.reset(new LazGpsTimeV1Codec(decoding));
      else
        m_gps.reset(new LazGpsTimeCodec(decoding));
      break;
    case LAZ_ITEM_RGB12:
      kind = v1 ? RGB_V1 : RGB;
      if (v1)
        m_rgb1.reset(new LazRgb12V1Codec(decoding));
      else
        m_rgb.reset(new LazRgb12Codec(decoding));
      break;
    case LAZ_ITEM_WAVEPACKET13:
      kind = WAVE;
      m_wave.reset(new LazWave13Codec(decoding));
      break;
    default:
      kind = v1 ? BYTES_V1 : BYTES;
      if (v1)
        m_bytes1.reset(new LazBytesV1Codec(decoding, item.size));
      else
        m_bytes.reset(new LazBytes10Codec(decoding, item.size));
      break;
    }
    m_slots.push_back(Slot{kind, uint16_t(m_recordLength)});
    m_recordLength += item.size;
  }
}

// The visitor is a generic lambda compiled for each codec type, so the codecs need no common base
// class.
template <class Visit> inline void LazPointwiseCodec::visit(const Slot& slot, const Visit& visit)
{
  switch (slot.kind) {
  case POINT:
    visit(*m_point);
    break;
  case POINT_V1:
    visit(*m_point1);
    break;
  case GPS:
    visit(*m_gps);
    break;
  case GPS_V1:
    visit(*m_gps1);
    break;
  case RGB:
    visit(*m_rgb);
    break;
  case RGB_V1:
    visit(*m_rgb1);
    break;
  case WAVE:
    visit(*m_wave);
    break;
  case BYTES:
    visit(*m_bytes);
    break;
  case BYTES_V1:
    visit(*m_bytes1);
    break;
  }
}

void LazPointwiseCodec::init(const unsigned char* record)
{
  for (const Slot& slot : m_slots)
    visit(slot, [&](auto& codec) { codec.init(record + slot.offset); });
}

bool LazPointwiseCodec::decode(const unsigned char* data, std::size_t size, uint32_t count,
                               unsigned char* dst, std::string& cause)
{
  if (count == 0)
    return true;
  if (size < m_recordLength) {
    cause = "its " + number(size) + " bytes do not hold its first record";
    return false;
  }
  std::memcpy(dst, data, m_recordLength);
  init(dst);
  LazDecoder& dec = m_dec;
  dec.init(data + m_recordLength, data + size);
  bool itemsOk = true;
  for (uint32_t i = 1; i < count; ++i) {
    unsigned char* record = dst + std::size_t(i) * m_recordLength;
    // A refused GPS time is remembered but does not stop the loop; only a failed decoder does.
    for (const Slot& slot : m_slots)
      visit(slot, [&](auto& codec) { itemsOk &= decodeItem(codec, dec, record + slot.offset); });
    if (dec.failed())
      break;
  }
  const std::size_t coded = size - m_recordLength;
  // The stream must be used up exactly. Bytes left over mean that the count or the data is wrong,
  // even if each record decoded. On failure dst may already hold some records.
  if (dec.failed() || !itemsOk || dec.consumed() != coded) {
    cause = dec.failed() ? "its compressed bytes end before its " + number(count) + " records"
                         : "its compressed bytes do not decode to " + number(count) + " records (" +
                             number(dec.consumed()) + " of " + number(coded) + " bytes read)";
    return false;
  }
  return true;
}

// Appends to out and reads the first record without looking at count, so count must be at least 1.
void LazPointwiseCodec::encode(const unsigned char* records, uint32_t count,
                               std::vector<unsigned char>& out)
{
  out.insert(out.end(), records, records + m_recordLength);
  init(records);
  LazEncoder& enc = m_enc;
  enc.init(&out);
  for (uint32_t i = 1; i < count; ++i) {
    const unsigned char* record = records + std::size_t(i) * m_recordLength;
    for (const Slot& slot : m_slots)
      visit(slot, [&](auto& codec) { codec.encode(enc, record + slot.offset); });
  }
  enc.done();
}

} // namespace ZelvikIO
