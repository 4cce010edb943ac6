// Filters on the decoder side: definitions, the pending list and the flush,
// driven through a Decoder whose window the tests fill directly; the standard
// transforms against the writer's forward transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "decode/decoder.h"
#include "decode/filter_vm.h"
#include "decode/standard_filters.h"
#include "decoder_access.h"
#include "qoxpack/filter_encoder.h"
#include "qoxpack/vm_assembler.h"

namespace {

using qoxpack::FilterSpec;

// Feeds the decoder no packed input, since readPacked always returns 0, and appends every flushed
// byte to out. Tests can then compare the decoder's output directly with the expected file.
class CaptureIo : public DecoderIo {
 public:
  int32_t readPacked(uint8_t*, int32_t) override { return 0; }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    out.insert(out.end(), data, data + length);
  }
  std::vector<uint8_t> out;
};

// Drives a Decoder through DecoderAccess without any bit stream. Tests write bytes straight into
// its window with produce, add definitions with define, then call flushWindow to run pending
// filters and write the result into io.out. Nothing is flushed until a test asks, so each test
// decides which blocks are complete at each flush.
class FilterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dec.initialise();
    dec.setWantedSize(INT64_MAX);
  }
  // Setting both positions to the same value leaves no unwritten bytes in the window, so the next
  // produced byte lands at pos. With pos = kWindowSize - 40000, a 70000-byte case wraps past the
  // window's end.
  void startAt(uint32_t pos) { inner.outPos() = inner.flushedPos() = pos; }
  void produce(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      inner.window()[inner.outPos()] = data[i];
      // Masking wraps the output position to the window start, just as decoded output would.
      inner.outPos() = (inner.outPos() + 1) & Decoder::kWindowMask;
    }
  }
  void produce(const std::vector<uint8_t>& v) { produce(v.data(), v.size()); }
  // A record as it follows the filter symbol: flags, length form, bytes.
  bool define(const std::vector<uint8_t>& record) {
    // Decodes the record's length form. The low three bits plus one give a length of 1 to 6
    // directly. A result of 7 means one more byte holds the length minus 7, and 8 means two bytes
    // hold it, high byte first. For example, low bits 6 give 7, and a following byte of 20 gives a
    // length of 27.
    uint32_t flags = record[0];
    size_t p = 1;
    uint32_t length = (flags & 7) + 1;
    if (length == 7) {
      length = record[p++] + 7;
    } else if (length == 8) {
      length = record[p] * 256 + record[p + 1];
      p += 2;
    }
    // The definition bytes must fill the rest of the record exactly, so a mismatch between
    // makeFilterRecord and this reader shows up here.
    EXPECT_EQ(p + length, record.size());
    return inner.addFilter(flags, record.data() + p, length);
  }
  // Plays the stored bytes and definitions in stream order, then flushes.
  void feed(const qoxpack::FilteredData& f) {
    // Each definition's position is an offset into f.data, and the bytes before it are produced
    // first. The decoder therefore meets every definition at the same output point as in a real
    // stream, which relies on the positions ascending.
    size_t pos = 0;
    for (const qoxpack::FilterDefinition& d : f.definitions) {
      produce(f.data.data() + pos, d.position - pos);
      pos = d.position;
      ASSERT_TRUE(define(d.record));
    }
    produce(f.data.data() + pos, f.data.size() - pos);
    inner.flushWindow();
  }
  // Counts only the non-null entries of the pending list, so null slots in it do not count as live
  // filters.
  size_t livePending() const {
    size_t n = 0;
    for (const auto& p : inner.pendingFilters()) n += p != nullptr;
    return n;
  }

  CaptureIo io;
  Decoder dec{io};
  DecoderAccess inner{dec};
  qoxpack::FilterEncoder encoder;
};

// Seeding a fresh generator makes every data set repeatable, so a failing case shows the same
// bytes on each run.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Machine-code-like data: calls and jumps with near, far and negative targets.
std::vector<uint8_t> x86Like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v = randomBytes(n, seed);
  // Stepping while i + 5 < n keeps each opcode and its four-byte field inside the buffer. The gaps
  // between sites are 7 to 26 bytes.
  for (size_t i = 0; i + 5 < n; i += 7 + rng() % 20) {
    v[i] = (rng() & 1) ? 0xE8 : 0xE9;
    int32_t rel;
    switch (rng() % 4) {
      case 0:
        // Case 0 gives targets within 0x10000 either way, and case 1 gives any 32-bit value. Case
        // 2 makes i + rel negative, a target before the start of the file. Case 3 puts i + rel
        // just below 0x1000000, at the top of the range the transform converts.
        rel = int32_t(rng() % 0x20000) - 0x10000;
        break;
      case 1:
        rel = int32_t(rng());
        break;
      case 2:
        rel = -int32_t(i) - 1 - int32_t(rng() % 50);
        break;  // before the file start
      default:
        rel = 0x1000000 - int32_t(i) - int32_t(rng() % 64);
        break;
    }
    std::memcpy(&v[i + 1], &rel, 4);
  }
  return v;
}

