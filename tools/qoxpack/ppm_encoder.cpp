/*
 * Encodes PPM blocks that the decoder reads back. startBlock writes the header, restarts the
 * shared PpmModel when asked, and resets the range coder. Each put call turns data or an escape
 * sequence into symbols, and encodeSymbol codes each one while updating the model exactly as
 * decoding would. encode and encodeBinary narrow the low/range interval, and normalise shifts its
 * settled top bytes out. endFile and endBlock send an escape code, flush four bytes and drop the
 * output pointer, so the next put fails until startBlock is called again.
 */
#include "qoxpack/ppm_encoder.h"

#include "decode/ppm_model.h"

using namespace ppm;

PpmEncoder::PpmEncoder() : model_(std::make_unique<PpmModel>()) {}
PpmEncoder::~PpmEncoder() = default;

bool PpmEncoder::orderField(int order, uint32_t& field) {
  if (order < 1 || order > kMaxOrder) return false;
  // Orders 1..16 give fields 0..15; above 16 each field covers three orders, rounding up: 17..19
  // give 16, and 20..22 give 17 (15 + (20 - 16 + 2) / 3).
  field = order <= 16 ? uint32_t(order - 1) : uint32_t(15 + (order - 16 + 2) / 3);
  return true;
}

bool PpmEncoder::startBlock(const PpmBlockOptions& o, std::vector<uint8_t>& out) {
  uint32_t field = 0;
  if (o.reset && (!orderField(o.order, field) || o.order < 2 || o.memoryMb < 1 || o.memoryMb > 256))
    return false;
  // Without reset the field stays 0 and the model keeps its order and memory.
  if (!o.reset && !model_->hasModel()) return false;
  if (o.escapeByte > 255) return false;
  // The top bit is always set, and the order field sits in the low bits; 0x20 marks a reset (a
  // memory byte follows) and 0x40 marks an escape byte that follows.
  uint8_t flags = uint8_t(0x80 | field);
  if (o.reset) flags |= 0x20;
  if (o.escapeByte >= 0) flags |= 0x40;
  out.push_back(flags);
  if (o.reset) out.push_back(uint8_t(o.memoryMb - 1));
  if (o.escapeByte >= 0) {
    out.push_back(uint8_t(o.escapeByte));
    escape_ = uint8_t(o.escapeByte);
  }
  if (o.reset) model_->start(PpmModel::orderFromField(field), uint32_t(o.memoryMb));
  out_ = &out;
  low_ = 0;
  range_ = 0xFFFFFFFFu;
  failed_ = false;
  return true;
}

void PpmEncoder::normalise() {
  for (;;) {
    // A byte is emitted once low and low + range agree in their top byte. If they differ but range
    // fell below kRangeBottom, range is cut to end at the next kRangeBottom boundary, so the top
    // byte settles with no carry.
    if ((low_ ^ (low_ + range_)) >= kRangeTop) {
      if (range_ >= kRangeBottom) break;
      range_ = (0u - low_) & (kRangeBottom - 1);
    }
    out_->push_back(uint8_t(low_ >> 24));
    range_ <<= 8;
    low_ <<= 8;
  }
}

void PpmEncoder::encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
  range_ /= scale;
  // The decoder rejects an interval it cannot split; so must the encoder (never seen
  // with sound statistics: range stays >= 2^15 above every scale).
  if (range_ == 0) failed_ = true;
  low_ += range_ * lowCount;
  range_ *= highCount - lowCount;
  normalise();
}

void PpmEncoder::encodeBinary(uint32_t lowCount, uint32_t highCount) {
  // Binary probabilities are scaled to 2^kBinScaleBits, so a shift takes the place of the division
  // in encode.
  range_ >>= kBinScaleBits;
  low_ += range_ * lowCount;
  range_ *= highCount - lowCount;
  normalise();
}

void PpmEncoder::flush() {
  // The decoder reads exactly these four bytes of low to close the last interval, so nothing extra
  // is left for the caller's next data.
  for (int i = 0; i < 4; ++i) {
    out_->push_back(uint8_t(low_ >> 24));
    low_ <<= 8;
  }
}

