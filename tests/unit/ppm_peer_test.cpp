// The PPM model checked against a coder written by others: Debian's python3-ppmd holds a
// variant H model behind a range coder of another kind (64-bit low with a carry cache,
// binary symbols split off the top of the range). Our round trips go through qoxpack's
// encoder, which shares every model step with the decoder, so a wrong constant there is
// invisible to them; driving our model with the peer's kind of coder and comparing bytes
// with what the package writes for the same input, order and memory is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode/ppm_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The system interpreter: the package is installed for it, not for one found first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Range encoder of the peer's kind: a 64-bit low whose carry ripples into a cached byte
// and a run of pending 0xFF bytes; normalisation only when the range drops below 2^24.
class CarryRangeEncoder {
 public:
  void encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    low_ += uint64_t(start) * range_;
    range_ *= size;
    normalise();
  }
  // Binary contexts: the hit takes the lower `probability` part of the range, the miss
  // everything above it (not a second scaled product).
  void encodeHit(uint32_t probability) {
    range_ = (range_ >> ppm::kBinScaleBits) * probability;
    normalise();
  }
  void encodeMiss(uint32_t probability) {
    uint32_t bound = (range_ >> ppm::kBinScaleBits) * probability;
    low_ += bound;
    range_ -= bound;
    normalise();
  }
  Bytes finish() {
    for (int i = 0; i < 5; ++i) shiftLow();
    return std::move(out_);
  }

 private:
  void normalise() {
    while (range_ < ppm::kRangeTop) {
      range_ <<= 8;
      shiftLow();
    }
  }
  void shiftLow() {
    if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = uint8_t(low_ >> 32);
      uint8_t pending = cache_;
      do {
        out_.push_back(uint8_t(pending + carry));
        pending = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = uint8_t(low_ >> 24);
    }
    ++cacheSize_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cacheSize_ = 1;
  Bytes out_;
};

// One symbol through the model's coding steps, as the decoder takes them, with the
// intervals handed to the peer-kind coder.
void encodeSymbol(PpmModel& m, CarryRangeEncoder& rc, uint8_t symbol) {
  uint8_t* ctx = m.at(m.minContext);
  const uint32_t n = PpmModel::numStats(ctx);
  if (n == 1) {
    uint16_t* probability = m.binaryProbability(ctx);
    if (PpmModel::oneState(ctx)[0] == symbol) {
      rc.encodeHit(*probability);
      m.binaryHit(ctx, probability);
    } else {
      rc.encodeMiss(*probability);
      m.binaryMiss(ctx, probability);
    }
  } else {
    const uint32_t total = PpmModel::totalFreq(ctx);
    uint8_t* p = m.at(PpmModel::statsRef(ctx));
    if (p[0] == symbol) {
      rc.encode(0, p[1], total);
      m.firstHit(ctx, p);
    } else {
      m.prevSuccess = 0;
      uint32_t sum = 0, i = 0;
      for (; i < n && p[0] != symbol; ++i, p += ppm::kStateSize) sum += p[1];
      if (i < n) {
        rc.encode(sum, p[1], total);
        m.laterHit(ctx, p);
      } else {
        rc.encode(sum, total - sum, total);
        m.escapeAll(ctx);
      }
    }
  }
  while (m.foundState == 0) {
    do {
      ++m.orderFall;
      m.minContext = PpmModel::suffixRef(m.at(m.minContext));
      ASSERT_NE(m.minContext, 0u) << "symbol " << int(symbol) << " missing from the order-0 context";
    } while (PpmModel::numStats(m.at(m.minContext)) == uint32_t(m.numMasked));
    ctx = m.at(m.minContext);
    PpmModel::Masked masked;
    ASSERT_TRUE(m.collectMasked(ctx, masked));
    const uint32_t scale = masked.escape + masked.sum;
    uint32_t sum = 0, i = 0;
    for (; i < masked.count && masked.states[i][0] != symbol; ++i) sum += masked.states[i][1];
    if (i < masked.count) {
      rc.encode(sum, masked.states[i][1], scale);
      m.maskedHit(ctx, masked, masked.states[i]);
    } else {
      rc.encode(masked.sum, masked.escape, scale);
      m.maskedMiss(ctx, masked);
    }
  }
  m.finishSymbol();
}

struct Coded {
  Bytes bytes;
  uint32_t restarts = 0;
};