// Writes three bytes per pixel, row after row, so one row is 3 * width bytes long. Each channel
// follows its own smooth pattern.
std::vector<uint8_t> image(uint32_t width, uint32_t height) {
  std::vector<uint8_t> v;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      v.push_back(uint8_t(x * 3 + y));
      v.push_back(uint8_t(x * 2 + y * 5 + (x * y) % 7));
      v.push_back(uint8_t(200 - x - y));
    }
  return v;
}

// Interleaves one byte per channel for each frame. Each channel is a sine of its own frequency
// plus a small offset of 0 to 4.
std::vector<uint8_t> audio(size_t frames, uint32_t channels) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      v.push_back(uint8_t(int(100 * std::sin(double(i) * (0.01 + 0.02 * c)) + (i * 7919 % 5))));
  return v;
}

std::vector<uint8_t> text(size_t n) {
  // Mixes upper and lower case, the byte 0x02 and high bytes, so the upper-case transform meets
  // every kind of byte it treats differently.
  const std::string s = "The QUICK brown Fox jumps over the Lazy DOG.\x02 Zebra; {}[] \xE2\xC1\n";
  std::vector<uint8_t> v;
  while (v.size() < n) v.insert(v.end(), s.begin(), s.end());
  v.resize(n);
  return v;
}

struct RoundTrip {
  const char* name;
  std::vector<FilterSpec> chain;
  std::vector<uint8_t> data;
};

// For the rgb cases the third value, 3 * width, equals image()'s row length. Audio and Delta take
// the channel count. "delta 4" uses 20001 bytes, a length that is not a multiple of its channel
// count.
std::vector<RoundTrip> roundTrips() {
  using K = StandardFilter;
  return {
      {"x86 call", {{K::X86Call}}, x86Like(70000, 1)},
      {"x86 call and jump", {{K::X86CallJump}}, x86Like(70000, 2)},
      {"ia64", {{K::Ia64Branch}}, randomBytes(50000, 3)},
      {"rgb", {{K::RgbImage, 1, 3 * 61, 0}}, image(61, 90)},
      {"rgb posR 2", {{K::RgbImage, 1, 3 * 40, 2}}, image(40, 50)},
      {"audio stereo", {{K::Audio, 2}}, audio(15000, 2)},
      {"audio 5 channels", {{K::Audio, 5}}, audio(3000, 5)},
      {"delta 1", {{K::Delta, 1}}, audio(20000, 1)},
      {"delta 4", {{K::Delta, 4}}, randomBytes(20001, 4)},
      {"upper case", {{K::UpperCaseText}}, text(30000)},
      {"chain delta then x86", {{K::Delta, 3}, {K::X86Call}}, x86Like(30000, 5)},
      {"chain upper case then delta", {{K::UpperCaseText}, {K::Delta, 2}}, text(20000)},
      {"chain x86 then upper case", {{K::X86CallJump}, {K::UpperCaseText}}, text(9000)},
  };
}

// Every transform inverts its forward transform, after unfiltered bytes (so
// the file position is not 0), in several blocks, with the window wrapping.
TEST_F(FilterFixture, StandardTransformsRoundTrip) {
  for (const RoundTrip& t : roundTrips()) {
    // Each case runs twice: once from window position 0, and once 40000 bytes before the window's
    // end so the data wraps.
    for (uint32_t start : {0u, Decoder::kWindowSize - 40000}) {
      SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(start));
      io.out.clear();
      // Resetting the decoder and the encoder together keeps their filter numbering in step.
      // Otherwise a definition would refer to a filter the other side does not hold.
      inner.resetState(false);
      encoder.reset();
      startAt(start);
      std::vector<uint8_t> file = randomBytes(1234, 9);
      file.insert(file.end(), t.data.begin(), t.data.end());
      // Two halves of size / 2 each. For an odd size such as 20001, the last byte stays outside
      // both blocks. The 1234 plain bytes before them mean the first block starts at file position
      // 1234.
      std::vector<qoxpack::FilterBlock> blocks = {{1234, t.data.size() / 2, t.chain},
                                                  {1234 + t.data.size() / 2, t.data.size() / 2, t.chain}};
      qoxpack::FilteredData f = encoder.apply(file.data(), file.size(), blocks);
      // The encoder writes one definition per filter of the chain for each of the two blocks.
      ASSERT_EQ(f.definitions.size(), 2 * t.chain.size());
      feed(f);
      EXPECT_EQ(livePending(), 0u);
      ASSERT_EQ(io.out.size(), file.size());
      EXPECT_TRUE(io.out == file);
    }
  }
}

