#include "qoxpack/filter_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "crypto/crc32.h"
#include "qoxpack/bit_writer.h"
#include "qoxpack/vm_assembler.h"
#include "sys/bytes.h"

namespace qoxpack {

namespace {

// Inverse of the decoder's call translation: the decoder maps a stored value
// a (with off = position after the opcode + file offset) as
//   a in [-off, 0)       -> a + 2^24,
//   a in [0, 2^24)       -> a - off,
//   anything else        -> unchanged,
// a bijection onto the same 32-bit range; this picks the preimage.
void x86Forward(uint8_t* d, size_t n, uint32_t fileOffset, bool jumpsToo) {
  for (size_t i = 0; i + 4 < n;) {
    uint8_t b = d[i++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    int64_t r = int32_t(load_le32(d + i));
    int64_t off = int64_t(i) + fileOffset;
    int64_t a = r;
    if (r >= -off && r < 0x1000000 - off)
      a = r + off;
    else if (r >= 0x1000000 - off && r < 0x1000000)
      a = r - 0x1000000;
    store_le32(d + i, uint32_t(a));
    i += 4;
  }
}

void ia64Forward(uint8_t* d, size_t n, uint32_t fileOffset) {
  fileOffset >>= 4;
  for (size_t i = 0; i + 21 < n; i += 16, ++fileOffset) {
    int t = int(d[i] & 0x1F) - 16;
    if (t < 0 || kIa64BranchSlots[t] == 0) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      if (!(kIa64BranchSlots[t] & (1u << k))) continue;
      uint32_t s = k * 41 + 5;
      if (bundleField(d + i, s + 37, 4) != 5) continue;
      setBundleField(d + i, s + 13, 20, (bundleField(d + i, s + 13, 20) + fileOffset) & 0xFFFFF);
    }
  }
}

// The decoder reads its source channel after channel; emit in that order.
std::vector<uint8_t> deltaForward(const uint8_t* d, size_t n, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (uint32_t c = 0; c < channels && c < n; ++c) {
    uint8_t prev = 0;
    for (size_t i = c; i < n; i += channels) {
      out.push_back(uint8_t(prev - d[i]));
      prev = d[i];
    }
  }
  return out;
}

std::vector<uint8_t> rgbForward(const uint8_t* d, size_t n, uint32_t stride, uint32_t posR) {
  // Undo the green step first: the decoder adds green to red and blue last.
  std::vector<uint8_t> plain(d, d + n);
  for (size_t i = posR; i + 2 < n; i += 3) {
    plain[i] = uint8_t(plain[i] - plain[i + 1]);
    plain[i + 2] = uint8_t(plain[i + 2] - plain[i + 1]);
  }
  std::vector<uint8_t> out;
  out.reserve(n);
  const int64_t width = stride;  // the decoder's R0 - 3
  for (uint32_t c = 0; c < 3; ++c) {
    int prev = 0;
    for (size_t i = c; i < n; i += 3) {
      int64_t u = int64_t(i) - width;
      int pred = prev;
      if (u >= 3) {
        int up = plain[u], upLeft = plain[u - 3];
        int p = prev + up - upLeft;
        int pa = std::abs(p - prev), pb = std::abs(p - up), pc = std::abs(p - upLeft);
        pred = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : upLeft);
      }
      out.push_back(uint8_t(pred - plain[i]));
      prev = plain[i];
    }
  }
  return out;
}

// Runs the decoder's adaptive predictor alongside, feeding it the stored
// byte it will see.
std::vector<uint8_t> audioForward(const uint8_t* d, size_t n, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (uint32_t c = 0; c < channels && c < n; ++c) {
    AudioPredictor predictor;
    for (size_t i = c; i < n; i += channels) {
      uint32_t pred = predictor.predict();
      uint8_t stored = uint8_t(pred - d[i]);
      out.push_back(stored);
      predictor.learn(pred - stored, stored);  // == d[i] modulo 256
    }
  }
  return out;
}

// Upper-case letters become "2 lower-case", byte 2 becomes "2 2".
std::vector<uint8_t> upperCaseForward(const uint8_t* d, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n + n / 8);
  for (size_t i = 0; i < n; ++i) {
    if (d[i] == 2) {
      out.push_back(2);
      out.push_back(2);
    } else if (d[i] >= 'A' && d[i] <= 'Z') {
      out.push_back(2);
      out.push_back(uint8_t(d[i] + 32));
    } else {
      out.push_back(d[i]);
    }
  }
  return out;
}

