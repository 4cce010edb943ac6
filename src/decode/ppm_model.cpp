/*
 * Holds the model's state changes and the per-symbol decoding loop on top of the unit allocator.
 * restart builds an order-0 context with all 256 symbols. decodeStep codes one symbol from
 * minContext, escaping down the suffix chain with masking until some context yields it.
 * finishSymbol then either steps to the found state's successor or calls updateModel, which adds
 * the symbol to the contexts that escaped and builds successor contexts lazily from text
 * positions. Decoding checks context and state-array references against the area bounds before
 * following them, and damage yields -1 or a model restart.
 */
#include "decode/ppm_model.h"

#include <array>

#include "decode/decoder.h"

using namespace ppm;

namespace {

// Maps the unmasked count minus one to a SEE row; for example, indices 3 → 3, 4..5 → 4 and 6..8 →
// 5.
constexpr std::array<uint8_t, 256> makeSymbolCountClass() {
  std::array<uint8_t, 256> t{};
  t[0] = 0, t[1] = 1, t[2] = 2;
  // From 3 on, value v is used (v - 2) times: one 3, two 4s, three 5s, ...
  uint32_t value = 3, left = 1, step = 1;
  for (int i = 3; i < 256; ++i) {
    t[i] = uint8_t(value);
    if (--left == 0) {
      left = ++step;
      ++value;
    }
  }
  return t;
}
// Offsets for the suffix's symbol count minus one: 0 for one symbol, 2 for two, 4 for up to
// eleven, and 6 beyond. They stay even because prevSuccess fills bit 0 of the binSumm column.
constexpr std::array<uint8_t, 256> makeBinaryCountClass() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6;
  return t;
}
// The value is 8 for symbols 64 and above. It is used as hiBitsFlag and, doubled, as a binSumm
// column bit.
constexpr std::array<uint8_t, 256> makeHighBitFlag() {
  std::array<uint8_t, 256> t{};
  for (int i = 64; i < 256; ++i) t[i] = 8;
  return t;
}
static_assert(makeSymbolCountClass()[255] == 24, "25 SEE rows");

constexpr uint16_t kInitialEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

// Indexed by a binary probability's top bits (*bs >> 10). It becomes initEscape, which seeds the
// total of a context that grows from one state to two.
const uint8_t PpmModel::kEscapeEstimate[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
const std::array<uint8_t, 256> PpmModel::kSymbolCountClass = makeSymbolCountClass();
const std::array<uint8_t, 256> PpmModel::kBinaryCountClass = makeBinaryCountClass();
const std::array<uint8_t, 256> PpmModel::kHighBitFlag = makeHighBitFlag();

PpmModel::PpmModel() = default;

// escCount starts at 1, so the charMask cleared by restart masks nothing.
void PpmModel::start(int order, uint32_t megabytes) {
  alloc.start(megabytes);
  escCount = 1;
  maxOrder = order;
  restart();
}

void PpmModel::release() {
  alloc.stop();
  minContext = maxContext = foundState = 0;
}

// The root holds all 256 symbols at frequency 1, with total 257, in 128 units (256 × 6 bytes).
// foundState points at its first state, so the first symbol has a state to build on.
void PpmModel::restart() {
  std::memset(charMask, 0, sizeof charMask);
  alloc.initialise();
  // For example, order 6 gives -7. While runLength is negative, (runLength >> 26) & 0x20 adds
  // column 32 in binSumm.
  initRunLength = -(maxOrder < 12 ? maxOrder : 12) - 1;
  minContext = maxContext = alloc.allocContext();
  uint8_t* ctx = at(minContext);
  // A suffix of 0 marks the root, and escaping past it fails validContext.
  st32(ctx + 8, 0);
  orderFall = maxOrder;
  st16(ctx, 256);
  st16(ctx + 2, 257);
  uint32_t stats = alloc.allocUnits(256 / 2);
  st32(ctx + 4, stats);
  uint8_t* s = at(stats);
  for (uint32_t i = 0; i < 256; ++i, s += kStateSize) {
    s[0] = uint8_t(i);
    s[1] = 1;
    setSuccessor(s, 0);
  }
  foundState = stats;
  runLength = initRunLength;
  prevSuccess = 0;
  // Each column's low three bits pick its base value. A higher row (state frequency minus one)
  // subtracts less, so the probability starts higher.
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 64; j += 8) binSumm[i][k + j] = uint16_t(kBinScale - kInitialEscape[k] / (i + 2));
  // The first mean() of each entry is (5i + 10) << 3 >> 3 = 5i + 10.
  for (int i = 0; i < 25; ++i)
    for (auto& e : see[i]) e = {uint16_t((5 * i + 10) << (kPeriodBits - 4)), kPeriodBits - 4, 4};
}