TEST_F(FilterFixture, PlannerBlocksRoundTrip) {
  std::vector<uint8_t> exe = x86Like(300000, 7);
  // The leading "MZ" marks the data as an executable for planFilters. The 300000 bytes then split
  // into 131072 + 131072 + 37856, giving three blocks.
  exe[0] = 'M';
  exe[1] = 'Z';
  std::vector<qoxpack::FilterBlock> blocks = qoxpack::planFilters(exe.data(), exe.size(), {});
  ASSERT_EQ(blocks.size(), 3u);  // 128 KiB pieces
  feed(encoder.apply(exe.data(), exe.size(), blocks));
  EXPECT_TRUE(io.out == exe);

  // A block the decoder's transform would leave alone is stored plain.
  std::vector<uint8_t> wave = audio(0x20000, 1);
  // 0x20000 bytes in one delta block. The encoder returns the bytes unchanged with no definition.
  qoxpack::FilteredData tooBig =
      encoder.apply(wave.data(), wave.size(), {{0, wave.size(), {{StandardFilter::Delta, 1}}}});
  EXPECT_TRUE(tooBig.definitions.empty());
  EXPECT_TRUE(tooBig.data == wave);

  std::vector<uint8_t> plain = text(5000);
  EXPECT_TRUE(qoxpack::planFilters(plain.data(), plain.size(), {}).empty());
  qoxpack::FilterOptions rgb;
  // A stride of 100 is not a multiple of three bytes per pixel, so the planner returns no block.
  rgb.forced = {{StandardFilter::RgbImage, 1, 100, 0}};  // not whole pixels: refused
  EXPECT_TRUE(qoxpack::planFilters(plain.data(), plain.size(), rgb).empty());
}

TEST_F(FilterFixture, IncompleteBlockStopsFlushAtItsStart) {
  std::vector<uint8_t> file = audio(8000, 1);
  qoxpack::FilteredData f =
      encoder.apply(file.data(), file.size(), {{100, 4000, {{StandardFilter::Delta, 1}}}});
  produce(f.data.data(), 100);
  ASSERT_TRUE(define(f.definitions[0].record));
  produce(f.data.data() + 100, 3000);
  inner.flushWindow();
  EXPECT_EQ(io.out, std::vector<uint8_t>(file.begin(), file.begin() + 100));
  EXPECT_EQ(inner.flushedPos(), 100u);
  // Producing the remaining bytes completes the block, so the second flush writes it, decoded,
  // along with the rest.
  produce(f.data.data() + 3100, f.data.size() - 3100);
  inner.flushWindow();
  EXPECT_TRUE(io.out == file);
}

// A block announced while the window still holds a whole round of unwritten
// output lies in the next round; the flush that writes that round must not
// run the filter over the old bytes at the same positions.
TEST_F(FilterFixture, DeferredDefinitionSkipsOneFlush) {
  // The unwritten data runs from 0x100 up to the window's end and wraps round to 0x80. Only
  // 0x80..0xFF, 0x80 bytes in all, is free.
  const uint32_t flushed = 0x100, out = 0x80;  // 0x80 bytes free before unwritten data
  std::vector<uint8_t> old = randomBytes(Decoder::kWindowSize, 11);
  std::memcpy(inner.window(), old.data(), Decoder::kWindowSize);
  inner.flushedPos() = flushed;
  inner.outPos() = out;

  std::vector<uint8_t> block = audio(3000, 1);
  std::vector<uint8_t> stored =
      qoxpack::forwardTransform({StandardFilter::Delta, 1}, block.data(), block.size(), 0);
  // The block would start at 0x80 + 0x200 = 0x280, which still holds old bytes not yet written. It
  // therefore belongs to the next round of the window.
  const uint32_t offset = 0x200;  // beyond the 0x80 free bytes
  ASSERT_TRUE(define(encoder.definitionFor({StandardFilter::Delta, 1}, offset, uint32_t(stored.size()))));
  ASSERT_TRUE(inner.pendingFilters()[0]->deferred);

  inner.flushWindow();  // writes the old round untouched
  // The expected output is the old round exactly as it stands: from flushed to the window's end,
  // then from 0 up to out.
  std::vector<uint8_t> expect(old.begin() + flushed, old.end());
  expect.insert(expect.end(), old.begin(), old.begin() + out);
  ASSERT_TRUE(io.out == expect);
  EXPECT_EQ(livePending(), 1u);
  // The filter stays pending after that flush, but no longer deferred, so the next flush may run
  // it.
  EXPECT_FALSE(inner.pendingFilters()[0]->deferred);

  // Fills the 0x200 bytes before the block's start, then the stored block. The expected output
  // adds the gap and the untransformed block.
  std::vector<uint8_t> gap = randomBytes(offset, 12);
  produce(gap);
  produce(stored);
  inner.flushWindow();
  expect.insert(expect.end(), gap.begin(), gap.end());
  expect.insert(expect.end(), block.begin(), block.end());
  EXPECT_TRUE(io.out == expect);
}

