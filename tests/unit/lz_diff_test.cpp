// The decoder's observable behaviour pinned on streams no encoder would write:
// a valid table header followed by random bits, then the same streams
// truncated, with flipped bits, delivered in small pieces, or wanted only in
// part. Random bits drive every symbol kind, block ends with new (random)
// tables, filter definitions that mostly fail, distances into never-written
// window space and reads past the end of the data; so the bytes produced and
// the point where decoding stops depend on every detail of the bit reader,
// its refill margins and the match copy.
//
// The expected values were recorded with the straightforward peek-per-field
// decoder; any faster bit reader or copy loop must reproduce them exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/decoder.h"
#include "qoxpack/bit_writer.h"
#include "qoxpack/lz_huffman.h"

namespace {

// A fixed generator, so that the streams are the same on every platform.
struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

class ChunkedIo : public DecoderIo {
 public:
  ChunkedIo(const std::vector<uint8_t>& packed, int32_t chunk) : packed_(packed), chunk_(chunk) {}
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = std::min<size_t>({size_t(count), size_t(chunk_), packed_.size() - pos_});
    if (n) std::memcpy(buf, packed_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    written += length;
  }
  uint64_t hash = 0xCBF29CE484222325ull;
  uint64_t written = 0;

 private:
  const std::vector<uint8_t>& packed_;
  int32_t chunk_;
  size_t pos_ = 0;
};

// Lengths chosen so that literals dominate, matches of every kind are common
// and block ends and filters are rare (15-bit codes), as in real streams.
// Seeds divisible by 3 leave block end and filter out of the code, so that
// those streams run to the end of their data, several times round the window.
std::vector<uint8_t> randomStream(uint64_t seed, size_t bodyBytes) {
  SplitMix rng{seed};
  uint8_t lengths[lz::kTableLengths];
  for (int i = 0; i < 256; ++i) lengths[i] = uint8_t(8 + rng.next() % 3);
  lengths[256] = lengths[257] = seed % 3 == 0 ? 0 : 15;
  for (int i = 258; i < 299; ++i) lengths[i] = uint8_t(6 + rng.next() % 4);
  for (int t = 1; t < 4; ++t)
    for (int i = 0; i < lz::kTableSize[t]; ++i)
      lengths[lz::kTableOffset[t] + i] = uint8_t(3 + rng.next() % 5);
  static const uint8_t kZeros[lz::kTableLengths] = {};
  BitWriter w;
  lz::writeTableHeader(w, lengths, kZeros, false);
  std::vector<uint8_t> out = w.bytes();
  for (size_t i = 0; i < bodyBytes; ++i) out.push_back(uint8_t(rng.next()));
  return out;
}

struct Case {
  uint64_t seed;
  uint32_t bodyBytes;
  int32_t chunk;     // readPacked delivers at most this many bytes at a time
  uint32_t cut;      // stream cut to this many bytes (0 = whole)
  uint32_t flips;    // random bit flips after the header
  int64_t wanted;    // decoder's wanted size
  uint64_t written;  // expected bytes passed to writeUnpacked
  uint64_t hash;     // expected FNV-1a of those bytes
};

// clang-format off
const Case kCases[] = {
#include "lz_diff_cases.inc"
};
// clang-format on

void run(const Case& c, uint64_t* written, uint64_t* hash) {
  std::vector<uint8_t> packed = randomStream(c.seed, c.bodyBytes);
  SplitMix rng{c.seed * 31 + 7};
  for (uint32_t i = 0; i < c.flips; ++i) {
    size_t at = 200 + rng.next() % (packed.size() - 200);
    packed[at] ^= uint8_t(1u << (rng.next() % 8));
  }
  if (c.cut != 0 && c.cut < packed.size()) packed.resize(c.cut);
  ChunkedIo io(packed, c.chunk);
  Decoder d(io);
  d.initialise();
  d.setWantedSize(c.wanted);
  d.decode(29, false);
  *written = io.written;
  *hash = io.hash;
}

TEST(LzDifferential, RandomAndDamagedStreamsDecodeAsRecorded) {
  for (const Case& c : kCases) {
    uint64_t written = 0, hash = 0;
    run(c, &written, &hash);
    EXPECT_EQ(written, c.written) << "seed " << c.seed << " chunk " << c.chunk << " cut " << c.cut;
    EXPECT_EQ(hash, c.hash) << "seed " << c.seed << " chunk " << c.chunk << " cut " << c.cut;
  }
}

// Prints the table above from the current decoder; run with
// --gtest_also_run_disabled_tests when the expected behaviour changes on purpose.
TEST(LzDifferential, DISABLED_PrintCases) {
  for (const Case& c : kCases) {
    uint64_t written = 0, hash = 0;
    run(c, &written, &hash);
    std::printf("{%lluu, %u, %d, %u, %u, %lld, %lluu, 0x%016llXull},\n", (unsigned long long)c.seed,
                c.bodyBytes, c.chunk, c.cut, c.flips, (long long)c.wanted, (unsigned long long)written,
                (unsigned long long)hash);
  }
}

}  // namespace