// Code bytes with the table's length and CRC-32 and a valid check byte. The
// CRC is affine over GF(2), and so is the check byte, so with all other bytes
// fixed the CRC is an affine function of four chosen bytes: solve the 32x32
// system for them. Because the check byte couples every byte, the system can
// be singular for some choices of the four bytes; then the next four are tried.
std::vector<uint8_t> forgeCode(uint32_t length, uint32_t wantedCrc) {
  for (uint32_t at = 1; at + 4 <= length; ++at) {
    std::vector<uint8_t> code(length);
    for (uint32_t i = 1; i < length; ++i) code[i] = uint8_t(i * 151 + 29);
    auto crcWith = [&](uint32_t x) {
      store_le32(code.data() + at, x);
      setVmCheckByte(code);
      return crc32_of(code.data(), length);
    };
    const uint32_t base = crcWith(0);
    uint32_t column[32];
    for (int j = 0; j < 32; ++j) column[j] = crcWith(1u << j) ^ base;
    // Gauss-Jordan elimination; row r holds the coefficients of CRC bit r.
    uint32_t rows[32], rhs[32];
    for (int r = 0; r < 32; ++r) {
      rows[r] = 0;
      for (int j = 0; j < 32; ++j) rows[r] |= ((column[j] >> r) & 1u) << j;
      rhs[r] = ((wantedCrc ^ base) >> r) & 1u;
    }
    bool singular = false;
    for (int col = 0; col < 32 && !singular; ++col) {
      int pivot = col;
      while (pivot < 32 && !((rows[pivot] >> col) & 1u)) ++pivot;
      if (pivot == 32) {
        singular = true;
        break;
      }
      std::swap(rows[col], rows[pivot]);
      std::swap(rhs[col], rhs[pivot]);
      for (int r = 0; r < 32; ++r)
        if (r != col && ((rows[r] >> col) & 1u)) {
          rows[r] ^= rows[col];
          rhs[r] ^= rhs[col];
        }
    }
    if (singular) continue;
    uint32_t x = 0;
    for (int j = 0; j < 32; ++j) x |= rhs[j] << j;
    if (crcWith(x) == wantedCrc) return code;
  }
  return {};  // not reached for the table's lengths (the tests recognise every kind)
}

}  // namespace

std::vector<uint8_t> forwardTransform(const FilterSpec& spec, const uint8_t* data, size_t n,
                                      uint32_t fileOffset) {
  std::vector<uint8_t> out(data, data + n);
  switch (spec.kind) {
    case StandardFilter::X86Call:
      x86Forward(out.data(), n, fileOffset, false);
      break;
    case StandardFilter::X86CallJump:
      x86Forward(out.data(), n, fileOffset, true);
      break;
    case StandardFilter::Ia64Branch:
      ia64Forward(out.data(), n, fileOffset);
      break;
    case StandardFilter::RgbImage:
      return rgbForward(data, n, spec.stride, spec.posR);
    case StandardFilter::Audio:
      return audioForward(data, n, spec.channels);
    case StandardFilter::Delta:
      return deltaForward(data, n, spec.channels);
    case StandardFilter::UpperCaseText:
      return upperCaseForward(data, n);
    case StandardFilter::None:
      break;
  }
  return out;
}

size_t maxFilterBlock(StandardFilter kind) {
  switch (kind) {
    case StandardFilter::X86Call:
    case StandardFilter::X86CallJump:
    case StandardFilter::Ia64Branch:
      return 0x20000;
    case StandardFilter::UpperCaseText:
      return 0xE000;  // at most doubles
    default:
      return 0x10000;
  }
}