// A block is deferred when its start offset reaches the free part of the window (the
// bytes from the output position up to the first unwritten one): an offset equal to the
// free space already lands on unwritten data of this round.
TEST_F(FilterFixture, DeferredFromAnOffsetEqualToTheFreeSpace) {
  struct Case {
    uint32_t flushed, out, offset;
    bool deferred;
  } cases[] = {
      {0x100, 0x80, 0x00, false},   {0x100, 0x80, 0x7F, false}, {0x100, 0x80, 0x80, true},
      {0x100, 0x80, 0x81, true},    {0x80, 0x80, 0x80, false},  {0x10, 0x3FFFF0, 0x1F, false},
      {0x10, 0x3FFFF0, 0x20, true},
  };
  // The free space is flushed - out, wrapping round the window. For 0x100 and 0x80 it is 0x80
  // bytes, so offsets 0x7F and below stay in this round and 0x80 and above are deferred. With
  // equal positions the offset 0x80 is not deferred. The last two cases have a free part that
  // wraps past the window's end, and they put its deferral boundary at offset 0x20.
  for (const Case& c : cases) {
    inner.resetFilters();
    inner.flushedPos() = c.flushed;
    inner.outPos() = c.out;
    qoxpack::FilterEncoder fresh;  // numbers its first filter anew, as the reset decoder expects
    ASSERT_TRUE(define(fresh.definitionFor({StandardFilter::Delta, 1}, c.offset, 16)));
    ASSERT_NE(inner.pendingFilters()[0], nullptr);
    EXPECT_EQ(inner.pendingFilters()[0]->deferred, c.deferred)
        << std::hex << "flushed " << c.flushed << ", out " << c.out << ", offset " << c.offset;
  }
}

// Definition bytes built by hand for custom programs.
struct Definition {
  uint8_t flags = 0x80 | 0x20;  // number and length given
  std::vector<uint8_t> bytes;
};
// Writes the fields as VM numbers in this order: coded number, block start, block length, then
// code size and code bytes if there is code, then user data size and bytes. The tests use coded
// number 1 for filter 0 and coded number 0 to reset. Leaving code out makes the definition reuse
// an existing filter.
Definition customDefinitionBytes(uint32_t codedNumber, uint32_t start, uint32_t length,
                                 const std::vector<uint8_t>& code,
                                 const std::vector<uint8_t>& userData = {}) {
  Definition d;
  BitWriter w;
  qoxpack::writeVmNumber(w, codedNumber);
  qoxpack::writeVmNumber(w, start);
  qoxpack::writeVmNumber(w, length);
  if (!code.empty()) {
    qoxpack::writeVmNumber(w, uint32_t(code.size()));
    for (uint8_t b : code) w.putBits(b, 8);
  }
  if (!userData.empty()) {
    // Flag 0x08 announces the user data that follows the code.
    d.flags |= 0x08;
    qoxpack::writeVmNumber(w, uint32_t(userData.size()));
    for (uint8_t b : userData) w.putBits(b, 8);
  }
  d.bytes = std::move(w.bytes());
  return d;
}
std::vector<uint8_t> customDefinition(uint32_t codedNumber, uint32_t start, uint32_t length,
                                      const std::vector<uint8_t>& code,
                                      const std::vector<uint8_t>& userData = {}) {
  Definition d = customDefinitionBytes(codedNumber, start, length, code, userData);
  // makeFilterRecord adds the length form in front, which define() strips again.
  return qoxpack::makeFilterRecord(d.flags, d.bytes);
}

std::vector<uint8_t> assemble(const char* source) {
  qoxpack::AssembledProgram a = qoxpack::assembleVmProgram(source);
  // An assembler error fails the test but still returns the code it got, possibly empty.
  EXPECT_TRUE(a.ok) << a.error;
  return a.code;
}

TEST_F(FilterFixture, CustomProgramSeesFilePositionAndUserData) {
  // With 1000 bytes before the block, the file position is 1000 = 0x3E8, stored as E8 03 00 00. R4
  // holds the block length 16, stored as 10 00 00 00. Offsets 0, 4, 8 and 12 of the 16-byte result
  // show these values and the user data in turn.
  std::vector<uint8_t> code = assemble(R"(
    mov r0, [0x3C024]      ; file position of the block
    mov [0], r0
    mov r1, [0x3C040]      ; first user data word
    mov [4], r1
    mov [8], r6            ; R6 holds the position too
    mov [12], r4           ; and R4 the block length
  )");
  produce(randomBytes(1000, 13));
  ASSERT_TRUE(define(customDefinition(1, 0, 16, code, {0xDE, 0xAD, 0xBE, 0xEF})));
  produce(std::vector<uint8_t>(16, 0));
  inner.flushWindow();
  ASSERT_EQ(io.out.size(), 1016u);
  const uint8_t want[16] = {0xE8, 0x03, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0xE8, 0x03, 0, 0, 16, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(io.out.data() + 1000, want, 16));
}

TEST_F(FilterFixture, BadCheckBytePassesBlockThrough) {
  std::vector<uint8_t> code = assemble("mov [0], 0\n");
  // XORing the first code byte with 0x55 changes the check byte. The decoder still accepts the
  // definition but leaves the block's bytes as they were.
  code[0] ^= 0x55;
  std::vector<uint8_t> data = randomBytes(64, 14);
  ASSERT_TRUE(define(customDefinition(1, 0, 64, code)));
  produce(data);
  inner.flushWindow();
  EXPECT_EQ(io.out, data);
}

