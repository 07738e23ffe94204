/*
 * Codes chunks whose fields lie in separate layers, each with its own arithmetic coder, so that a
 * reader can skip layers it does not want. LazLayeredCodec copies the first record raw, lets
 * m_point code the point item of each later record, and passes the resulting channel to a
 * LazChannelItem for each further item. Those items keep models and a last item per channel, and
 * set a flag for each layer in which something changed. The encoder stores an unchanged layer with
 * size 0 unless it is one of the first, and the decoder fills in the value it already holds.
 */
#include "io/laz/LazLayeredCodec.h"

#include "io/MappedFile.h"
#include "io/laz/LazBytes.h"
#include "io/laz/LazChunkCodec.h"

#include <cstring>

namespace ZelvikIO {

// The models of one channel. Only the members that the item type needs are made; the others stay
// null or empty, and init() goes by that to know what to reset.
struct LazChannelItem::Models {
  Models(uint16_t type, unsigned size, bool decoding)
  {
    if (type == LAZ_ITEM_RGB14 || type == LAZ_ITEM_RGBNIR14)
      rgb.reset(new LazRgb12Codec(decoding));
    if (type == LAZ_ITEM_RGBNIR14) {
      nirUsed.create(4, decoding);
      nirDiff[0].create(256, decoding);
      nirDiff[1].create(256, decoding);
    }
    if (type == LAZ_ITEM_WAVEPACKET14)
      wave.reset(new LazWave13Codec(decoding));
    if (type == LAZ_ITEM_BYTE14) {
      bytes.resize(size);
      for (LazSymbolModel& model : bytes)
        model.create(256, decoding);
    }
  }

  void init()
  {
    if (rgb)
      rgb->initModels();
    if (wave)
      wave->initModels();
    if (nirUsed.symbols) {
      nirUsed.init();
      nirDiff[0].init();
      nirDiff[1].init();
    }
    for (LazSymbolModel& model : bytes)
      model.init();
  }

