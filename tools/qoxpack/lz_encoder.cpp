#include "qoxpack/lz_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qoxpack/lz_forms.h"
#include "qoxpack/lz_huffman.h"

namespace {

using namespace lz;

// A match this long is taken without looking one byte on.
constexpr uint32_t kNoLazyLength = 32;
constexpr uint32_t kGoodLength = 8;
// Incompressible stretches: after this many literals in a row the search walks
// only a few chain links and skips the lazy look, and after kSparseAfter it
// searches (and hashes) ever fewer positions, down to one in kSparseMaxStep.
// Random data then costs little more than a literal per byte; the first match
// found restores the full effort.
constexpr uint32_t kCheapAfter = 64;
constexpr uint32_t kSparseAfter = 512;
constexpr uint32_t kSparseMaxStep = 32;
constexpr int kCheapChain = 2;
// The chains link positions with equal 4-byte hashes: a 3-byte key would fill
// them with candidates that a far match cannot use (it needs 4 or 5 bytes), and
// each step is a cache miss. Near 3-byte matches come from a one-entry table.
constexpr int kHashBits = 20;
constexpr int kHash3Bits = 16;
constexpr int kHash8Bits = 20;
constexpr uint32_t kNone = 0;  // hash entries hold position + 1

// One coded item: a symbol of prefix code `table` (0 main, 1 distance, 2 low
// distance, 3 repeat length) or `bits` plain bits (table kRaw).
struct Code {
  uint8_t table;
  uint8_t bits;
  uint16_t value;
};
constexpr uint8_t kRaw = 4;

struct Candidate {
  uint32_t length = 0;
  uint32_t distance = 0;
  int value = 0;  // estimated bits saved against literals
};

uint32_t bitLength(uint32_t v) {
  return v ? 32 - uint32_t(__builtin_clz(v)) : 0;
}

}  // namespace

struct LzEncoder::State {
  LzEncoderOptions opt;

  // Match history: buf holds the last window of earlier files and the current
  // file; bufStart is the session position of buf[0].
  std::vector<uint8_t> buf;
  uint32_t bufStart = 0;
  uint32_t nextInsert = 0;  // session position of the next byte to hash
  std::vector<uint32_t> head = std::vector<uint32_t>(1u << kHashBits);
  std::vector<uint32_t> head2 = std::vector<uint32_t>(1u << 16);
  std::vector<uint32_t> head3 = std::vector<uint32_t>(1u << kHash3Bits);
  std::vector<uint32_t> head8 = std::vector<uint32_t>(1u << kHash8Bits);
  std::vector<uint32_t> prev;  // the hash chains: each position's previous one with its hash
  // Binary trees (options.binaryTree): head holds each tree's root and son the
  // two subtrees of every position in the window, smaller bytes first.
  std::vector<uint32_t> son;
  bool treeMode = false;

  // The Decoder's state as it will stand after reading what was written.
  uint32_t lastDistances[4] = {};
  uint32_t lastMatchDistance = 0, lastMatchLength = 0;
  uint32_t lastLowOffset = 0;
  bool tablesValid = false;
  uint8_t previousLengths[lz::kTableLengths] = {};
  uint8_t lengths[lz::kTableLengths] = {};
  uint16_t codes[lz::kTableLengths] = {};

  std::vector<Code> raw, coded;
  LzStats stats;
  // Literals in a row, carried across blocks: with short blocks, incompressible
  // data would otherwise take the full search again at each one.
  uint32_t misses = 0;

  // Price-driven parsing (options.optimal). Prices are in sixteenths of a bit:
  // the code lengths of the last table set, since a block's statistics are
  // much like those of the one before; before the first table of a stream,
  // the frequencies of the block parsed so far.
  struct Node {
    uint32_t cost;
    uint32_t length;  // of the step that reaches this node; 1 with distance 0: a literal
    uint32_t distance;
    MatchHistory history;
    // Nonzero: the step is a match of this length at `distance`, a literal and
    // then the repeat of that distance for `length` bytes.
    uint32_t matchFirst;
  };
  std::vector<Node> nodes;
  std::vector<std::pair<uint32_t, uint32_t>> found;  // (length, distance), longer ones later
  uint32_t blockFreq[lz::kTableLengths] = {};
  uint32_t price[lz::kTableLengths] = {};
  uint32_t longLengthPrice[256] = {};
  uint32_t repeatLengthPrice[256] = {};
  bool pricesFromTables = false;

  // A block parsed twice (options.reparse): the first parse records the
  // matches found at each position, the second prices them by the codes the
  // first parse's statistics give and reads them back instead of searching.
  bool recording = false, replaying = false;
  uint32_t replayBase = 0;
  std::vector<uint32_t> replayStart;  // per position from replayBase: first entry + 1, 0 = none
  std::vector<uint16_t> replayCount;
  std::vector<std::pair<uint32_t, uint32_t>> replayMatches;

  void remember(uint32_t p) {
    size_t i = p - replayBase;
    if (i >= replayStart.size()) {
      replayStart.resize(i + 1, 0);
      replayCount.resize(i + 1, 0);
    }
    if (replayStart[i]) return;
    replayStart[i] = uint32_t(replayMatches.size()) + 1;
    replayCount[i] = uint16_t(found.size());
    replayMatches.insert(replayMatches.end(), found.begin(), found.end());
  }
  // The recorded matches at p, cut to the data left before `stop`.
  void recall(uint32_t p, uint32_t maxLen) {
    found.clear();
    size_t i = p - replayBase;
    if (i >= replayStart.size() || !replayStart[i]) return;
    // A place with no matches may point just past the last one recorded.
    const auto* m = replayMatches.data() + (replayStart[i] - 1);
    for (uint16_t k = 0; k < replayCount[i]; ++k) {
      auto [len, d] = m[k];
      len = std::min(len, maxLen);
      if (len < 2 || (len == 2 && d > kMaxShortDistance)) continue;
      if (!found.empty() && found.back().first >= len) continue;
      found.push_back({len, d});
    }
  }