TEST_F(FilterFixture, ExplicitNumberZeroResetsFilters) {
  std::vector<uint8_t> code = assemble("nop\n");
  // Coded numbers 1 and 2 create two programs, since each carries code and each new number is the
  // next one in the list.
  ASSERT_TRUE(define(customDefinition(1, 0, 4, code)));
  ASSERT_TRUE(define(customDefinition(2, 0, 4, code)));
  EXPECT_EQ(inner.filterPrograms().size(), 2u);
  // Number 0 deletes everything and must define filter 0 anew with its code.
  EXPECT_FALSE(define(customDefinition(0, 0, 4, {})));
  EXPECT_EQ(inner.filterPrograms().size(), 1u);
  inner.resetFilters();
  // After the reset, coded number 0 with code gives one program again. Only one pending filter
  // stays live, because the earlier one was dropped with the reset.
  ASSERT_TRUE(define(customDefinition(1, 0, 4, code)));
  ASSERT_TRUE(define(customDefinition(0, 0, 4, code)));
  EXPECT_EQ(inner.filterPrograms().size(), 1u);
  EXPECT_EQ(livePending(), 1u);
  EXPECT_FALSE(define(customDefinition(3, 0, 4, {})));  // number 2 is past the list
}

TEST_F(FilterFixture, DefinitionLimits) {
  std::vector<uint8_t> code = assemble("nop\n");
  struct Case {
    const char* what;
    Definition def;
    bool ok;
  } cases[] = {
      {"code size 0", customDefinitionBytes(1, 0, 4, {}), false},
      {"code size 0x10000", customDefinitionBytes(1, 0, 4, std::vector<uint8_t>(0x10000, 0)), false},
      // Read as far as the definition reader looks (32 KiB), zeros after.
      {"code size 0xFFFF", customDefinitionBytes(1, 0, 4, std::vector<uint8_t>(0xFFFF, 0)), true},
      {"user data 0xFFFF", customDefinitionBytes(1, 0, 4, code, std::vector<uint8_t>(0xFFFF, 1)), true},
      {"user data 0x10000", customDefinitionBytes(1, 0, 4, code, std::vector<uint8_t>(0x10000, 1)), false},
      {"number past the list", customDefinitionBytes(3, 0, 4, code), false},
  };
  for (Case& c : cases) {
    inner.resetFilters();
    EXPECT_EQ(c.ok, inner.addFilter(c.def.flags, c.def.bytes.data(), uint32_t(c.def.bytes.size()))) << c.what;
  }
}

TEST_F(FilterFixture, DefinitionCutShortReadsZeros) {
  // The 300 code bytes need the two-byte length form. Skipping the flags and those two bytes at
  // offset 3 leaves the definition itself, which is cut to 20 bytes here.
  std::vector<uint8_t> record = customDefinition(1, 0, 4, std::vector<uint8_t>(300, 0x77));
  // Keep the flags, shorten the definition to 20 bytes: the code reads zeros.
  std::vector<uint8_t> bytes(record.begin() + 3, record.begin() + 23);
  ASSERT_TRUE(inner.addFilter(record[0], bytes.data(), uint32_t(bytes.size())));
  std::vector<uint8_t> data = randomBytes(4, 15);
  produce(data);
  inner.flushWindow();
  EXPECT_EQ(io.out, data);  // check byte wrong: pass-through
}

TEST_F(FilterFixture, BoundsOnFilterLists) {
  std::vector<uint8_t> code = assemble("nop\n");
  // Pending filters: each definition reuses filter 0 for a block far ahead.
  ASSERT_TRUE(define(customDefinition(1, 1000, 4, code)));
  size_t accepted = 1;
  while (accepted < 20000 && define(customDefinition(1, 1000, 4, {}))) ++accepted;
  EXPECT_EQ(accepted, 8192u);
  EXPECT_EQ(livePending(), 8192u);

  inner.resetFilters();
  size_t programs = 0;
  // Each new coded number with code adds a program. Flushing and clearing the pending list after
  // each one means only the program limit of 1024 stops the loop.
  while (programs < 5000 && define(customDefinition(uint32_t(programs) + 1, 1000, 4, code))) {
    ++programs;
    inner.flushWindow();  // keep the pending list short
    inner.pendingFilters().clear();
  }
  EXPECT_EQ(programs, 1024u);

  // Large user data: the byte budget stops definitions well before memory runs out.
  inner.resetFilters();
  ASSERT_TRUE(define(customDefinition(1, 1000, 4, code)));
  size_t big = 0;
  // A definition with 0xFFFF bytes of user data and no code. The decoder stops accepting them
  // after more than 500 but before 5000, with its held bytes at no more than 64 MiB.
  Definition withData = customDefinitionBytes(1, 1000, 4, {}, std::vector<uint8_t>(0xFFFF, 1));
  while (big < 5000 &&
         inner.addFilter(withData.flags, withData.bytes.data(), uint32_t(withData.bytes.size())))
    ++big;
  EXPECT_GT(big, 500u);
  EXPECT_LT(big, 5000u);
  EXPECT_LE(inner.vm().heldBytes, size_t(64) << 20);
}