  std::unique_ptr<LazRgb12Codec> rgb;
  LazSymbolModel nirUsed;
  LazSymbolModel nirDiff[2];
  std::unique_ptr<LazWave13Codec> wave;
  std::vector<LazSymbolModel> bytes;
};

LazChannelItem::LazChannelItem(uint16_t type, unsigned size, bool decoding)
  : m_type(type)
  , m_size(size)
  , m_decoding(decoding)
{
  for (std::vector<unsigned char>& last : m_last)
    last.assign(size, 0);
}

LazChannelItem::~LazChannelItem() = default;

// Starts a chunk in the channel of its first record. The other channels are only marked unused;
// select() sets them up when a record first needs them, so models from an earlier chunk are never
// carried over.
void LazChannelItem::init(const unsigned char* item, unsigned channel)
{
  for (bool& unused : m_unused)
    unused = true;
  m_current = channel;
  if (!m_models[channel])
    m_models[channel].reset(new Models(m_type, m_size, m_decoding));
  m_models[channel]->init();
  std::memcpy(m_last[channel].data(), item, m_size);
  m_unused[channel] = false;
}

// The last item to code against. On a switch to a channel seen before in the chunk it
// stays the previous channel's, as the format's reference coder has it.
unsigned char* LazChannelItem::select(unsigned channel)
{
  // For channels 0, 1, 0, 0 the third record is coded against channel 1's buffer, and updates it,
  // but with channel 0's models. The fourth is coded against channel 0's own buffer, which still
  // holds the first record's item.
  unsigned char* last = m_last[m_current].data();
  if (channel != m_current) {
    m_current = channel;
    if (m_unused[channel]) {
      if (!m_models[channel])
        m_models[channel].reset(new Models(m_type, m_size, m_decoding));
      m_models[channel]->init();
      // A channel new to the chunk starts from a copy of the previous channel's last item, so its
      // first item is coded as a difference too.
      std::memcpy(m_last[channel].data(), last, m_size);
      m_unused[channel] = false;
      last = m_last[channel].data();
    }
  }
  return last;
}

void LazChannelItem::decode(unsigned char* item, unsigned channel, LazDecoder* dec,
                            const bool* active)
{
  unsigned char* last = select(channel);
  // Has to follow select(), which changes m_current and creates the channel's models if needed.
  Models& m = *m_models[m_current];
  if (m_type == LAZ_ITEM_BYTE14) {
    for (unsigned i = 0; i < m_size; ++i) {
      // An inactive layer has no readable decoder. Its byte stays as last has it, which repeats
      // the first record's value through the whole chunk.
      if (active[i])
        last[i] = uint8_t(last[i] + dec[i].decodeSymbol(m.bytes[i]));
      item[i] = last[i];
    }
    return;
  }
  if (m_type == LAZ_ITEM_WAVEPACKET14) {
    if (active[0])
      m.wave->decodeAgainst(dec[0], item, last);
    else
      std::memcpy(item, last, 29);
    return;
  }
  if (active[0])
    m.rgb->decodeAgainst(dec[0], item, last);
  else
    std::memcpy(item, last, 6);
  if (m_type != LAZ_ITEM_RGBNIR14)
    return;
  if (active[1]) {
    const uint32_t sym = dec[1].decodeSymbol(m.nirUsed);
    uint32_t low = last[6], high = last[7];
    // Differences are modulo 256: a last byte of 250 and a difference of 10 give 260 & 255 = 4.
    if (sym & 1)
      low = (low + dec[1].decodeSymbol(m.nirDiff[0])) & 255;
    if (sym & 2)
      high = (high + dec[1].decodeSymbol(m.nirDiff[1])) & 255;
    last[6] = uint8_t(low);
    last[7] = uint8_t(high);
  }
  item[6] = last[6];
  item[7] = last[7];
}

void LazChannelItem::encode(const unsigned char* item, unsigned channel, LazEncoder* enc,
                            bool* changed)
{
  unsigned char* last = select(channel);
  Models& m = *m_models[m_current];
  if (m_type == LAZ_ITEM_BYTE14) {
    for (unsigned i = 0; i < m_size; ++i) {
      const uint8_t diff = uint8_t(item[i] - last[i]);
      enc[i].encodeSymbol(m.bytes[i], diff);
      changed[i] |= diff != 0;
      last[i] = item[i];
    }
    return;
  }
  if (m_type == LAZ_ITEM_WAVEPACKET14) {
    // Compared before encodeAgainst(), which overwrites last with the new item.
    changed[0] |= std::memcmp(item, last, 29) != 0;
    m.wave->encodeAgainst(enc[0], item, last);
    return;
  }
  // The |= does not short-circuit, so each record is coded even once the flag is set. Unchanged
  // records are coded as well, since a layer is kept or dropped only as a whole.
  changed[0] |= m.rgb->encodeAgainst(enc[0], item, last) != 0;
  if (m_type != LAZ_ITEM_RGBNIR14)
    return;
  const uint32_t sym = uint32_t(last[6] != item[6]) | (uint32_t(last[7] != item[7]) << 1);
  enc[1].encodeSymbol(m.nirUsed, sym);
  if (sym & 1)
    enc[1].encodeSymbol(m.nirDiff[0], uint8_t(item[6] - last[6]));
  if (sym & 2)
    enc[1].encodeSymbol(m.nirDiff[1], uint8_t(item[7] - last[7]));
  changed[1] |= sym != 0;
  last[6] = item[6];
  last[7] = item[7];
}

// Lays out the record and numbers the layers in item order. The point item must come first and
// only there: it gets no LazChannelItem, the record loops start at slot 1, and wanted() uses the
// layer number as an index into the point layers.
LazLayeredCodec::LazLayeredCodec(const std::vector<LazItem>& items, bool decoding)
  : m_point(decoding)
{
  unsigned layers = 0;
  for (const LazItem& item : items) {
    Slot slot;
    slot.type = item.type;
    slot.offset = m_recordLength;
    slot.firstLayer = layers;
    if (item.type != LAZ_ITEM_POINT14)
      slot.item.reset(new LazChannelItem(item.type, item.size, decoding));
    const unsigned count = slot.item ? slot.item->layers() : unsigned(LazPoint14Codec::LAYERS);
    for (unsigned k = 0; k < count; ++k)
      m_layerItem.push_back(item.type);
    layers += count;
    m_recordLength += item.size;
    m_slots.push_back(std::move(slot));
  }
  m_dec.resize(layers);
  m_enc.resize(layers);
  m_out.resize(layers);
  // A plain bool array, because the items take a bool pointer into it, which vector<bool> cannot
  // give.
  m_flags.reset(new bool[layers]);
  m_sizes.resize(layers);
}

LazLayeredCodec::~LazLayeredCodec() = default;

bool LazLayeredCodec::wanted(std::size_t layer, unsigned layers) const
{
  static const unsigned kPoint14Layers[LazPoint14Codec::LAYERS] = {
    LAZ_LAYER_POSITIONS, LAZ_LAYER_POSITIONS,    LAZ_LAYER_CLASSIFICATION,
    LAZ_LAYER_FLAGS,     LAZ_LAYER_INTENSITY,    LAZ_LAYER_SCAN_ANGLE,
    LAZ_LAYER_USER_DATA, LAZ_LAYER_POINT_SOURCE, LAZ_LAYER_GPS_TIME};
  unsigned bit = 0;
  switch (m_layerItem[layer]) {
  case LAZ_ITEM_POINT14:
    bit = kPoint14Layers[layer];
    break;
  case LAZ_ITEM_RGB14:
    bit = LAZ_LAYER_RGB;
    break;
  case LAZ_ITEM_RGBNIR14:
    // This item has two layers, colour first. The layer is the infrared one if the layer before it
    // belongs to the same item type.
    bit = layer > 0 && m_layerItem[layer - 1] == LAZ_ITEM_RGBNIR14 ? LAZ_LAYER_NIR : LAZ_LAYER_RGB;
    break;
  case LAZ_ITEM_WAVEPACKET14:
    bit = LAZ_LAYER_WAVEPACKET;
    break;
  default:
    bit = LAZ_LAYER_EXTRA_BYTES;
    break;
  }
  return bit == LAZ_LAYER_POSITIONS || (layers & bit) != 0;
}

bool LazLayeredCodec::decode(const unsigned char* data, std::size_t size, uint32_t count,
                             unsigned char* dst, unsigned layers, std::string& cause)
{
  if (count == 0)
    return true;
  const std::size_t numLayers = m_sizes.size();
  // The raw first record, the record count and one 32-bit size per layer: a 36-byte record with 10
  // layers needs 36 + 4 + 40 = 80 bytes.
  const std::size_t header = m_recordLength + 4 + 4 * numLayers;
  if (size < header) {
    cause = "its " + number(size) + " bytes do not hold its first record and layer sizes";
    return false;
  }
  std::memcpy(dst, data, m_recordLength);
  const uint32_t stated = getU32(data + m_recordLength);
  if (stated != count) {
    cause = "it says it holds " + number(stated) + " records, the chunk table " + number(count);
    return false;
  }
  // 64 bits wide, so that adding up the 32-bit layer sizes does not wrap and slip past the bounds
  // check below.
  uint64_t at = header;
  for (std::size_t k = 0; k < numLayers; ++k) {
    m_sizes[k] = getU32(data + m_recordLength + 4 + 4 * k);
    bool& active = m_flags[k];
    // Layer 0 stays active even with size 0, as the checks during and after the record loop rely
    // on its decoder.
    active = (k == 0 || wanted(k, layers)) && (m_sizes[k] > 0 || k == 0);
    if (at + m_sizes[k] > size) {
      cause = "its layer sizes add up past its " + number(size) + " bytes";
      return false;
    }
    if (active)
      m_dec[k].init(data + at, data + at + m_sizes[k]);
    // Skipped layers are stepped over too, or the next layer would start at the wrong byte.
    at += m_sizes[k];
  }
  if (at != size) {
    cause = "its layers take " + number(at) + " of its " + number(size) + " bytes";
    return false;
  }
  // The point codec takes the first record before itemContext() is asked for the channel in which
  // the other items start.
  m_point.initDecode(dst, m_dec.data(), m_flags.get());
  for (Slot& slot : m_slots)
    if (slot.item)
      slot.item->init(dst + slot.offset, m_point.itemContext());
  bool ok = true;
  for (uint32_t i = 1; i < count; ++i) {
    unsigned char* record = dst + std::size_t(i) * m_recordLength;
    ok &= m_point.decode(record);
    const unsigned channel = m_point.itemContext();
    for (std::size_t s = 1; s < m_slots.size(); ++s) {
      const Slot& slot = m_slots[s];
      slot.item->decode(record + slot.offset, channel, &m_dec[slot.firstLayer],
                        &m_flags[slot.firstLayer]);
    }
    // Looks every 1024 records whether layer 0 has failed, so that a damaged chunk is not decoded
    // to its end. The check after the loop then reports the failure.
    if ((i & 1023) == 0 && m_dec[0].failed())
      break;
  }
  // Each active layer must have used exactly its stated bytes. On failure dst may already hold
  // decoded records.
  for (std::size_t k = 0; k < numLayers && ok; ++k)
    ok = !m_flags[k] || (!m_dec[k].failed() && m_dec[k].consumed() == m_sizes[k]);
  if (!ok)
    cause = "its layers do not decode to " + number(count) + " records";
  return ok;
}

// Appends one chunk to out. count must be at least 1, as the first record is read and copied
// unconditionally.
void LazLayeredCodec::encode(const unsigned char* records, uint32_t count,
                             std::vector<unsigned char>& out)
{
  const std::size_t numLayers = m_sizes.size();
  for (std::size_t k = 0; k < numLayers; ++k) {
    m_out[k].clear();
    m_enc[k].init(&m_out[k]);
    m_flags[k] = false;
  }
  m_point.initEncode(records, m_enc.data(), m_flags.get());
  for (Slot& slot : m_slots)
    if (slot.item)
      slot.item->init(records + slot.offset, m_point.itemContext());
  for (uint32_t i = 1; i < count; ++i) {
    const unsigned char* record = records + std::size_t(i) * m_recordLength;
    m_point.encode(record);
    const unsigned channel = m_point.itemContext();
    for (std::size_t s = 1; s < m_slots.size(); ++s) {
      const Slot& slot = m_slots[s];
      slot.item->encode(record + slot.offset, channel, &m_enc[slot.firstLayer],
                        &m_flags[slot.firstLayer]);
    }
  }
  out.insert(out.end(), records, records + m_recordLength);
  // Kept as an index, not a pointer, because the inserts below can move the buffer while sizes are
  // still being filled in.
  const std::size_t sizesAt = out.size();
  out.resize(sizesAt + 4 + 4 * numLayers);
  put32(out.data() + sizesAt, count);
  for (std::size_t k = 0; k < numLayers; ++k) {
    // Layers up to Z are always written. Any other is left out if its flag is still false, and its
    // size of 0 makes decode() treat it as inactive.
    const bool keep = k <= LazPoint14Codec::Z || m_flags[k];
    // The coder has to be finished before the size of its output is taken.
    if (keep)
      m_enc[k].done();
    const uint32_t bytes = keep ? uint32_t(m_out[k].size()) : 0;
    put32(out.data() + sizesAt + 4 + 4 * k, bytes);
    if (keep)
      out.insert(out.end(), m_out[k].begin(), m_out[k].end());
  }
}

} // namespace ZelvikIO