Coded encodeWithOurModel(const Bytes& data, int order, uint32_t megabytes) {
  PpmModel model;
  model.start(order, megabytes);
  CarryRangeEncoder rc;
  for (uint8_t b : data) {
    encodeSymbol(model, rc, b);
    if (::testing::Test::HasFatalFailure()) return {};
  }
  return {rc.finish(), model.restarts};
}

bool peerInstalled() {
  std::string probe = std::string(kPython) + " -c 'import ppmd' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// What the package writes for `data`: the whole input in one encoder, then its flush.
Bytes encodeWithPeer(const Bytes& data, int order, uint32_t megabytes) {
  static const char* script =
      "import io, sys, ppmd\n"
      "order, mem, src, dst = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]\n"
      "out = io.BytesIO()\n"
      "enc = ppmd.Ppmd7Encoder(out, order, mem)\n"
      "enc.encode(open(src, 'rb').read())\n"
      "enc.flush()\n"
      "open(dst, 'wb').write(out.getvalue())\n";
  const std::filesystem::path dir = ::testing::TempDir();
  const std::string tag = "ppm_peer_" + std::to_string(getpid());
  const std::filesystem::path in = dir / (tag + ".in"), out = dir / (tag + ".out"), py = dir / (tag + ".py");
  std::ofstream(py, std::ios::binary) << script;
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  std::string command = std::string(kPython) + " " + py.string() + " " + std::to_string(order) + " " +
                        std::to_string(megabytes << 20) + " " + in.string() + " " + out.string();
  Bytes result;
  if (std::system(command.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } else {
    ADD_FAILURE() << "failed: " << command;
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(py);
  return result;
}

Bytes makeText(size_t size, uint32_t seed) {
  static const char* words[] = {
      "in ",   "the ",     "beginning ", "was ",     "a ",  "word, ", "and ", "then ", "another\n",
      "one. ", "Numbers ", "follow: ",   "quietly ", "it ", "is ",    "not ", "over "};
  constexpr size_t kWords = sizeof words / sizeof words[0];
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = words[rng() % kWords];
    if (rng() % 40 == 0) out.push_back(uint8_t('0' + rng() % 10));
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

// Records with a growing little-endian counter, small fields, noise and high bytes: every
// byte value turns up, so the 256-symbol root and the high-bit flags are exercised.
Bytes makeBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t counter = 0x7FF0;
  while (out.size() < size) {
    counter += 1 + rng() % 5;
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(counter >> (8 * i)));
    out.push_back(uint8_t(rng()));
    out.push_back(uint8_t(0xC0 | rng() % 8));
    if (rng() % 3 == 0) out.insert(out.end(), 6, 0);
  }
  out.resize(size);
  return out;
}

// Text with a random byte every few dozen: at a high order and 1 MB the contexts fill
// the memory several times over.
Bytes makeRestarting(size_t size, uint32_t seed) {
  Bytes data = makeText(size, seed);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < data.size(); i += 1 + rng() % 48) data[i] = uint8_t(rng());
  return data;
}

size_t firstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

class PpmPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peerInstalled()) GTEST_SKIP() << "python3-ppmd is not installed (scripts/deps.sh installs it)";
  }
  // Returns the number of restarts our model went through.
  uint32_t expectSameBytes(const Bytes& data, int order, uint32_t megabytes, const char* what) {
    Coded ours = encodeWithOurModel(data, order, megabytes);
    if (HasFatalFailure()) return 0;
    Bytes theirs = encodeWithPeer(data, order, megabytes);
    EXPECT_EQ(ours.bytes.size(), theirs.size()) << what << ", order " << order;
    EXPECT_EQ(firstDifference(ours.bytes, theirs), theirs.size())
        << what << ", order " << order << ": first differing byte";
    return ours.restarts;
  }
};

TEST_F(PpmPeer, SameBytesForTextAndBinaryAtSeveralOrders) {
  const Bytes text = makeText(150000, 1), binary = makeBinary(120000, 2);
  for (int order : {2, 3, 6, 16, 64}) {
    expectSameBytes(text, order, 16, "text");
    expectSameBytes(binary, order, 16, "binary");
  }
}

TEST_F(PpmPeer, SameBytesWhenTheMemoryRunsOut) {
  const Bytes data = makeRestarting(1200000, 5);
  for (int order : {8, 64}) EXPECT_GE(expectSameBytes(data, order, 1, "restarting"), 2u) << order;
}

TEST_F(PpmPeer, SameBytesForTinyInputs) {
  for (const Bytes& data : {Bytes{}, Bytes{0}, Bytes{255, 255}, Bytes(3000, 'x')})
    expectSameBytes(data, 4, 1, "tiny");
}

}  // namespace
