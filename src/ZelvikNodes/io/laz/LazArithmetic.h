#ifndef ZELVIKNODES_LAZARITHMETIC_H
#define ZELVIKNODES_LAZARITHMETIC_H

// The adaptive arithmetic coder of LAZ: a 32-bit range coder with adaptive symbol and bit
// models whose counts, update cycles and rescaling follow the format exactly, since a
// decoder only stays in step with an encoder whose models evolve the same way. The hot
// calls are inline; a decoder reads a byte range and reports when it read past its end
// (a cut or scrambled chunk) instead of reading beyond it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZelvikIO {

const uint32_t kLazMinLength = 0x01000000u;
const uint32_t kLazMaxLength = 0xFFFFFFFFu;
const int kLazBitShift = 13;
const uint32_t kLazBitMaxCount = 1u << kLazBitShift;
const int kLazSymbolShift = 15;
const uint32_t kLazSymbolMaxCount = 1u << kLazSymbolShift;

// An adaptive model of one binary decision.
struct LazBitModel {
  uint32_t bit0Count = 1;
  uint32_t bitCount = 2;
  uint32_t bit0Prob = 1u << (kLazBitShift - 1);
  uint32_t untilUpdate = 4;
  uint32_t updateCycle = 4;

  void init() { *this = LazBitModel(); }
  void update();
};

// An adaptive model of 2 to 2048 symbols. A decoding model of more than 16 symbols keeps a
// table that finds a symbol's interval in a step or two instead of a bisection.
class LazSymbolModel {
public:
  LazSymbolModel() = default;
  LazSymbolModel(const LazSymbolModel&) = delete;
  LazSymbolModel& operator=(const LazSymbolModel&) = delete;
  LazSymbolModel(LazSymbolModel&&) = default;
  LazSymbolModel& operator=(LazSymbolModel&&) = default;
  void create(uint32_t symbols, bool decoding);
  void init();
  void update();

  uint32_t symbols = 0;
  uint32_t lastSymbol = 0;
  uint32_t tableShift = 0;
  uint32_t tableSize = 0;
  uint32_t totalCount = 0;
  uint32_t updateCycle = 0;
  uint32_t untilUpdate = 0;
  uint32_t* distribution = nullptr;
  uint32_t* counts = nullptr;
  uint32_t* table = nullptr;

private:
  std::vector<uint32_t> m_storage;
};

// The model in `slot`, made of `symbols` symbols on first use: of the models kept by
// context, most chunks touch few, and only those are made.
inline LazSymbolModel& lazySymbolModel(std::unique_ptr<LazSymbolModel>& slot, uint32_t symbols,
                                       bool decoding)
{
  if (!slot) {
    slot.reset(new LazSymbolModel);
    slot->create(symbols, decoding);
  }
  return *slot;
}

// Back to their start of a chunk, the models made so far of `count` lazily made ones.
inline void initLazyModels(std::unique_ptr<LazSymbolModel>* models, int count)
{
  for (int i = 0; i < count; ++i)
    if (models[i])
      models[i]->init();
}

// Decodes one arithmetic-coded byte range [begin, end).
class LazDecoder {
public:
  // Starts on the range: reads its first four bytes.
  void init(const unsigned char* begin, const unsigned char* end)
  {
    m_at = begin;
    m_end = end;
    m_begin = begin;
    m_overrun = 0;
    m_length = kLazMaxLength;
    m_value = 0;
    for (int i = 0; i < 4; ++i)
      m_value = (m_value << 8) | nextByte();
  }

  uint32_t decodeBit(LazBitModel& m)
  {
    const uint32_t x = m.bit0Prob * (m_length >> kLazBitShift);
    const uint32_t bit = m_value >= x;
    if (bit == 0) {
      m_length = x;
      ++m.bit0Count;
    } else {
      m_value -= x;
      m_length -= x;
    }
    if (m_length < kLazMinLength)
      renorm();
    if (--m.untilUpdate == 0)
      m.update();
    return bit;
  }

  uint32_t decodeSymbol(LazSymbolModel& m)
  {
    uint32_t sym, n, x, y = m_length;
    if (m.table) {
      const uint32_t dv = m_value / (m_length >>= kLazSymbolShift);
      uint32_t t = dv >> m.tableShift;
      if (t > m.tableSize)
        t = m.tableSize;
      sym = m.table[t];
      n = m.table[t + 1] + 1;
      while (n > sym + 1) {
        const uint32_t k = (sym + n) >> 1;
        if (m.distribution[k] > dv)
          n = k;
        else
          sym = k;
      }
      x = m.distribution[sym] * m_length;
      if (sym != m.lastSymbol)
        y = m.distribution[sym + 1] * m_length;
    } else {
      x = sym = 0;
      m_length >>= kLazSymbolShift;
      n = m.symbols;
      uint32_t k = n >> 1;
      do {
        const uint32_t z = m_length * m.distribution[k];
        if (z > m_value) {
          n = k;
          y = z;
        } else {
          sym = k;
          x = z;
        }
      } while ((k = (sym + n) >> 1) != sym);
    }
    m_value -= x;
    m_length = y - x;
    if (m_length < kLazMinLength)
      renorm();
    ++m.counts[sym];
    if (--m.untilUpdate == 0)
      m.update();
    return sym;
  }