void PpmModel::rescale(uint8_t* ctx) {
  uint8_t* const base = alloc.base;  // a local: byte stores would force reloads of the member
  const uint32_t oldCount = numStats(ctx);
  uint8_t* stats = base + statsRef(ctx);
  uint8_t* p = base + foundState;
  // The found state moves to the front, the others shift up behind it.
  for (; p != stats; p -= kStateSize) swapStates(p, p - kStateSize);
  stats[1] = uint8_t(stats[1] + 4);
  uint32_t total = totalFreq(ctx) + 4;
  // escape starts as the total minus the first state and loses each other state's old frequency,
  // leaving the part owed to no state.
  int escape = int(total) - stats[1];
  const int adder = orderFall != 0;
  // Rounds up unless orderFall is 0.
  stats[1] = uint8_t((stats[1] + adder) >> 1);
  total = stats[1];
  for (uint32_t i = 1; i < oldCount; ++i) {
    p = stats + i * kStateSize;
    escape -= p[1];
    p[1] = uint8_t((p[1] + adder) >> 1);
    total += p[1];
    // Halving is monotonic, so a state can pass its predecessor only if it already exceeded it. It
    // is moved up to its place.
    if (p[1] > p[1 - kStateSize]) {
      // Insertion: keep the array sorted by descending frequency.
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, p, kStateSize);
      uint8_t* q = p;
      do {
        std::memcpy(q, q - kStateSize, kStateSize);
        q -= kStateSize;
      } while (q != stats && tmp[1] > q[1 - kStateSize]);
      std::memcpy(q, tmp, kStateSize);
    }
  }
  uint32_t count = oldCount;
  p = stats + (oldCount - 1) * kStateSize;
  // With the array sorted descending, zeros lie only at the tail. The first state is at least 2
  // after +4 and halving, so the scan stops before the front. Each dropped state adds 1 to escape.
  if (p[1] == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      p -= kStateSize;
    } while (p[1] == 0);
    escape += int(zeros);
    count -= zeros;
    st16(ctx, count);
    // For example, escape 5 → 2 → 1 halves the frequency twice, rounding up. The state is copied
    // out first, because freeing writes a link into the array.
    if (count == 1) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, stats, kStateSize);
      do {
        tmp[1] = uint8_t(tmp[1] - (tmp[1] >> 1));
        escape >>= 1;
      } while (escape > 1);
      // Two 6-byte states fit in each 12-byte unit, so oldCount states used (oldCount + 1) / 2
      // units.
      alloc.freeUnits(statsRef(ctx), UnitAllocator::classOfUnits((oldCount + 1) >> 1));
      std::memcpy(oneState(ctx), tmp, kStateSize);
      foundState = refOf(oneState(ctx));
      return;
    }
  }
  total += uint32_t(escape - (escape >> 1));
  st16(ctx + 2, total);
  // For example, 7 states use 4 units and 5 use 3. The found state is now at the front, so
  // foundState becomes the array start.
  uint32_t n0 = (oldCount + 1) >> 1, n1 = (count + 1) >> 1;
  uint32_t ref = statsRef(ctx);
  if (n0 != n1) {
    ref = alloc.shrinkUnits(ref, n0, n1);
    st32(ctx + 4, ref);
  }
  foundState = ref;
}