  void reset() {
    bufStart += uint32_t(buf.size());
    buf.clear();
    nextInsert = bufStart;
    std::fill(head.begin(), head.end(), kNone);
    std::fill(head2.begin(), head2.end(), kNone);
    std::fill(head3.begin(), head3.end(), kNone);
    std::fill(head8.begin(), head8.end(), kNone);
    std::memset(lastDistances, 0, sizeof lastDistances);
    lastMatchDistance = lastMatchLength = lastLowOffset = 0;
    misses = 0;
    tablesValid = false;
    std::memset(previousLengths, 0, sizeof previousLengths);
    // Prices must not outlive the stream: each file's output would otherwise
    // depend on what the encoder packed before it.
    pricesFromTables = false;
  }

  // Switches the 4-byte match finder; the other kind's links are forgotten.
  // Each finder's memory is taken when it is first used.
  void useTrees(bool on) {
    if (on && son.empty()) son.assign(2 * size_t(kWindowSize), kNone);
    if (!on && prev.empty()) prev.assign(kWindowSize, 0);
    if (on != treeMode) std::fill(head.begin(), head.end(), kNone);
    treeMode = on;
  }

  const uint8_t* at(uint32_t p) const { return buf.data() + (p - bufStart); }
  uint32_t end() const { return bufStart + uint32_t(buf.size()); }