// Mirrors PpmModel::decodeSymbol step for step, with the symbol known in advance.
bool PpmEncoder::encodeSymbol(uint8_t symbol) {
  PpmModel& m = *model_;
  if (!out_ || failed_ || !m.hasModel()) return false;
  uint8_t* ctx = m.at(m.minContext);
  if (PpmModel::numStats(ctx) != 1) {
    const uint32_t n = PpmModel::numStats(ctx);
    const uint32_t total = PpmModel::totalFreq(ctx);
    uint8_t* p = m.at(PpmModel::statsRef(ctx));
    uint32_t sum = p[1];
    if (p[0] == symbol) {
      encode(0, sum, total);
      m.firstHit(ctx, p);
    } else {
      m.prevSuccess = 0;
      uint32_t i = 1;
      for (; i < n; ++i) {
        p += kStateSize;
        if (p[0] == symbol) break;
        sum += p[1];
      }
      if (i < n) {
        encode(sum, sum + p[1], total);
        m.laterHit(ctx, p);
      } else {
        // An escape takes the top of the interval, from the sum of all symbol frequencies up to
        // total.
        encode(sum, total, total);
        m.escapeAll(ctx);
      }
    }
  } else {
    uint16_t* bs = m.binaryProbability(ctx);
    if (PpmModel::oneState(ctx)[0] == symbol) {
      encodeBinary(0, *bs);
      m.binaryHit(ctx, bs);
    } else {
      encodeBinary(*bs, kBinScale);
      m.binaryMiss(ctx, bs);
    }
  }
  // After an escape, the loop climbs suffix contexts and skips those whose states were all masked
  // in higher orders. It then codes only among the unmasked states.
  while (m.foundState == 0) {
    do {
      ++m.orderFall;
      m.minContext = PpmModel::suffixRef(m.at(m.minContext));
      if (m.minContext == 0) {  // the symbol is missing from the order-0 context: never happens
        failed_ = true;
        return false;
      }
    } while (PpmModel::numStats(m.at(m.minContext)) == uint32_t(m.numMasked));
    ctx = m.at(m.minContext);
    PpmModel::Masked mk;
    if (!m.collectMasked(ctx, mk)) return false;
    // Example: unmasked frequencies summing to 40 with an escape count of 5 give a scale of 45; a
    // miss codes [40, 45).
    const uint32_t scale = mk.escape + mk.sum;
    uint32_t sum = 0, i = 0;
    for (; i < mk.count; ++i) {
      if (mk.states[i][0] == symbol) break;
      sum += mk.states[i][1];
    }
    if (i < mk.count) {
      uint8_t* q = mk.states[i];
      encode(sum, sum + q[1], scale);
      m.maskedHit(ctx, mk, q);
    } else {
      encode(mk.sum, scale, scale);
      m.maskedMiss(ctx, mk);
    }
  }
  m.finishSymbol();
  return !failed_;
}

bool PpmEncoder::putEscape(uint8_t code) {
  return encodeSymbol(escape_) && encodeSymbol(code);
}

bool PpmEncoder::putByte(uint8_t b) {
  // A data byte equal to the escape byte is sent as escape plus kEscapeLiteral, so the decoder
  // never takes it for a command.
  return b == escape_ ? putEscape(ppm::kEscapeLiteral) : encodeSymbol(b);
}

bool PpmEncoder::putBytes(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (!putByte(data[i])) return false;
  return true;
}

bool PpmEncoder::putMatch(uint32_t length, uint32_t distance) {
  if (length < 32 || length > 287 || distance < 2 || distance > 0x1000001) return false;
  // A distance of 2 becomes d = 0, sent as three bytes, high byte first; the length 32..287 fits
  // one byte as length - 32.
  uint32_t d = distance - 2;
  return putEscape(ppm::kEscapeMatch) && encodeSymbol(uint8_t(d >> 16)) && encodeSymbol(uint8_t(d >> 8)) &&
         encodeSymbol(uint8_t(d)) && encodeSymbol(uint8_t(length - 32));
}

bool PpmEncoder::putRun(uint32_t length) {
  if (length < 4 || length > 259) return false;
  return putEscape(ppm::kEscapeRepeat) && encodeSymbol(uint8_t(length - 4));
}

bool PpmEncoder::putFilter(const uint8_t* definition, size_t size) {
  if (!putEscape(ppm::kEscapeFilter)) return false;
  for (size_t i = 0; i < size; ++i)
    if (!encodeSymbol(definition[i])) return false;
  return true;
}

bool PpmEncoder::endFile() {
  if (!putEscape(ppm::kEscapeEndOfFile)) return false;
  flush();
  // Clearing the pointer makes encodeSymbol refuse further symbols until startBlock is called.
  out_ = nullptr;
  return true;
}

bool PpmEncoder::endBlock() {
  if (!putEscape(ppm::kEscapeNewTables)) return false;
  flush();
  out_ = nullptr;
  return true;
}