// The column has four bits: unmasked < suffix symbols minus n, total < 11 per symbol, more masked
// than unmasked, and hiBitsFlag. A context with all 256 symbols uses dummySee with escape 1.
bool PpmModel::collectMasked(uint8_t* ctx, Masked& m) {
  const uint32_t n = numStats(ctx);
  const uint32_t unmasked = n - uint32_t(numMasked);
  if (n != 256) {
    const uint32_t suffixSymbols = numStats(at(suffixRef(ctx)));
    m.see = &see[kSymbolCountClass[(unmasked - 1) & 255]][(int(unmasked) < int(suffixSymbols) - int(n)) +
                                                          2 * (totalFreq(ctx) < 11 * n) +
                                                          4 * (uint32_t(numMasked) > unmasked) + hiBitsFlag];
    m.escape = m.see->mean();
  } else {
    m.see = &dummySee;
    m.escape = 1;
  }
  uint8_t* p = at(statsRef(ctx));
  const uint8_t* const end = p + n * kStateSize;
  const uint8_t mark = escCount;
  uint32_t sum = 0, k = 0;
  // Without branches: which states are masked is close to random. A masked state is
  // written too, and overwritten by the next unmasked one.
  for (; p != end && k < unmasked; p += kStateSize) {
    // 0u - take is all ones for an unmasked state and zero for a masked one, so sum adds only
    // unmasked frequencies.
    const uint32_t take = charMask[p[0]] != mark;
    m.states[k] = p;
    sum += p[1] & (0u - take);
    k += take;
  }
  m.sum = sum;
  m.count = k;
  return k == unmasked && k != 0;
}

// Builds the chain of order+1 contexts that the found state's pending successor (a text
// position) stands for. Returns the deepest new context, or 0 when memory runs out.
uint32_t PpmModel::createSuccessors(bool skip, uint8_t* p1) {
  uint8_t* const base = alloc.base;  // a local: byte stores would force reloads of the member
  uint8_t* fs = base + foundState;
  // Suffix states whose successor still equals upBranch stand for the same unbuilt context, so
  // they join the chain.
  const uint32_t upBranch = successor(fs);
  const uint8_t symbol = fs[0];
  uint8_t* pc = base + minContext;
  uint8_t* chain[kMaxOrder];
  int depth = 0;
  bool walk = true;
  // With skip, the walk starts at the suffix, and p1 stands for the state already found there.
  if (!skip) {
    chain[depth++] = fs;
    walk = suffixRef(pc) != 0;
  }
  uint8_t* p = p1;
  while (walk) {
    pc = base + suffixRef(pc);
    if (!p) {
      if (numStats(pc) != 1) {
        p = findState(base + statsRef(pc), numStats(pc), symbol);
        if (!p) return 0;
      } else {
        p = oneState(pc);
      }
    }
    // A different successor is a built context, and it becomes the parent of the new chain.
    if (successor(p) != upBranch) {
      pc = base + successor(p);
      break;
    }
    if (depth >= kMaxOrder) return 0;
    chain[depth++] = p;
    p = nullptr;
    walk = suffixRef(pc) != 0;
  }
  if (depth == 0) return uint32_t(pc - base);

  // Each new context holds one state: the text byte at upBranch, with the next text position as
  // its successor.
  uint8_t up[kStateSize];
  up[0] = base[upBranch];
  setSuccessor(up, upBranch + 1);
  if (numStats(pc) != 1) {
    if (uint32_t(pc - base) <= alloc.textPointer) return 0;
    uint8_t* s = findState(base + statsRef(pc), numStats(pc), up[0]);
    if (!s) return 0;
    uint32_t cf = s[1] - 1u;
    uint32_t s0 = totalFreq(pc) - numStats(pc) - cf;
    if (s0 == 0) s0 = 1;  // only a damaged model gets here; keeps the division defined
    // For example, cf = 3 and s0 = 10 give 2·3 ≤ 10, so 1 + (15 > 10) = 2; cf = 9 and s0 = 10 give
    // 1 + 47/20 = 3.
    up[1] = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    up[1] = oneState(pc)[1];
  }
  // Chain entries are popped from the lowest order up. Each new context's suffix is the one built
  // before it, and the found state gets the deepest one last.
  do {
    uint32_t c = alloc.allocContext();
    if (!c) return 0;
    uint8_t* ctx = base + c;
    st16(ctx, 1);
    std::memcpy(oneState(ctx), up, kStateSize);
    st32(ctx + 8, uint32_t(pc - base));
    setSuccessor(chain[--depth], c);
    pc = ctx;
  } while (depth != 0);
  return uint32_t(pc - base);
}

