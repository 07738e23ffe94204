#include "io/laz/LazPointwiseCodec.h"

#include "io/MappedFile.h"

#include <cstring>

namespace ZelvikIO {

LazPointwiseCodec::LazPointwiseCodec(const std::vector<LazItem>& items, bool decoding)
{
  for (const LazItem& item : items) {
    m_slots.push_back(Slot{item.type, uint16_t(m_recordLength)});
    m_recordLength += item.size;
    switch (item.type) {
    case LAZ_ITEM_POINT10:
      m_point.reset(new LazPoint10Codec(decoding));
      break;
    case LAZ_ITEM_GPSTIME11:
      m_gps.reset(new LazGpsTimeCodec(decoding));
      break;
    case LAZ_ITEM_RGB12:
      m_rgb.reset(new LazRgb12Codec(decoding));
      break;
    case LAZ_ITEM_WAVEPACKET13:
      m_wave.reset(new LazWave13Codec(decoding));
      break;
    default:
      m_bytes.reset(new LazBytes10Codec(decoding, item.size));
      break;
    }
  }
}

void LazPointwiseCodec::init(const unsigned char* record)
{
  for (const Slot& slot : m_slots) {
    const unsigned char* item = record + slot.offset;
    switch (slot.type) {
    case LAZ_ITEM_POINT10:
      m_point->init(item);
      break;
    case LAZ_ITEM_GPSTIME11:
      m_gps->init(item);
      break;
    case LAZ_ITEM_RGB12:
      m_rgb->init(item);
      break;
    case LAZ_ITEM_WAVEPACKET13:
      m_wave->init(item);
      break;
    default:
      m_bytes->init(item);
      break;
    }
  }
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
  const Slot* slots = m_slots.data();
  const std::size_t numSlots = m_slots.size();
  bool gpsOk = true;
  for (uint32_t i = 1; i < count; ++i) {
    unsigned char* record = dst + std::size_t(i) * m_recordLength;
    for (std::size_t s = 0; s < numSlots; ++s) {
      unsigned char* item = record + slots[s].offset;
      switch (slots[s].type) {
      case LAZ_ITEM_POINT10:
        m_point->decode(dec, item);
        break;
      case LAZ_ITEM_GPSTIME11:
        gpsOk &= m_gps->decode(dec, item);
        break;
      case LAZ_ITEM_RGB12:
        m_rgb->decode(dec, item);
        break;
      case LAZ_ITEM_WAVEPACKET13:
        m_wave->decode(dec, item);
        break;
      default:
        m_bytes->decode(dec, item);
        break;
      }
    }
    if (dec.failed())
      break;
  }
  const std::size_t coded = size - m_recordLength;
  if (dec.failed() || !gpsOk || dec.consumed() != coded) {
    cause = dec.failed() ? "its compressed bytes end before its " + number(count) + " records"
                         : "its compressed bytes do not decode to " + number(count) + " records (" +
                             number(dec.consumed()) + " of " + number(coded) + " bytes read)";
    return false;
  }
  return true;
}

void LazPointwiseCodec::encode(const unsigned char* records, uint32_t count,
                               std::vector<unsigned char>& out)
{
  out.insert(out.end(), records, records + m_recordLength);
  init(records);
  LazEncoder& enc = m_enc;
  enc.init(&out);
  const Slot* slots = m_slots.data();
  const std::size_t numSlots = m_slots.size();
  for (uint32_t i = 1; i < count; ++i) {
    const unsigned char* record = records + std::size_t(i) * m_recordLength;
    for (std::size_t s = 0; s < numSlots; ++s) {
      const unsigned char* item = record + slots[s].offset;
      switch (slots[s].type) {
      case LAZ_ITEM_POINT10:
        m_point->encode(enc, item);
        break;
      case LAZ_ITEM_GPSTIME11:
        m_gps->encode(enc, item);
        break;
      case LAZ_ITEM_RGB12:
        m_rgb->encode(enc, item);
        break;
      case LAZ_ITEM_WAVEPACKET13:
        m_wave->encode(enc, item);
        break;
      default:
        m_bytes->encode(enc, item);
        break;
      }
    }
  }
  enc.done();
}

} // namespace ZelvikIO