const std::vector<uint8_t>& standardFilterCode(StandardFilter kind) {
  static std::array<std::vector<uint8_t>, kStandardFilterCount> cache;
  std::vector<uint8_t>& code = cache[uint32_t(kind) - 1];
  if (code.empty()) {
    const StandardFilterSignature& sig = kStandardFilterSignatures[uint32_t(kind) - 1];
    code = forgeCode(sig.codeLength, sig.crc);
  }
  return code;
}

std::vector<uint8_t> makeFilterRecord(uint8_t flags, const std::vector<uint8_t>& definition) {
  std::vector<uint8_t> record;
  size_t n = definition.size();
  flags &= 0xF8;
  if (n >= 1 && n <= 6) {
    record.push_back(uint8_t(flags | (n - 1)));
  } else if (n >= 7 && n <= 262) {
    record.push_back(uint8_t(flags | 6));
    record.push_back(uint8_t(n - 7));
  } else {
    record.push_back(uint8_t(flags | 7));
    record.push_back(uint8_t(n >> 8));
    record.push_back(uint8_t(n));
  }
  record.insert(record.end(), definition.begin(), definition.end());
  return record;
}

void FilterEncoder::reset() {
  numbers_.clear();
}

std::vector<uint8_t> FilterEncoder::definitionFor(const FilterSpec& spec, uint32_t startOffset,
                                                  uint32_t blockLength) {
  auto it = std::find(numbers_.begin(), numbers_.end(), spec.kind);
  const bool isNew = it == numbers_.end();
  const uint32_t number = uint32_t(it - numbers_.begin());
  if (isNew) numbers_.push_back(spec.kind);

  uint32_t registers[7] = {};
  uint32_t mask = 0;
  switch (spec.kind) {
    case StandardFilter::Delta:
    case StandardFilter::Audio:
      registers[0] = spec.channels;
      mask = 1;
      break;
    case StandardFilter::RgbImage:
      registers[0] = spec.stride + 3;
      registers[1] = spec.posR;
      mask = 3;
      break;
    default:
      break;
  }

  BitWriter w;
  writeVmNumber(w, number + 1);  // 0 would delete every filter
  writeVmNumber(w, startOffset);
  writeVmNumber(w, blockLength);
  if (mask) {
    w.putBits(mask, 7);
    for (int i = 0; i < 7; ++i)
      if (mask & (1u << i)) writeVmNumber(w, registers[i]);
  }
  if (isNew) {
    const std::vector<uint8_t>& code = standardFilterCode(spec.kind);
    writeVmNumber(w, uint32_t(code.size()));
    for (uint8_t b : code) w.putBits(b, 8);
  }
  uint8_t flags = 0x80 | 0x20 | (mask ? 0x10 : 0);
  return makeFilterRecord(flags, w.bytes());
}

namespace {

// Block lengths (exclusive) that the decoder's transforms accept.
size_t decoderLimit(StandardFilter kind) {
  switch (kind) {
    case StandardFilter::X86Call:
    case StandardFilter::X86CallJump:
    case StandardFilter::Ia64Branch:
      return kInPlaceFilterLimit;
    default:
      return kCopyingFilterLimit;
  }
}

}  // namespace