void PpmModel::updateModel() {
  uint8_t* const base = alloc.base;  // a local: byte stores would force reloads of the member
  uint8_t* fsp = base + foundState;
  const uint8_t fsSymbol = fsp[0];
  const uint32_t fsFreq = fsp[1];
  uint32_t fsSuccessor = successor(fsp);
  uint8_t* mc = base + minContext;
  uint8_t* p = nullptr;

  // Runs only for a frequency below 31 (kMaxFrequency / 4). p is passed on to createSuccessors.
  if (fsFreq < kMaxFrequency / 4 && suffixRef(mc) != 0) {
    uint8_t* c = base + suffixRef(mc);
    if (numStats(c) != 1) {
      uint8_t* stats = base + statsRef(c);
      p = findState(stats, numStats(c), fsSymbol);
      if (!p) return restartAfterExhaustion();  // a damaged model: start afresh
      // Moves one step towards the front when the state reaches its predecessor's frequency.
      if (p != stats && p[1] >= p[1 - kStateSize]) {
        swapStates(p, p - kStateSize);
        p -= kStateSize;
      }
      if (p[1] < kMaxFrequency - 9) {
        p[1] = uint8_t(p[1] + 2);
        addTotal(c, 2);
      }
    } else {
      p = oneState(c);
      p[1] = uint8_t(p[1] + (p[1] < 32));
    }
  }

  // finishSymbol sends orderFall 0 here only when the successor is not a context, so it is built
  // from the suffix side without recording a text byte.
  if (orderFall == 0) {
    uint32_t c = createSuccessors(true, p);
    if (!c) return restartAfterExhaustion();
    setSuccessor(base + foundState, c);
    minContext = maxContext = c;
    return;
  }

  // next is the text position after the byte. New states take it as their successor until their
  // contexts exist.
  alloc.base[alloc.textPointer++] = fsSymbol;
  uint32_t next = alloc.textPointer;
  if (alloc.textPointer >= alloc.unitsStart) return restartAfterExhaustion();

  if (fsSuccessor) {
    if (fsSuccessor <= alloc.textPointer) {
      fsSuccessor = createSuccessors(false, p);
      if (!fsSuccessor) return restartAfterExhaustion();
    }
    // At full order, the new states point straight at the successor context.
    if (--orderFall == 0) {
      next = fsSuccessor;
      alloc.textPointer -= (maxContext != minContext);
    }
  } else {
    // With no successor, the state points at the text position and minContext stays current.
    setSuccessor(base + foundState, next);
    fsSuccessor = minContext;
  }

  const uint32_t ns = numStats(mc);
  // s0 is the weight of minContext's other symbols: its total, less one per symbol and less the
  // found state's frequency above 1.
  const uint32_t s0 = totalFreq(mc) - ns - (fsFreq - 1);
  for (uint32_t cr = maxContext; cr != minContext; cr = suffixRef(base + cr)) {
    if (cr == 0) return restartAfterExhaustion();  // broken suffix chain: damaged model
    uint8_t* c = base + cr;
    const uint32_t ns1 = numStats(c);
    if (ns1 != 1) {
      // An even count fills its units exactly, so a fifth state grows 2 units to 3.
      if ((ns1 & 1) == 0) {
        uint32_t grown = alloc.expandUnits(statsRef(c), ns1 >> 1);
        if (!grown) return restartAfterExhaustion();
        st32(c + 4, grown);
      }
      const uint32_t total = totalFreq(c);
      // Adds 1 when this context has fewer than half of minContext's symbols. It adds 2 more when
      // it has at most a quarter and averages at most 8 per symbol.
      addTotal(c, (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (total <= 8 * ns1)));
    } else {
      // A 1-unit array holds two states. The old frequency doubles while below 30 and otherwise
      // becomes 120.
      uint32_t arr = alloc.allocUnits(1);
      if (!arr) return restartAfterExhaustion();
      uint8_t* s = base + arr;
      std::memcpy(s, oneState(c), kStateSize);
      st32(c + 4, arr);
      s[1] = s[1] < kMaxFrequency / 4 - 1 ? uint8_t(s[1] * 2) : uint8_t(kMaxFrequency - 4);
      st16(c + 2, s[1] + initEscape + (ns > 3));
    }
    // For example, fsFreq 1, total 10 and s0 20 give cf = 32 and sf = 30, so cf = 1 + 1 + 0 = 2
    // and the total gains 3.
    uint32_t cf = 2 * fsFreq * (totalFreq(c) + 6);
    const uint32_t sf = s0 + totalFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      addTotal(c, 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      addTotal(c, cf);
    }
    uint8_t* s = base + statsRef(c) + ns1 * kStateSize;
    s[0] = fsSymbol;
    s[1] = uint8_t(cf);
    setSuccessor(s, next);
    st16(c, ns1 + 1);
  }
  maxContext = minContext = fsSuccessor;
}