  static uint32_t hash4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  static uint32_t hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHash3Bits);
  }
  static uint32_t hash8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - kHash8Bits));
  }
  static uint32_t hash2(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

  void insertUpTo(uint32_t p) {
    for (; nextInsert < p; ++nextInsert) {
      if (nextInsert + 3 < end()) {
        if (treeMode) {
          // Positions passed over inside a match are only put into the tree:
          // a shallow walk keeps most of its order at a fraction of the
          // misses of a full one.
          if (nextInsert + 5 < p) __builtin_prefetch(&head[hash4(at(nextInsert + 2))]);
          treeInsert(nextInsert, std::max(opt.chainLength / 3, 1), 0, nullptr);
        } else {
          uint32_t h = hash4(at(nextInsert));
          prev[nextInsert & (kWindowSize - 1)] = head[h];
          head[h] = nextInsert + 1;
        }
      }
      insertShort(nextInsert);
    }
  }
  void insertShort(uint32_t p) {
    if (p + 7 < end()) head8[hash8(at(p))] = p + 1;
    if (p + 2 < end()) head3[hash3(at(p))] = p + 1;
    if (p + 1 < end()) head2[hash2(at(p))] = p + 1;
  }

  // Puts p (with 4 bytes after it) at the root of its tree, walking at most
  // `depth` nodes. With `best`, the matches met on the way that are longer than
  // *best (and at most maxLen) are appended to found, each longer than the one
  // before. A walk cut short leaves the rest of the old tree behind.
  void treeInsert(uint32_t p, int depth, uint32_t maxLen, uint32_t* best) {
    constexpr uint32_t kMask = kWindowSize - 1;
    uint32_t limit = std::min(opt.treeNiceLength, end() - p);
    uint32_t h = hash4(at(p));
    uint32_t cur = head[h];
    head[h] = p + 1;
    uint32_t* smaller = &son[2 * (p & kMask)];
    uint32_t* larger = smaller + 1;
    uint32_t lenSmaller = 0, lenLarger = 0;
    uint32_t history = p - bufStart;
    const uint8_t* cp = at(p);
    for (;;) {
      uint32_t d = p - (cur - 1);
      if (cur == kNone || d > kMaxDistance || d > history || depth-- <= 0) {
        *smaller = *larger = kNone;
        return;
      }
      uint32_t q = cur - 1;
      uint32_t* pair = &son[2 * (q & kMask)];
      const uint8_t* cq = at(q);
      uint32_t len = std::min(lenSmaller, lenLarger);
      if (cq[len] == cp[len]) {
        while (++len < limit && cq[len] == cp[len]) {
        }
        if (best) {
          // The length is measured on the bytes themselves: the walk's
          // shared-prefix count trusts the tree's order, and a walk that met
          // the end of the data (a file of a solid run, with more to come)
          // placed p by its first bytes only.
          uint32_t cap = std::min(maxLen, 258 + lengthBonus(d));
          uint32_t got = matchLength(p, q, cap);
          if (got > *best) {
            *best = got;
            found.push_back({got, d});
          }
        }
        if (len == limit) {
          *smaller = pair[0];
          *larger = pair[1];
          return;
        }
      }
      if (cq[len] < cp[len]) {
        *smaller = cur;
        smaller = &pair[1];
        cur = *smaller;
        lenSmaller = len;
      } else {
        *larger = cur;
        larger = &pair[0];
        cur = *larger;
        lenLarger = len;
      }
    }
  }

  // The tree's matches at p (appended to found), inserting p if it is next.
  void treeMatches(uint32_t p, uint32_t maxLen, int depth, uint32_t& best) {
    if (nextInsert != p) return;
    if (p + 3 < end()) treeInsert(p, depth, maxLen, &best);
    insertShort(p);
    nextInsert = p + 1;
  }

  uint32_t matchLength(uint32_t p, uint32_t q, uint32_t maxLen) const {
    const uint8_t* a = at(p);
    const uint8_t* b = at(q);
    uint32_t n = 0;
    for (; n + 8 <= maxLen; n += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
    }
    while (n < maxLen && a[n] == b[n]) ++n;
    return n;
  }

  // How a match would be coded from the current state, as the Decoder reads it.
  Form formOf(uint32_t length, uint32_t distance, int* repIndex) const {
    return formFor(opt, matchHistory(), length, distance, repIndex);
  }
  MatchHistory matchHistory() const {
    return {{lastDistances[0], lastDistances[1], lastDistances[2], lastDistances[3]},
            lastMatchLength,
            lastMatchDistance};
  }

  int valueOf(uint32_t length, uint32_t distance) const {
    int rep = 0;
    switch (formOf(length, distance, &rep)) {
      case Form::RepeatLast:
        return int(length) * 8 - 4;
      case Form::Repeated:
        return int(length) * 8 - 7 - rep;
      case Form::Short:
        return int(length) * 8 - 10 - int(bitLength(distance));
      case Form::Long:
        return int(length) * 8 - 8 - int(bitLength(distance)) * 3 / 2;
      case Form::None:
        break;
    }
    return -1000;
  }

  void consider(Candidate& best, uint32_t length, uint32_t distance) const {
    if (length < opt.minMatch || length < 2) return;
    if (opt.onlyDistance && distance != opt.onlyDistance) return;
    int v = valueOf(length, distance);
    if (v > best.value) best = {length, distance, v};
  }

  Candidate findBest(uint32_t p, uint32_t stop, int chainLength) {
    insertUpTo(p);
    Candidate best;
    uint32_t maxLen = std::min(stop - p, kMaxMatch);
    if (maxLen < 2) return best;
    uint32_t history = p - bufStart;
    uint32_t shortCand = head2[hash2(at(p))];  // read before p may enter it
    if (opt.useRepeatLast && lastMatchLength && lastMatchLength <= maxLen && lastMatchDistance <= history &&
        matchLength(p, p - lastMatchDistance, lastMatchLength) == lastMatchLength)
      consider(best, lastMatchLength, lastMatchDistance);
    if (opt.useRepeatedDistances)
      for (uint32_t d : lastDistances)
        if (d && d <= history) {
          uint32_t len = matchLength(p, p - d, std::min(maxLen, kMaxRepeatedLength));
          // Each shorter length is codable too; the longest is the one that counts.
          consider(best, len, d);
        }
    if (opt.useMatches && maxLen >= 3) {
      uint32_t near = head3[hash3(at(p))];
      if (near != kNone && p - (near - 1) <= kMaxDistance && p - (near - 1) <= history)
        consider(best, matchLength(p, near - 1, std::min(maxLen, 258 + lengthBonus(p - (near - 1)))),
                 p - (near - 1));
    }
    if (opt.useMatches && maxLen >= 4 && treeMode) {
      found.clear();
      uint32_t longest = 1;
      treeMatches(p, maxLen, chainLength, longest);
      for (auto [len, d] : found) consider(best, len, d);
    } else if (opt.useMatches && maxLen >= 4) {
      uint32_t cand = head[hash4(at(p))];
      bool cut = false;
      for (int steps = chainLength; cand != kNone && steps > 0; --steps) {
        // Past a good length, another long walk rarely pays for its misses.
        if (!cut && best.length >= opt.niceLength / 4) {
          cut = true;
          steps = std::min(steps, std::max(1, chainLength / 4));
        }
        uint32_t q = cand - 1;
        uint32_t d = p - q;
        if (d > kMaxDistance || d > history) break;
        cand = prev[q & (kWindowSize - 1)];
        // A candidate that differs where the best so far ends cannot beat it.
        if (best.length >= 4 && best.length < maxLen && *at(q + best.length) != *at(p + best.length))
          continue;
        uint32_t len = matchLength(p, q, std::min(maxLen, 258 + lengthBonus(d)));
        if (len > best.length || len == best.length) consider(best, len, d);
        if (len >= std::min(maxLen, opt.niceLength)) break;
      }
    }
    if (opt.useShortDistances) {
      uint32_t cand = shortCand;
      if (cand != kNone && p - (cand - 1) <= kMaxShortDistance && p - (cand - 1) <= history)
        consider(best, matchLength(p, cand - 1, 2), p - (cand - 1));
    }
    if (recording && best.length) {
      found.assign(1, {best.length, best.distance});
      remember(p);
    }
    return best;
  }

  void pushSymbol(uint8_t table, uint32_t symbol) {
    raw.push_back({table, 0, uint16_t(symbol)});
    blockFreq[lz::kTableOffset[table] + symbol]++;
  }
  void pushBits(uint32_t value, uint32_t bits) {
    if (bits) raw.push_back({kRaw, uint8_t(bits), uint16_t(value)});
  }
  void shiftDistances(uint32_t distance) {
    lastDistances[3] = lastDistances[2];
    lastDistances[2] = lastDistances[1];
    lastDistances[1] = lastDistances[0];
    lastDistances[0] = distance;
  }

  // Codes a match and moves the mirrored state on; false if no form fits.
  bool codeMatch(uint32_t length, uint32_t distance) {
    int rep = 0;
    switch (formOf(length, distance, &rep)) {
      case Form::RepeatLast:
        pushSymbol(0, kRepeatLast);
        return true;
      case Form::Repeated: {
        pushSymbol(0, kRepeatedDistance + uint32_t(rep));
        for (int i = rep; i > 0; --i) lastDistances[i] = lastDistances[i - 1];
        lastDistances[0] = distance;
        uint32_t k = kTables.lengthSlot[length - 2];
        pushSymbol(3, k);
        pushBits(length - 2 - kTables.lengthBase[k], kTables.lengthExtraBits[k]);
        break;
      }
      case Form::Short: {
        uint32_t i = 0;
        while (i < 7 && distance - 1 >= uint32_t(kTables.shortDistanceBase[i + 1])) ++i;
        pushSymbol(0, kShortDistance + i);
        pushBits(distance - 1 - kTables.shortDistanceBase[i], kTables.shortDistanceExtraBits[i]);
        shiftDistances(distance);
        break;
      }
      case Form::Long: {
        uint32_t coded = length - 3 - lengthBonus(distance);
        uint32_t k = kTables.lengthSlot[coded];
        pushSymbol(0, kLongMatch + k);
        pushBits(coded - kTables.lengthBase[k], kTables.lengthExtraBits[k]);
        uint32_t d0 = distance - 1;
        uint32_t slot = kTables.distanceSlot(d0);
        pushSymbol(1, slot);
        uint32_t extra = d0 - kTables.distanceBase[slot];
        uint32_t bits = kTables.distanceExtraBits[slot];
        if (slot <= 9) {
          pushBits(extra, bits);
        } else {
          if (bits > 4) pushBits(extra >> 4, bits - 4);
          pushSymbol(2, extra & 15);  // may become a repeat in finishLowCodes
        }
        shiftDistances(distance);
        stats.lengthAdditions[lengthBonus(distance)]++;
        break;
      }
      case Form::None:
        return false;
    }
    lastMatchLength = length;
    lastMatchDistance = distance;
    return true;
  }

  void updatePrices() {
    if (pricesFromTables) {
      for (int i = 0; i < lz::kTableLengths; ++i)
        price[i] = 16 * (lengths[i] ? lengths[i] : lz::kMaxCodeLength);
    } else {
      for (int t = 0; t < 4; ++t) {
        const uint32_t* f = blockFreq + lz::kTableOffset[t];
        double total = lz::kTableSize[t];
        for (int v = 0; v < lz::kTableSize[t]; ++v) total += f[v];
        for (int v = 0; v < lz::kTableSize[t]; ++v)
          price[lz::kTableOffset[t] + v] =
              uint32_t(std::clamp(16 * std::log2(total / (f[v] + 1)), 16.0, 16.0 * lz::kMaxCodeLength));
      }
    }
    for (uint32_t coded = 0; coded < 256; ++coded) {
      uint32_t k = kTables.lengthSlot[coded];
      uint32_t extra = 16u * kTables.lengthExtraBits[k];
      longLengthPrice[coded] = price[kLongMatch + k] + extra;
      repeatLengthPrice[coded] = price[lz::kTableOffset[3] + k] + extra;
    }
  }

  // Price of a long match's distance (slot, extra bits, low part).
  uint32_t distancePrice(uint32_t distance) const {
    uint32_t d0 = distance - 1;
    uint32_t slot = kTables.distanceSlot(d0);
    uint32_t bits = kTables.distanceExtraBits[slot];
    uint32_t p = price[lz::kTableOffset[1] + slot];
    if (slot <= 9) return p + 16 * bits;
    uint32_t low = (d0 - kTables.distanceBase[slot]) & 15;
    return p + 16 * (bits > 4 ? bits - 4 : 0) + price[lz::kTableOffset[2] + low];
  }

  uint32_t shortPrice(uint32_t distance) const {
    uint32_t i = 0;
    while (i < 7 && distance - 1 >= uint32_t(kTables.shortDistanceBase[i + 1])) ++i;
    return price[kShortDistance + i] + 16u * kTables.shortDistanceExtraBits[i];
  }

  // The matches at p that are longer than every one nearer: a short-distance
  // pair, the 3-byte table's entry, then the tree (or the hash chain) and the
  // 8-byte table's entry.
  void collectMatches(uint32_t p, uint32_t maxLen, int chainLength) {
    if (replaying) {
      recall(p, maxLen);
      return;
    }
    collectFresh(p, maxLen, chainLength);
    if (recording) remember(p);
  }
  void collectFresh(uint32_t p, uint32_t maxLen, int chainLength) {
    found.clear();
    insertUpTo(p);
    if (treeMode && p + 9 < end()) {
      // The next position's roots: their misses overlap with this walk.
      __builtin_prefetch(&head[hash4(at(p + 1))]);
      __builtin_prefetch(&head8[hash8(at(p + 1))]);
    }
    uint32_t history = p - bufStart, best = 1;
    if (opt.useShortDistances) {
      uint32_t cand = head2[hash2(at(p))];
      if (cand != kNone && p - (cand - 1) <= kMaxShortDistance && p - (cand - 1) <= history &&
          matchLength(p, cand - 1, 2) == 2) {
        found.push_back({2, p - (cand - 1)});
        best = 2;
      }
    }
    if (!opt.useMatches || maxLen < 3) return;
    uint32_t near = head3[hash3(at(p))];
    if (near != kNone && p - (near - 1) <= kMaxDistance && p - (near - 1) <= history) {
      uint32_t d = p - (near - 1);
      uint32_t len = matchLength(p, near - 1, std::min(maxLen, 258 + lengthBonus(d)));
      if (len > best && len >= 3) found.push_back({best = len, d});
    }
    if (maxLen < 4) return;
    uint32_t far = maxLen >= 8 && best < 8 ? head8[hash8(at(p))] : kNone;  // read before p may enter it
    if (treeMode) {
      treeMatches(p, maxLen, chainLength, best);
    }
    uint32_t cand = treeMode ? kNone : head[hash4(at(p))];
    for (int steps = chainLength; cand != kNone && steps > 0; --steps) {
      uint32_t q = cand - 1;
      uint32_t d = p - q;
      if (d > kMaxDistance || d > history) break;
      cand = prev[q & (kWindowSize - 1)];
      if (best >= 4 && best < maxLen && *at(q + best) != *at(p + best)) continue;
      uint32_t len = matchLength(p, q, std::min(maxLen, 258 + lengthBonus(d)));
      if (len > best) found.push_back({best = len, d});
      if (len >= std::min(maxLen, opt.niceLength)) break;
    }
    if (maxLen >= 8 && best < 8) {
      // The last place of this 8-byte string: far copies that the chain,
      // crowded by common short strings, does not reach. A walk that found 8
      // bytes or more has passed the copies this one entry could add.
      uint32_t d = p - (far - 1);
      if (far != kNone && d > 0 && d <= kMaxDistance && d <= history) {
        uint32_t len = matchLength(p, far - 1, std::min(maxLen, 258 + lengthBonus(d)));
        if (len > best && len >= 8) found.push_back({best = len, d});
      }
    }
  }

  void relax(uint32_t from, uint32_t length, uint32_t distance, uint32_t cost) {
    Node& n = nodes[from + length];
    if (cost < n.cost) {
      n.cost = cost;
      n.length = length;
      n.distance = distance;
      n.matchFirst = 0;
    }
  }

  // Parses up to kChunk bytes from p by the cheapest path through them, as
  // priced now, and codes it; returns the position reached. A match of the
  // nice length or more is taken at once and ends the chunk.
  uint32_t parseChunk(uint32_t p, uint32_t stop) {
    constexpr uint32_t kChunk = 4096;
    updatePrices();
    uint32_t n = std::min(stop - p, kChunk);
    nodes.resize(kChunk + kMaxMatch + 1);
    nodes[0] = {0, 0, 0, matchHistory(), 0};
    // Nodes are readied only as far as a step can reach: a long match ends a
    // chunk early, and text has one every few hundred bytes.
    uint32_t ready = 1;
    uint32_t end = n;
    for (uint32_t i = 0; i < end; ++i) {
      for (; ready <= i + kMaxMatch; ++ready) nodes[ready].cost = UINT32_MAX;
      Node& node = nodes[i];
      if (i > 0 && node.matchFirst) {
        const Node& from = nodes[i - node.length - 1 - node.matchFirst];
        int rep = 0;
        Form form = formFor(opt, from.history, node.matchFirst, node.distance, &rep);
        MatchHistory h1 = advance(from.history, form, rep, node.matchFirst, node.distance);
        form = formFor(opt, h1, node.length, node.distance, &rep);
        node.history = advance(h1, form, rep, node.length, node.distance);
      } else if (i > 0) {
        const Node& from = nodes[i - node.length];
        node.history = from.history;
        if (node.distance) {
          int rep = 0;
          Form form = formFor(opt, from.history, node.length, node.distance, &rep);
          node.history = advance(from.history, form, rep, node.length, node.distance);
        }
      }
      const MatchHistory& h = node.history;
      uint32_t q = p + i;
      uint32_t maxLen = std::min(stop - q, kMaxMatch);
      relax(i, 1, 0, node.cost + price[*at(q)]);
      if (maxLen < 2) continue;
      uint32_t longest = 0, longestDistance = 0;
      uint32_t history = q - bufStart;
      // A match, one literal, then its distance again: a copy with one byte
      // changed. The node after the literal may be reached more cheaply
      // another way, which would lose the distance.
      auto viaLiteral = [&](uint32_t first, uint32_t d, uint32_t firstCost) {
        if (!opt.useRepeatedDistances || first + 3 > maxLen) return;
        uint32_t r = q + first + 1;
        uint32_t len = matchLength(r, r - d, std::min(maxLen - first - 1, kMaxRepeatedLength));
        if (len < 2) return;
        uint32_t cost = firstCost + price[*at(r - 1)] + price[kRepeatedDistance] + repeatLengthPrice[len - 2];
        Node& t = nodes[i + first + 1 + len];
        if (cost < t.cost) {
          t.cost = cost;
          t.length = len;
          t.distance = d;
          t.matchFirst = first;
        }
      };
      for (int r = 0; r < 4 && opt.useRepeatedDistances; ++r) {
        uint32_t d = h.distances[r];
        bool seen = false;
        for (int k = 0; k < r; ++k) seen |= h.distances[k] == d;
        if (!d || seen || d > history) continue;
        uint32_t len = matchLength(q, q - d, std::min(maxLen, kMaxRepeatedLength));
        uint32_t cost = 0;
        for (uint32_t l = 2; l <= len; ++l) {
          bool last = opt.useRepeatLast && l == h.lastLength && d == h.lastDistance;
          cost = node.cost + (last ? price[kRepeatLast]
                                   : price[kRepeatedDistance + uint32_t(r)] + repeatLengthPrice[l - 2]);
          relax(i, l, d, cost);
        }
        if (len >= 2) viaLiteral(len, d, cost);
        if (len > longest) longest = len, longestDistance = d;
      }
      collectMatches(q, maxLen, opt.chainLength);
      uint32_t shorter = 1;
      for (auto [len, d] : found) {
        bool repeated = false;
        for (uint32_t x : h.distances) repeated |= x == d;
        if (repeated) {
          shorter = len;
          continue;
        }
        if (len == 2) {
          relax(i, 2, d, node.cost + shortPrice(d));
        } else {
          uint32_t bonus = lengthBonus(d);
          uint32_t base = node.cost + distancePrice(d);
          for (uint32_t l = std::max(shorter + 1, 3 + bonus); l <= len; ++l)
            relax(i, l, d, base + longLengthPrice[l - 3 - bonus]);
          if (len >= 3 + bonus) viaLiteral(len, d, base + longLengthPrice[len - 3 - bonus]);
        }
        shorter = len;
        if (len > longest) longest = len, longestDistance = d;
      }
      if (longest >= opt.niceLength) {
        // A long match seldom loses to a path through it; cutting here keeps
        // long runs from costing a search at every byte.
        nodes[i + longest] = {0, longest, longestDistance, {}, 0};
        end = i + longest;
        break;
      }
    }
    // Walk back from the end, then code the path forwards.
    std::vector<std::pair<uint32_t, uint32_t>> path;
    for (uint32_t i = end; i > 0;) {
      const Node& t = nodes[i];
      path.push_back({t.length, t.distance});
      i -= t.length;
      if (t.matchFirst) {
        path.push_back({1, 0});
        path.push_back({t.matchFirst, t.distance});
        i -= 1 + t.matchFirst;
      }
    }
    uint32_t at0 = p;
    for (size_t k = path.size(); k-- > 0;) {
      auto [len, d] = path[k];
      if (d == 0) {
        pushSymbol(0, *at(at0));
        ++misses;
      } else {
        codeMatch(len, d);  // priced in the form it takes, so it always has one
        misses = 0;
      }
      at0 += len;
    }
    return p + end;
  }

  // Parses [pos, limit) of the current file into raw codes until the block is
  // full; returns the new position.
  size_t parseBlock(size_t pos, size_t limit, uint32_t fileBase,
                    const std::vector<LzFilterDefinition>& filters, size_t& filterIndex) {
    raw.clear();
    std::memset(blockFreq, 0, sizeof blockFreq);
    // The candidate found one byte on by the lazy check stays valid after a
    // literal, since a literal changes no distance state.
    Candidate pending;
    size_t pendingPos = SIZE_MAX;
    uint32_t skip = 0;  // positions to pass over before the next search
    while (pos < limit && raw.size() < opt.blockSymbols) {
      if (filterIndex < filters.size() && filters[filterIndex].position <= pos) {
        pushSymbol(0, kFilter);
        for (uint8_t b : filters[filterIndex].bytes) pushBits(b, 8);
        ++filterIndex;
        continue;
      }
      size_t stop = limit;
      if (filterIndex < filters.size()) stop = std::min<size_t>(stop, filters[filterIndex].position);
      uint32_t p = fileBase + uint32_t(pos);
      uint32_t stopAbs = fileBase + uint32_t(stop);
      bool cheap = opt.quickLiteralRuns && misses >= kCheapAfter;
      if (opt.optimal && !cheap && skip == 0) {
        pos = parseChunk(p, stopAbs) - fileBase;
        pendingPos = SIZE_MAX;  // found under a state the chunk has moved on
        continue;
      }
      if (skip > 0) {
        --skip;
        // Positions passed over are not hashed either: in random bytes they
        // would only lengthen the chains.
        insertUpTo(p);
        nextInsert = std::max(nextInsert, p + 1);
        pushSymbol(0, *at(p));
        ++pos;
        ++misses;
        continue;
      }
      Candidate m = pendingPos == pos ? pending : findBest(p, stopAbs, cheap ? kCheapChain : opt.chainLength);
      if (m.length && m.length < kNoLazyLength && opt.lazy && !cheap && p + 1 < stopAbs) {
        // A good match already in hand is seldom beaten one byte on: look less far.
        pending = findBest(p + 1, stopAbs,
                           m.length >= kGoodLength ? std::max(1, opt.chainLength / 4) : opt.chainLength);
        pendingPos = pos + 1;
        if (pending.value > m.value + 6) m = Candidate{};
      }
      if (m.length && codeMatch(m.length, m.distance)) {
        pos += m.length;
        misses = 0;
      } else {
        pushSymbol(0, *at(p));
        ++pos;
        ++misses;
        if (opt.quickLiteralRuns && misses >= kSparseAfter) skip = std::min(kSparseMaxStep, misses / 64) - 1;
      }
    }
    return pos;
  }

  // Code lengths that the parsed block would get (into `out`) and the bits it
  // would take with them, its table header included.
  size_t blockBits(uint8_t* out) const {
    uint32_t freq[lz::kTableLengths];
    std::memcpy(freq, blockFreq, sizeof freq);
    freq[kBlockEnd]++;
    for (int t = 0; t < 4; ++t)
      lz::buildCodeLengths(freq + lz::kTableOffset[t], lz::kTableSize[t], lz::kMaxCodeLength,
                           out + lz::kTableOffset[t]);
    static const uint8_t kZeros[lz::kTableLengths] = {};
    size_t bits =
        std::min(lz::tableHeaderBits(out, previousLengths, true), lz::tableHeaderBits(out, kZeros, false));
    for (const Code& c : raw) bits += c.table == kRaw ? c.bits : out[lz::kTableOffset[c.table] + c.value];
    return bits;
  }

  // What a parse changes besides the codes, to go back to where it began.
  struct ParseMark {
    uint32_t lastDistances[4];
    uint32_t lastMatchDistance, lastMatchLength, misses;
    LzStats stats;
  };
  ParseMark mark() const {
    ParseMark m;
    std::memcpy(m.lastDistances, lastDistances, sizeof lastDistances);
    m.lastMatchDistance = lastMatchDistance;
    m.lastMatchLength = lastMatchLength;
    m.misses = misses;
    m.stats = stats;
    return m;
  }
  void restore(const ParseMark& m) {
    std::memcpy(lastDistances, m.lastDistances, sizeof lastDistances);
    lastMatchDistance = m.lastMatchDistance;
    lastMatchLength = m.lastMatchLength;
    misses = m.misses;
    stats = m.stats;
  }

  // parseBlock, then (options.parsePasses > 1) the same stretch again, priced
  // by the codes of the cheapest parse so far, from the matches the first
  // parse found; the cheapest parse is kept. Prices taken from the block
  // before lead a parse away from what this block's own codes favour.
  size_t parseBlockPasses(size_t pos, size_t limit, uint32_t fileBase,
                          const std::vector<LzFilterDefinition>& filters, size_t& filterIndex) {
    if (opt.parsePasses <= 1 || !opt.optimal) return parseBlock(pos, limit, fileBase, filters, filterIndex);
    ParseMark before = mark();
    size_t start = pos, startFilter = filterIndex;
    recording = true;
    replayBase = fileBase + uint32_t(pos);
    replayStart.clear();
    replayCount.clear();
    replayMatches.clear();
    size_t end = parseBlock(pos, limit, fileBase, filters, filterIndex);
    recording = false;
    size_t endFilter = filterIndex;
    uint8_t bestLengths[lz::kTableLengths];
    size_t bestBits = blockBits(bestLengths);
    ParseMark bestMark = mark();
    std::vector<Code> bestRaw = raw;
    std::vector<uint32_t> bestFreq(blockFreq, blockFreq + lz::kTableLengths);

    uint8_t savedLengths[lz::kTableLengths];
    std::memcpy(savedLengths, lengths, sizeof lengths);
    bool savedFromTables = pricesFromTables;
    size_t savedBlockSymbols = opt.blockSymbols;
    bool savedQuick = opt.quickLiteralRuns;
    replaying = true;
    opt.blockSymbols = SIZE_MAX;  // the same stretch, however many symbols it takes
    opt.quickLiteralRuns = false;
    for (int pass = 1; pass < opt.parsePasses; ++pass) {
      restore(before);
      filterIndex = startFilter;
      std::memcpy(lengths, bestLengths, sizeof lengths);
      pricesFromTables = true;
      parseBlock(start, end, fileBase, filters, filterIndex);
      // A first parse that filled its block right after a definition at
      // `end` wrote it; this one stops before it.
      for (; filterIndex < endFilter; ++filterIndex) {
        pushSymbol(0, kFilter);
        for (uint8_t b : filters[filterIndex].bytes) pushBits(b, 8);
      }
      uint8_t trial[lz::kTableLengths];
      size_t bits = blockBits(trial);
      if (bits >= bestBits) break;
      bestBits = bits;
      std::memcpy(bestLengths, trial, sizeof trial);
      bestMark = mark();
      bestRaw = raw;
      std::copy(blockFreq, blockFreq + lz::kTableLengths, bestFreq.begin());
    }
    replaying = false;
    opt.blockSymbols = savedBlockSymbols;
    opt.quickLiteralRuns = savedQuick;
    std::memcpy(lengths, savedLengths, sizeof lengths);
    pricesFromTables = savedFromTables;
    restore(bestMark);
    raw = std::move(bestRaw);
    std::copy(bestFreq.begin(), bestFreq.end(), blockFreq);
    filterIndex = endFilter;
    return end;
  }

  // Turns raw codes into coded ones, deciding the low-distance repeats: code
  // 16 when this and the next 15 low parts of the block equal lastLowOffset.
  void finishLowCodes(uint32_t& lowOffset) {
    coded.clear();
    std::vector<size_t> lows;
    for (size_t i = 0; i < raw.size(); ++i)
      if (raw[i].table == 2) lows.push_back(i);
    size_t k = 0, repeat = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].table != 2) {
        coded.push_back(raw[i]);
        continue;
      }
      uint32_t v = raw[i].value;
      if (repeat > 0) {
        --repeat;
        ++k;
        continue;
      }
      bool runOf16 = opt.useLowRepeat && v == lowOffset && k + 16 <= lows.size();
      for (size_t j = k; runOf16 && j < k + 16; ++j) runOf16 = raw[lows[j]].value == lowOffset;
      if (runOf16) {
        coded.push_back({2, 0, uint16_t(kLowRepeat)});
        repeat = 15;
      } else {
        coded.push_back(raw[i]);
        lowOffset = v;
      }
      ++k;
    }
  }

  bool codedFitsTables() const {
    for (const Code& c : coded)
      if (c.table != kRaw && lengths[lz::kTableOffset[c.table] + c.value] == 0) return false;
    return true;
  }

  void writeCode(BitWriter& out, const Code& c) const {
    if (c.table == kRaw) {
      out.putBits(c.value, c.bits);
      return;
    }
    int i = lz::kTableOffset[c.table] + c.value;
    out.putBits(codes[i], lengths[i]);
  }
  void writeMain(BitWriter& out, uint32_t symbol) const { writeCode(out, {0, 0, uint16_t(symbol)}); }

  void writeNewTables(BitWriter& out) {
    uint32_t freq[lz::kTableLengths] = {};
    for (const Code& c : coded)
      if (c.table != kRaw) freq[lz::kTableOffset[c.table] + c.value]++;
    freq[kBlockEnd]++;
    for (int t = 0; t < 4; ++t)
      lz::buildCodeLengths(freq + lz::kTableOffset[t], lz::kTableSize[t], lz::kMaxCodeLength,
                           lengths + lz::kTableOffset[t]);
    static const uint8_t kZeros[lz::kTableLengths] = {};
    bool delta = opt.forceTableDelta;
    if (!delta && opt.allowTableDelta)
      delta =
          lz::tableHeaderBits(lengths, previousLengths, true) < lz::tableHeaderBits(lengths, kZeros, false);
    lz::writeTableHeader(out, lengths, delta ? previousLengths : kZeros, delta);
    stats.tableHeaders++;
    stats.deltaHeaders += delta;
    std::memcpy(previousLengths, lengths, sizeof previousLengths);
    pricesFromTables = true;
    for (int t = 0; t < 4; ++t)
      lz::assignCodes(lengths + lz::kTableOffset[t], lz::kTableSize[t], codes + lz::kTableOffset[t]);
    tablesValid = true;
  }

  void count() {
    for (size_t i = 0; i < coded.size(); ++i) {
      const Code& c = coded[i];
      if (c.table == 2 && c.value == kLowRepeat) stats.lowRepeats++;
      if (c.table != 0) continue;
      if (c.value < 256)
        stats.literals++;
      else if (c.value == kFilter)
        stats.filters++;
      else if (c.value == kRepeatLast)
        stats.repeatLast++;
      else if (c.value < kShortDistance)
        stats.repeated[c.value - kRepeatedDistance]++;
      else if (c.value < kLongMatch)
        stats.shortMatches++;
      else
        stats.matches++;
    }
  }

  // Writes the parsed block. inBlock: the Decoder is inside an LZ block with
  // the current tables (a solid file that kept them), so new tables need
  // symbol 256 first.
  void writeBlock(BitWriter& out, bool inBlock) {
    if (inBlock) {
      uint32_t low = lastLowOffset;
      finishLowCodes(low);
      if (codedFitsTables()) {
        lastLowOffset = low;
        stats.tablesKept++;
        count();
        for (const Code& c : coded) writeCode(out, c);
        return;
      }
      writeMain(out, kBlockEnd);
      out.putBit(1);
    }
    lastLowOffset = 0;  // reset by every table header
    uint32_t low = 0;
    finishLowCodes(low);
    lastLowOffset = low;
    writeNewTables(out);
    count();
    for (const Code& c : coded) writeCode(out, c);
  }
};