TEST_F(FilterFixture, ReadFilterFromBitStream) {
  std::vector<uint8_t> record =
      encoder.definitionFor({StandardFilter::Delta, 2}, 7, 300);  // new filter: carries its code
  BitInput& in = inner.input();
  BitWriter w;
  // Three leading bits before the record, skipped again below, place the definition off a byte
  // boundary.
  w.putBits(0x5, 3);  // the definition need not be byte-aligned
  for (uint8_t b : record) w.putBits(b, 8);
  std::memcpy(in.buffer, w.bytes().data(), w.bytes().size());
  in.dataEnd = int32_t(w.bytes().size());
  in.skip(3);
  ASSERT_TRUE(inner.readFilterFromBits());
  ASSERT_EQ(livePending(), 1u);
  // The block start 7 and length 300 come from the record. Register 0 starts as 2, the Delta
  // channel count, and the new program is recognised as a standard one.
  EXPECT_EQ(inner.pendingFilters()[0]->blockStart, 7u);
  EXPECT_EQ(inner.pendingFilters()[0]->blockLength, 300u);
  EXPECT_EQ(inner.pendingFilters()[0]->initRegisters[0], 2u);
  EXPECT_EQ(inner.filterPrograms()[0]->instructions[0].opcode, VmOpcode::Standard);

  // The same record cut off after 10 bytes: the input runs dry before the end.
  inner.resetFilters();
  in.reset();
  std::memset(in.buffer, 0, 64);
  std::memcpy(in.buffer, record.data(), 10);
  in.dataEnd = 10;
  // Only 10 bytes of the record are present, so reading fails rather than accepting a shortened
  // definition.
  EXPECT_FALSE(inner.readFilterFromBits());
}

// Edge cases of the transforms on the filter memory itself.
struct StandardFixture : ::testing::Test {
  FilterVm vm;
  uint32_t reg[8] = {};
  void load(const std::vector<uint8_t>& bytes) {
    vm.setMemory(0, bytes.data(), bytes.size());
    reg[4] = uint32_t(bytes.size());
  }
  std::vector<uint8_t> at(uint32_t address, size_t n) {
    return std::vector<uint8_t>(vm.memory() + address, vm.memory() + address + n);
  }
};