// --- decoding ---

template <class Src>
bool PpmModel::startBlock(Src& src, uint32_t& escapeSymbol) {
  // Bit 0x20 resets the model and is followed by a memory byte (megabytes minus 1), bit 0x40
  // brings an escape symbol, and the low five bits give the order.
  const uint32_t flags = src.next();
  const bool reset = (flags & 0x20) != 0;
  uint32_t memory = 0;
  if (reset)
    memory = src.next();
  else if (!alloc.hasBlock())
    return false;
  if (flags & 0x40) escapeSymbol = src.next();
  rc.start(src);
  if (reset) {
    const int order = orderFromField(flags);
    // Field 0 maps to order 1, which ends the file.
    if (order == 1) {
      release();
      return false;
    }
    start(order, memory + 1);
  } else if (foundState == 0) {
    // The previous block ended in damage part-way through a symbol, leaving no found
    // state for the next one to build on. Continuing could only decode garbage, so the
    // continuation is refused; a header with the reset flag starts over.
    return false;
  }
  return minContext != 0;
}

template <class Src>
int PpmModel::decodeStep(Src& src) {
  if (!validContext(minContext) || foundState == 0) return -1;
  // The coder works on a local copy: the model's byte stores could otherwise alias its
  // fields and force a reload after each of them.
  RangeDecoder r = rc;
  // Copies r back into rc on every return, including each -1.
  struct WriteBack {
    RangeDecoder& to;
    const RangeDecoder& from;
    ~WriteBack() { to = from; }
  } writeBack{rc, r};
  uint8_t* const base = alloc.base;
  // The block's last byte plus one; every state array must end within it.
  const uint32_t statsLimit = alloc.heapEnd + UnitAllocator::kUnitSize;
  uint8_t* ctx = base + minContext;
  if (numStats(ctx) != 1) {
    const uint32_t n = numStats(ctx);
    const uint32_t statsAt = statsRef(ctx);
    // The suffix is read on an escape, and by the model update after most symbols.
    __builtin_prefetch(base + suffixRef(ctx));
    if (!validContext(statsAt) || statsAt + n * kStateSize > statsLimit) return -1;
    const uint32_t total = totalFreq(ctx);
    // count lies in [0, total) for a sound stream. Frequencies are summed in order until count
    // falls inside one.
    const uint32_t count = r.count(total);
    if (count >= total) return -1;
    uint8_t* p = base + statsAt;
    uint32_t sum = p[1];
    if (count < sum) {
      // The next context is needed as soon as this symbol is done: start fetching it.
      __builtin_prefetch(base + successor(p));
      r.consume(0, sum);
      firstHit(ctx, p);
    } else {
      prevSuccess = 0;
      const uint8_t* const end = p + n * kStateSize;
      for (p += kStateSize; p != end; p += kStateSize) {
        sum += p[1];
        if (count < sum) break;
      }
      if (p != end) {
        __builtin_prefetch(base + successor(p));
        r.consume(sum - p[1], sum);
        laterHit(ctx, p);
      } else {
        // Past every state, the remainder up to total is the escape, and all states become masked.
        r.consume(sum, total);
        escapeAll(ctx);
      }
    }
  } else {
    uint16_t* bs = binaryProbability(ctx);
    const uint32_t bound = *bs;
    if (r.binaryCount() < bound) {
      __builtin_prefetch(base + successor(oneState(ctx)));
      r.consume(0, bound);
      binaryHit(ctx, bs);
    } else {
      r.consume(bound, kBinScale);
      binaryMiss(ctx, bs);
    }
  }
  // Each pass steps down the suffix chain, skipping every context whose symbol count equals
  // numMasked, and codes against the unmasked states.
  while (foundState == 0) {
    r.normalise(src);
    do {
      ++orderFall;
      minContext = suffixRef(base + minContext);
      if (!validContext(minContext)) return -1;
    } while (numStats(base + minContext) == uint32_t(numMasked));
    ctx = base + minContext;
    const uint32_t n = numStats(ctx);
    const uint32_t statsAt = statsRef(ctx);
    // n < numMasked would underflow the unmasked count in collectMasked.
    if (!validContext(statsAt) || statsAt + n * kStateSize > statsLimit || n < uint32_t(numMasked)) return -1;
    Masked m;
    if (!collectMasked(ctx, m)) return -1;
    const uint32_t scale = m.escape + m.sum;
    const uint32_t count = r.count(scale);
    if (count >= scale) return -1;
    if (count < m.sum) {
      uint32_t sum = 0;
      uint8_t* const* q = m.states;
      // The loop ends inside the states because count < m.sum.
      for (;; ++q) {
        sum += (*q)[1];
        if (count < sum) break;
      }
      __builtin_prefetch(base + successor(*q));
      r.consume(sum - (*q)[1], sum);
      maskedHit(ctx, m, *q);
    } else {
      r.consume(m.sum, scale);
      maskedMiss(ctx, m);
    }
  }
  // Read before finishSymbol, because a restart inside updateModel moves foundState to the root's
  // first state.
  const int symbol = base[foundState];
  finishSymbol();
  r.normalise(src);
  return symbol;
}

// Instances for MemorySource; InputSource is instantiated by its uses below.
template bool PpmModel::startBlock(MemorySource&, uint32_t&);
template int PpmModel::decodeStep(MemorySource&);

namespace {
// The decoder's input buffer as a byte source for the range decoder.
struct InputSource {
  BitInput& input;
  DecoderIo& io;
  uint8_t next() { return input.nextPpmByte(io); }
};
}  // namespace

// A fresh source per call; it holds only references, so it keeps no byte state between calls.
bool Decoder::startPpmBlock() {
  InputSource src{input, io};
  return ppm->startBlock(src, escapeSymbol);
}

int Decoder::decodePpmSymbol() {
  InputSource src{input, io};
  return ppm->decodeSymbol(src);
}