LzEncoder::LzEncoder(const LzEncoderOptions& options) : state_(std::make_unique<State>()) {
  state_->opt = options;
  state_->reset();
}

LzEncoder::~LzEncoder() = default;

LzEncoderOptions& LzEncoder::options() {
  return state_->opt;
}
const LzStats& LzEncoder::stats() const {
  return state_->stats;
}

std::vector<uint8_t> LzEncoder::compress(const uint8_t* data, size_t size, bool solid,
                                         const LzFileExtras* extras) {
  BitWriter out;
  compressTo(out, data, size, solid, extras);
  return std::move(out.bytes());
}

void LzEncoder::compressTo(BitWriter& out, const uint8_t* data, size_t size, bool solid,
                           const LzFileExtras* extras) {
  State& s = *state_;
  if (!solid) s.reset();
  s.useTrees(s.opt.binaryTree);
  // The history is trimmed to the window only once it holds two, so that a
  // solid run of small files does not move 4 MiB for every file.
  if (s.buf.size() > 2 * size_t(kWindowSize)) {
    size_t drop = s.buf.size() - kWindowSize;
    s.buf.erase(s.buf.begin(), s.buf.begin() + ptrdiff_t(drop));
    s.bufStart += uint32_t(drop);
  }
  uint32_t fileBase = s.end();
  s.buf.insert(s.buf.end(), data, data + size);

  static const std::vector<LzFilterDefinition> kNoFilters;
  static const std::vector<LzBlockSwitch> kNoSwitches;
  const auto& filters = extras ? extras->filters : kNoFilters;
  const auto& switches = extras ? extras->switches : kNoSwitches;
  size_t filterIndex = 0, switchIndex = 0;
  // Switches past the end of the data are never reached.
  size_t switchCount = 0;
  while (switchCount < switches.size() && switches[switchCount].position <= size) ++switchCount;

  // inBlock: the Decoder decodes LZ symbols at this point (else it is about
  // to read a block header).
  bool inBlock = solid && s.tablesValid;
  size_t pos = 0;
  for (;;) {
    if (switchIndex < switchCount && switches[switchIndex].position <= pos) {
      if (inBlock) {
        s.writeMain(out, kBlockEnd);
        out.putBit(1);
        s.tablesValid = false;
      }
      out.alignToByte();
      LzSwitchResult r = switches[switchIndex].emit(out, pos);
      ++switchIndex;
      size_t before = pos;
      pos = std::min<size_t>(size, pos + r.consumed);
      if (s.opt.progress && pos > before) s.opt.progress(pos - before);
      s.insertUpTo(fileBase + uint32_t(pos));
      if (r.endsFile) break;
      inBlock = false;
      continue;
    }
    size_t limit = switchIndex < switchCount ? size_t(switches[switchIndex].position) : size;
    size_t before = pos;
    pos = s.parseBlockPasses(pos, limit, fileBase, filters, filterIndex);
    if (s.opt.progress && pos > before) s.opt.progress(pos - before);
    if (pos >= limit) {
      // Definitions at the very end still precede the block end.
      while (filterIndex < filters.size() && filters[filterIndex].position <= pos) {
        s.pushSymbol(0, kFilter);
        for (uint8_t b : filters[filterIndex].bytes) s.pushBits(b, 8);
        ++filterIndex;
      }
    }
    s.writeBlock(out, inBlock);
    inBlock = true;
    if (pos < limit) {
      s.writeMain(out, kBlockEnd);
      out.putBit(1);
      s.tablesValid = false;
      inBlock = false;
      continue;
    }
    if (switchIndex < switchCount) continue;
    s.writeMain(out, kBlockEnd);
    out.putBit(0);
    out.putBit(s.opt.endWithNewTables ? 1 : 0);
    s.tablesValid = !s.opt.endWithNewTables;
    break;
  }
  s.insertUpTo(s.end());
}

std::vector<uint8_t> lzCompress(const uint8_t* data, size_t size, const LzEncoderOptions& options) {
  LzEncoder encoder(options);
  return encoder.compress(data, size);
}