TEST_F(StandardFixture, X86CallAddresses) {
  struct Case {
    std::vector<uint8_t> in;
    uint32_t fileOffset;
    std::vector<uint8_t> out;
  } cases[] = {
      // The address field is at position 1: 0x10 - 1.
      {{0xE8, 0x10, 0, 0, 0, 0}, 0, {0xE8, 0x0F, 0, 0, 0, 0}},
      {{0xE8, 0x10, 0, 0, 0, 0}, 0x100, {0xE8, 0x0F, 0xFF, 0xFF, 0xFF, 0}},
      // a < 0 and a + off >= 0: a + 2^24.
      {{0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0}},
      // a < 0 with a + off < 0 is left alone, as is a >= 2^24.
      {{0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0}, 0, {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0}},
      {{0xE8, 0x00, 0x00, 0x00, 0x01, 0}, 0, {0xE8, 0x00, 0x00, 0x00, 0x01, 0}},
      // Four bytes or fewer: nothing.
      {{0xE8, 0x10, 0, 0}, 0, {0xE8, 0x10, 0, 0}},
      // E9 belongs to the call-and-jump kind only.
      {{0xE9, 0x10, 0, 0, 0, 0}, 0, {0xE9, 0x10, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    load(c.in);
    reg[6] = c.fileOffset;
    runStandardFilter(StandardFilter::X86Call, vm.memory(), reg);
    EXPECT_EQ(at(0, c.in.size()), c.out);
  }
  load({0xE9, 0x10, 0, 0, 0, 0});
  reg[6] = 0;
  runStandardFilter(StandardFilter::X86CallJump, vm.memory(), reg);
  EXPECT_EQ(at(0, 6), (std::vector<uint8_t>{0xE9, 0x0F, 0, 0, 0, 0}));
}

TEST_F(StandardFixture, UpperCaseEscapes) {
  // Byte 2 escapes the byte after it: 2,'a' gives 'A' (0x61 - 0x20), 2,2 gives 2, and 2,0x22 gives
  // 0x02. The plain 'b' is copied. The 7 input bytes thus give 4 output bytes, placed at address
  // 7.
  load({2, 0x61, 2, 2, 0x62, 2, 0x22});
  runStandardFilter(StandardFilter::UpperCaseText, vm.memory(), reg);
  EXPECT_EQ(at(7, 4), (std::vector<uint8_t>{0x41, 2, 0x62, 0x02}));
  // The output size, 4, and its start address, 7, are stored at fixed addresses as little-endian
  // words.
  EXPECT_EQ(at(FilterVm::kOutputSizeAddress, 4), (std::vector<uint8_t>{4, 0, 0, 0}));
  EXPECT_EQ(at(FilterVm::kOutputDataAddress, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
}

TEST_F(StandardFixture, DeltaChannelsReadSourceInOrder) {
  load({1, 2, 3, 4});
  reg[0] = 2;
  // Each output is the previous output of its channel minus the source byte, starting from 0.
  // Channel 0 gives 0 - 1 = FF, then FF - 2 = FD. Channel 1 gives 0 - 3 = FD, then FD - 4 = F9.
  runStandardFilter(StandardFilter::Delta, vm.memory(), reg);
  // Channel 0 (positions 0, 2) from s0, s1; channel 1 (1, 3) from s2, s3.
  EXPECT_EQ(at(4, 4), (std::vector<uint8_t>{0xFF, 0xFD, 0xFD, 0xF9}));
}

TEST_F(StandardFixture, BlocksAtSizeLimitsAreLeftAlone) {
  std::vector<uint8_t> big(kCopyingFilterLimit, 2);
  load(big);
  // A marker just past a block of kCopyingFilterLimit bytes. These transforms write their output
  // after the input, so if the marker survives, none of them wrote anything.
  vm.memory()[kCopyingFilterLimit] = 0x5A;
  for (StandardFilter k : {StandardFilter::Delta, StandardFilter::RgbImage, StandardFilter::Audio,
                           StandardFilter::UpperCaseText}) {
    runStandardFilter(k, vm.memory(), reg);
    EXPECT_EQ(vm.memory()[kCopyingFilterLimit], 0x5A);
  }
  // At kInPlaceFilterLimit the x86 transform leaves the E8 and its field 02 02 02 02 unchanged.
  reg[4] = kInPlaceFilterLimit;
  vm.memory()[0] = 0xE8;
  runStandardFilter(StandardFilter::X86Call, vm.memory(), reg);
  EXPECT_EQ(at(0, 5), (std::vector<uint8_t>{0xE8, 2, 2, 2, 2}));
}

TEST_F(StandardFixture, RgbWidthOutOfRangeIsSafe) {
  // Widths that put the upper row behind the pixel or past memory.
  for (uint32_t r0 : {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x3FFFFu}) {
    load(randomBytes(0x1D000, 16));
    reg[0] = r0;
    reg[1] = 0xFFFFFFF0;
    runStandardFilter(StandardFilter::RgbImage, vm.memory(), reg);
  }
}

TEST(StandardFilterCode, ForgedCodeIsRecognised) {
  FilterVm vm;
  for (uint32_t k = 1; k <= kStandardFilterCount; ++k) {
    const std::vector<uint8_t>& code = qoxpack::standardFilterCode(StandardFilter(k));
    EXPECT_EQ(code.size(), kStandardFilterSignatures[k - 1].codeLength);
    FilterProgram p;
    // The writer's code for each standard kind has the length its signature records. It prepares
    // to two instructions, the first being Standard with the kind as its operand.
    vm.prepareProgram(code.data(), uint32_t(code.size()), p);
    ASSERT_EQ(p.instructions.size(), 2u);
    EXPECT_EQ(p.instructions[0].opcode, VmOpcode::Standard);
    EXPECT_EQ(p.instructions[0].op1.value, k);
    // One flipped bit breaks the check byte: no longer standard.
    std::vector<uint8_t> broken = code;
    broken[5] ^= 0x10;
    vm.prepareProgram(broken.data(), uint32_t(broken.size()), p);
    EXPECT_EQ(p.instructions.size(), 1u);
  }
}

}  // namespace

// Whole streams: the writer's filtered data through the LZ encoder, with the
// definitions at their positions, decoded by a fresh Decoder.
#include "qoxpack/lz_encoder.h"

namespace {

// Serves one file's packed bytes in pieces of up to count bytes, then returns 0 once they run out.
// next switches to the following file and starts again at its first byte.
class StreamIo : public DecoderIo {
 public:
  explicit StreamIo(const std::vector<uint8_t>& packed) : packed_(packed) {}
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = std::min<size_t>(size_t(count), packed_.size() - pos_);
    std::memcpy(buf, packed_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    out.insert(out.end(), data, data + length);
  }
  void next(const std::vector<uint8_t>& packed) {
    packed_ = packed;
    pos_ = 0;
  }
  std::vector<uint8_t> out;

 private:
  std::vector<uint8_t> packed_;
  size_t pos_ = 0;
};

// Packs each file (solid after the first), decodes them in turn, and returns
// the decoded files.
std::vector<std::vector<uint8_t>> roundTrip(const std::vector<std::vector<uint8_t>>& files,
                                            const std::vector<std::vector<qoxpack::FilterBlock>>& blocks,
                                            uint64_t* filtersWritten = nullptr) {
  // One FilterEncoder and one LzEncoder serve all files, so filter numbers and LZ state carry over
  // from file to file. Each file after the first is compressed solid.
  qoxpack::FilterEncoder filters;
  LzEncoder lz;
  std::vector<std::vector<uint8_t>> packed;
  for (size_t i = 0; i < files.size(); ++i) {
    qoxpack::FilteredData f = filters.apply(files[i].data(), files[i].size(), blocks[i]);
    LzFileExtras extras;
    // Hands the definitions to the LZ encoder with their positions, so they are written into the
    // stream where the decoder must meet them.
    for (const qoxpack::FilterDefinition& d : f.definitions) extras.filters.push_back({d.position, d.record});
    packed.push_back(lz.compress(f.data.data(), f.data.size(), i > 0, &extras));
  }
  if (filtersWritten) *filtersWritten = lz.stats().filters;
  StreamIo io(packed[0]);
  Decoder dec(io);
  dec.initialise();
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < files.size(); ++i) {
    io.next(packed[i]);
    io.out.clear();
    // The wanted size is this file's length, so decoding stops at the file's end. The Decoder
    // itself is reused, solid for every file after the first.
    dec.setWantedSize(int64_t(files[i].size()));
    dec.decode(29, i > 0);
    out.push_back(io.out);
  }
  return out;
}

TEST(FilterRoundTrip, EveryTransformThroughLzStream) {
  for (const RoundTrip& t : roundTrips()) {
    SCOPED_TRACE(t.name);
    std::vector<uint8_t> file = text(777);
    file.insert(file.end(), t.data.begin(), t.data.end());
    uint64_t written = 0;
    // The block starts at 777, after the plain text, and leaves the last 100 bytes of the file
    // unfiltered.
    auto out = roundTrip({file}, {{{777, t.data.size() - 100, t.chain}}}, &written);
    EXPECT_EQ(written, t.chain.size());
    EXPECT_TRUE(out[0] == file);
  }
}

TEST(FilterRoundTrip, SolidFilesShareFilterNumbers) {
  std::vector<uint8_t> a = x86Like(50000, 21), b = x86Like(40000, 22);
  std::vector<FilterSpec> x86 = {{StandardFilter::X86Call}};
  uint64_t written = 0;
  auto out =
      roundTrip({a, b}, {{{0, 50000, x86}}, {{100, 30000, x86}, {30100, 9000, {{StandardFilter::Delta, 2}}}}},
                &written);
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(out[0] == a);
  EXPECT_TRUE(out[1] == b);
}

TEST(FilterRoundTrip, FileLargerThanTheWindow) {
  // Blocks stay pending across the flushes of a full window and across its wrap.
  std::vector<uint8_t> exe;
  std::vector<uint8_t> piece = x86Like(300000, 23);
  while (exe.size() < Decoder::kWindowSize + 700000) exe.insert(exe.end(), piece.begin(), piece.end());
  exe[0] = 'M';
  exe[1] = 'Z';
  auto blocks = qoxpack::planFilters(exe.data(), exe.size(), {});
  ASSERT_GT(blocks.size(), 32u);
  auto out = roundTrip({exe}, {blocks});
  EXPECT_TRUE(out[0] == exe);
}

}  // namespace

// The audio transform against a plain transcription of its rule, so that the
// decoder and the encoder (which share the predictor) cannot be wrong together.
TEST(StandardTransforms, AudioMatchesItsRuleWrittenOut) {
  std::mt19937 rng(11);
  std::vector<uint8_t> source(6000);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = uint8_t(128 + 60 * std::sin(double(i) / 9) + rng() % 9);
  const uint32_t n = uint32_t(source.size()), channels = 3;
  std::vector<uint8_t> expected(n);
  size_t src = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    // Each channel keeps its own state. d1..d3 hold the last three deltas, k1..k3 are the
    // prediction weights, and dif sums the error of seven candidate weight changes.
    uint32_t prevByte = 0, dif[7] = {};
    int32_t prevDelta = 0, k1 = 0, k2 = 0, k3 = 0, d1 = 0, d2 = 0, d3 = 0;
    for (uint32_t i = c, count = 0; i < n; i += channels, ++count) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      // The prediction is (8 * previous output + k1*d1 + k2*d2 + k3*d3) / 8, kept to one byte. The
      // output is the prediction minus the source byte, with source bytes read in order, channel
      // after channel.
      uint32_t pred =
          ((8 * prevByte + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3)) >> 3) & 0xFF;
      uint32_t cur = source[src++];
      pred -= cur;
      expected[i] = uint8_t(pred);
      prevDelta = int8_t(uint8_t(pred - prevByte));
      prevByte = pred;
      // The error of each candidate compares the source byte, read as a signed value and scaled by
      // 8, with the last deltas added or subtracted.
      int32_t d = int8_t(uint8_t(cur)) * 8;
      int32_t errors[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; ++j) dif[j] += uint32_t(std::abs(errors[j]));
      // At every 32nd sample of the channel, the first included, the candidate with the smallest
      // summed error moves one weight by 1. The weights stay within -17..16, and the sums start
      // again from zero.
      if (count % 32 == 0) {
        int best = 0;
        for (int j = 1; j < 7; ++j)
          if (dif[j] < dif[best]) best = j;
        for (auto& v : dif) v = 0;
        if (best == 1 && k1 >= -16) --k1;
        if (best == 2 && k1 < 16) ++k1;
        if (best == 3 && k2 >= -16) --k2;
        if (best == 4 && k2 < 16) ++k2;
        if (best == 5 && k3 >= -16) --k3;
        if (best == 6 && k3 < 16) ++k3;
      }
    }
  }
  FilterVm vm;
  std::memcpy(vm.memory(), source.data(), n);
  // R0 holds the channel count and R4 the length. The transform writes its output right after the
  // input, at address n, where it is compared with the rule's result.
  uint32_t reg[8] = {channels, 0, 0, 0, n, 0, 0, 0x40000};
  runStandardFilter(StandardFilter::Audio, vm.memory(), reg);
  EXPECT_EQ(0, std::memcmp(vm.memory() + n, expected.data(), n));
}