FilteredData FilterEncoder::apply(const uint8_t* data, size_t n, const std::vector<FilterBlock>& blocks) {
  FilteredData out;
  out.data.reserve(n + n / 16);
  size_t pos = 0;
  for (const FilterBlock& block : blocks) {
    if (block.start < pos || block.start + block.length > n || block.chain.empty()) continue;
    out.data.insert(out.data.end(), data + pos, data + block.start);
    // stages[k] is the input of chain[k]; the last stage is the file's bytes.
    std::vector<std::vector<uint8_t>> stages(block.chain.size() + 1);
    stages.back().assign(data + block.start, data + block.start + block.length);
    bool fits = block.start + block.length <= kMaxX86FileOffset;
    for (size_t k = block.chain.size(); k-- > 0 && fits;) {
      stages[k] =
          forwardTransform(block.chain[k], stages[k + 1].data(), stages[k + 1].size(), uint32_t(block.start));
      fits = stages[k].size() < decoderLimit(block.chain[k].kind);
    }
    if (!fits) continue;  // the decoder would leave the block alone: store it plain
    for (size_t k = 0; k < block.chain.size(); ++k)
      out.definitions.push_back(
          {out.data.size(), definitionFor(block.chain[k], 0, uint32_t(stages[k].size()))});
    out.data.insert(out.data.end(), stages[0].begin(), stages[0].end());
    pos = block.start + block.length;
  }
  out.data.insert(out.data.end(), data + pos, data + n);
  return out;
}

namespace {

constexpr size_t kCodeCallSpacing = 1024;

bool looksLikeExecutable(const uint8_t* d, size_t n) {
  if (n < 4096) return false;
  bool header = (d[0] == 'M' && d[1] == 'Z') || (d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F');
  if (!header) return false;
  size_t calls = 0;
  for (size_t i = 0; i < n; ++i) calls += d[i] == 0xE8;
  return calls * 200 >= n;  // machine code has a call opcode every ~100 bytes
}

// Executables inside other files (a tar, an installer's payload) have no
// header at the start; their code is found by its calls instead: an E8 whose
// 32-bit operand is a small forward or backward offset (top byte 00 or FF).
// Such calls come every few hundred bytes in machine code, but only once in
// ~30000 bytes of other data, where a filtered block costs little anyway.
bool looksLikeCode(const uint8_t* d, size_t n) {
  size_t calls = 0;
  for (size_t i = 0; i + 4 < n; ++i)
    if (d[i] == 0xE8 && (d[i + 4] == 0x00 || d[i + 4] == 0xFF)) {
      ++calls;
      i += 4;
    }
  return calls * kCodeCallSpacing >= n;
}

void splitInto(std::vector<FilterBlock>& blocks, size_t n, const std::vector<FilterSpec>& chain,
               size_t limit) {
  for (size_t start = 0; start < n; start += limit)
    blocks.push_back({start, std::min(limit, n - start), chain});
}

}  // namespace

std::vector<FilterBlock> planFilters(const uint8_t* data, size_t n, const FilterOptions& options) {
  std::vector<FilterBlock> blocks;
  if (n == 0) return blocks;
  if (!options.forced.empty()) {
    size_t limit = SIZE_MAX;
    for (const FilterSpec& s : options.forced) {
      // The predictor looks one row up in the same colour channel, so a row
      // must hold whole pixels.
      if (s.kind == StandardFilter::RgbImage && (s.stride < 3 || s.stride % 3 != 0)) return blocks;
      size_t l = maxFilterBlock(s.kind);
      // Keep pixel rows and sample frames whole inside a block.
      if (s.kind == StandardFilter::RgbImage && s.stride >= 3 && s.stride <= l) l -= l % s.stride;
      if ((s.kind == StandardFilter::Audio || s.kind == StandardFilter::Delta) && s.channels &&
          s.channels <= l)
        l -= l % s.channels;
      limit = std::min(limit, l);
    }
    splitInto(blocks, std::min<size_t>(n, kMaxX86FileOffset), options.forced, limit);
    return blocks;
  }
  if (!options.autoX86) return blocks;
  size_t reach = std::min<size_t>(n, kMaxX86FileOffset);
  size_t limit = maxFilterBlock(StandardFilter::X86Call);
  if (looksLikeExecutable(data, n)) {
    splitInto(blocks, reach, {{StandardFilter::X86Call}}, limit);
    return blocks;
  }
  for (size_t start = 0; start < reach; start += limit) {
    size_t length = std::min(limit, reach - start);
    if (looksLikeCode(data + start, length)) blocks.push_back({start, length, {{StandardFilter::X86Call}}});
  }
  return blocks;
}

}  // namespace qoxpack