  // `bits` (1 to 32) raw bits.
  uint32_t readBits(uint32_t bits)
  {
    if (bits > 19) {
      const uint32_t low = readShort();
      return (readBits(bits - 16) << 16) | low;
    }
    m_length >>= bits;
    uint32_t sym = m_value / m_length;
    m_value -= m_length * sym;
    if (m_length < kLazMinLength)
      renorm();
    if (sym >= (1u << bits)) {
      ++m_overrun;
      sym &= (1u << bits) - 1;
    }
    return sym;
  }

  uint32_t readShort()
  {
    m_length >>= 16;
    uint32_t sym = m_value / m_length;
    m_value -= m_length * sym;
    if (m_length < kLazMinLength)
      renorm();
    if (sym >= 0x10000u) {
      ++m_overrun;
      sym &= 0xFFFFu;
    }
    return sym;
  }

  uint32_t readInt()
  {
    const uint32_t low = readShort();
    return (readShort() << 16) | low;
  }

  uint64_t readInt64()
  {
    const uint64_t low = readInt();
    return (uint64_t(readInt()) << 32) | low;
  }

  // Bytes taken from the range so far, and whether more were asked for than it holds or a
  // raw value came out of range: both mean the bytes are not what an encoder wrote.
  std::size_t consumed() const { return std::size_t(m_at - m_begin) + m_overrun; }
  bool failed() const { return m_overrun != 0; }

private:
  unsigned char nextByte()
  {
    if (m_at < m_end)
      return *m_at++;
    ++m_overrun;
    return 0;
  }

  void renorm()
  {
    do
      m_value = (m_value << 8) | nextByte();
    while ((m_length <<= 8) < kLazMinLength);
  }

  const unsigned char* m_at = nullptr;
  const unsigned char* m_end = nullptr;
  const unsigned char* m_begin = nullptr;
  std::size_t m_overrun = 0;
  uint32_t m_value = 0;
  uint32_t m_length = 0;
};

// Encodes into a growing byte vector; a carry runs back through the bytes already written.
class LazEncoder {
public:
  // Starts appending to `out`.
  void init(std::vector<unsigned char>* out)
  {
    m_out = out;
    m_start = out->size();
    m_base = 0;
    m_length = kLazMaxLength;
  }

  void encodeBit(LazBitModel& m, uint32_t bit)
  {
    const uint32_t x = m.bit0Prob * (m_length >> kLazBitShift);
    if (bit == 0) {
      m_length = x;
      ++m.bit0Count;
    } else {
      const uint32_t initBase = m_base;
      m_base += x;
      m_length -= x;
      if (initBase > m_base)
        carry();
    }
    if (m_length < kLazMinLength)
      renorm();
    if (--m.untilUpdate == 0)
      m.update();
  }

  void encodeSymbol(LazSymbolModel& m, uint32_t sym)
  {
    const uint32_t initBase = m_base;
    if (sym == m.lastSymbol) {
      const uint32_t x = m.distribution[sym] * (m_length >> kLazSymbolShift);
      m_base += x;
      m_length -= x;
    } else {
      m_length >>= kLazSymbolShift;
      const uint32_t x = m.distribution[sym] * m_length;
      m_base += x;
      m_length = m.distribution[sym + 1] * m_length - x;
    }
    if (initBase > m_base)
      carry();
    if (m_length < kLazMinLength)
      renorm();
    ++m.counts[sym];
    if (--m.untilUpdate == 0)
      m.update();
  }

  void writeBits(uint32_t bits, uint32_t sym)
  {
    if (bits > 19) {
      writeShort(sym & 0xFFFFu);
      sym >>= 16;
      bits -= 16;
    }
    const uint32_t initBase = m_base;
    m_base += sym * (m_length >>= bits);
    if (initBase > m_base)
      carry();
    if (m_length < kLazMinLength)
      renorm();
  }

  void writeShort(uint32_t sym)
  {
    const uint32_t initBase = m_base;
    m_base += sym * (m_length >>= 16);
    if (initBase > m_base)
      carry();
    if (m_length < kLazMinLength)
      renorm();
  }

  void writeInt(uint32_t value)
  {
    writeShort(value & 0xFFFFu);
    writeShort(value >> 16);
  }

  void writeInt64(uint64_t value)
  {
    writeInt(uint32_t(value));
    writeInt(uint32_t(value >> 32));
  }

  // Writes the last bytes, so that a decoder reading four bytes ahead stays inside.
  void done();

private:
  void carry()
  {
    std::size_t at = m_out->size();
    while (at > m_start && (*m_out)[at - 1] == 0xFF)
      (*m_out)[--at] = 0;
    if (at > m_start)
      ++(*m_out)[at - 1];
  }

  void renorm()
  {
    do {
      m_out->push_back(static_cast<unsigned char>(m_base >> 24));
      m_base <<= 8;
    } while ((m_length <<= 8) < kLazMinLength);
  }

  std::vector<unsigned char>* m_out = nullptr;
  std::size_t m_start = 0;
  uint32_t m_base = 0;
  uint32_t m_length = 0;
};

} // namespace ZelvikIO

#endif
