/*
 * Builds the prefix codes of an LZ block, then writes or prices the table header that carries
 * their code lengths. buildCodeLengths reruns a plain Huffman build over ever flatter counts until
 * no depth passes the limit, and assignCodes turns the lengths into canonical codes. Both header
 * functions go through planHeader, which turns the 404 lengths into code-length symbols, gives
 * those symbols their own 20-entry code, and packs that code's lengths into 4-bit fields.
 * tableHeaderBits counts exactly what writeTableHeader puts, so the two must change together.
 */
#include "qoxpack/lz_huffman.h"

#include <algorithm>
#include <queue>

namespace lz {

namespace {

// Plain Huffman depths; may exceed any limit.
void huffmanDepths(const uint32_t* freq, int n, uint8_t* depth) {
  // Leaves come first in nodes, one per used symbol, and merged nodes are appended after them;
  // children are indexes into nodes.
  struct Node {
    uint64_t weight;
    int left, right;  // -1 for leaves
    int symbol;
  };
  std::vector<Node> nodes;
  using Item = std::pair<uint64_t, int>;
  // This is a min-heap on (weight, node index), so equal weights are taken lowest index first and
  // the lengths come out the same on every run.
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  for (int i = 0; i < n; ++i) {
    depth[i] = 0;
    if (freq[i] == 0) continue;
    nodes.push_back({freq[i], -1, -1, i});
    heap.push({freq[i], int(nodes.size()) - 1});
  }
  if (nodes.empty()) return;
  // A lone used symbol would be the root at depth 0 and get no code, so it is given length 1.
  if (nodes.size() == 1) {
    depth[nodes[0].symbol] = 1;
    return;
  }
  while (heap.size() > 1) {
    Item a = heap.top();
    heap.pop();
    Item b = heap.top();
    heap.pop();
    nodes.push_back({a.first + b.first, a.second, b.second, -1});
    heap.push({a.first + b.first, int(nodes.size()) - 1});
  }
  // The walk is iterative so deep, skewed trees cannot overflow the call stack; clipping to 255
  // only fits uint8_t, and the caller rejects depths over its limit.
  std::vector<std::pair<int, int>> stack = {{heap.top().second, 0}};
  while (!stack.empty()) {
    auto [index, d] = stack.back();
    stack.pop_back();
    const Node& node = nodes[size_t(index)];
    if (node.left < 0) {
      depth[node.symbol] = uint8_t(std::min(d, 255));
    } else {
      stack.push_back({node.left, d + 1});
      stack.push_back({node.right, d + 1});
    }
  }
}

struct HeaderCode {
  uint8_t symbol;  // 0..19
  uint8_t extraBits;
  uint8_t extra;
};

// The length array as code-length symbols: 0..15 differences, 16/17 repeat the
// previous length, 18/19 write zeros.
std::vector<HeaderCode> headerCodes(const uint8_t* lengths, const uint8_t* previous, bool delta) {
  std::vector<HeaderCode> codes;
  for (int i = 0; i < kTableLengths;) {
    int run = 1;
    while (i + run < kTableLengths && lengths[i + run] == lengths[i] && run < 138) ++run;
    // Zero runs are coded as zeros even in delta mode: 12 zeros give 19 with extra 1, and 5 zeros
    // give 18 with extra 2.
    if (lengths[i] == 0 && run >= 3) {
      codes.push_back(run >= 11 ? HeaderCode{19, 7, uint8_t(run - 11)} : HeaderCode{18, 3, uint8_t(run - 3)});
      i += run;
      continue;
    }
    // A repeat only copies lengths[i-1], so after a 3 the run 5,5,5,5 writes one 5 plainly and
    // then 16 with extra 0 for the other three.
    if (i > 0 && lengths[i] == lengths[i - 1] && run >= 3) {
      codes.push_back(run >= 11 ? HeaderCode{17, 7, uint8_t(run - 11)} : HeaderCode{16, 3, uint8_t(run - 3)});
      i += run;
      continue;
    }
    uint8_t base = delta ? previous[i] : 0;
    // The difference is taken modulo 16, so a length smaller than its base still fits four bits,
    // e.g. (4-9)&15 = 11.
    codes.push_back({uint8_t((lengths[i] - base) & 15), 0, 0});
    ++i;
  }
  return codes;
}

struct HeaderPlan {
  std::vector<HeaderCode> codes;
  uint8_t clLengths[kCodeLengthSymbols];
  uint16_t clCodes[kCodeLengthSymbols];
};

HeaderPlan planHeader(const uint8_t* lengths, const uint8_t* previous, bool delta) {
  HeaderPlan plan;
  plan.codes = headerCodes(lengths, previous, delta);
  uint32_t freq[kCodeLengthSymbols] = {};
  for (const HeaderCode& c : plan.codes) freq[c.symbol]++;
  buildCodeLengths(freq, kCodeLengthSymbols, kMaxCodeLength, plan.clLengths);
  assignCodes(plan.clLengths, kCodeLengthSymbols, plan.clCodes);
  return plan;
}

// The 20 code-length-code lengths, 4 bits each; 15 is escaped as 15,0 and
// runs of 3..16 zeros shrink to 15,count-2.
template <typename Put>
void forEachClField(const uint8_t* cl, Put put) {
  for (int i = 0; i < kCodeLengthSymbols;) {
    // A plain 15 would read as the escape, so a real 15 is sent as 15 followed by 0.
    if (cl[i] == 15) {
      put(15);
      put(0);
      ++i;
      continue;
    }
    int zeros = 0;
    while (i + zeros < kCodeLengthSymbols && cl[i + zeros] == 0 && zeros < 16) ++zeros;
    if (zeros >= 3) {
      put(15);
      put(uint32_t(zeros - 2));
      i += zeros;
      continue;
    }
    put(cl[i]);
    ++i;
  }
}

}  // namespace

void buildCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths) {
  std::vector<uint32_t> f(freq, freq + n);
  // Each pass halves every nonzero count but keeps it at least 1, so no used symbol loses its
  // code; for example, 1000 and 3 become 501 and 1.
  for (;;) {
    huffmanDepths(f.data(), n, lengths);
    if (*std::max_element(lengths, lengths + n) <= maxBits) return;
    // Flatten the distribution until the tree is shallow enough; counts of 1
    // everywhere give a balanced tree of depth 9 for 299 symbols.
    for (uint32_t& x : f)
      if (x) x = (x >> 1) | 1;
  }
}

void assignCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[kMaxCodeLength + 1] = {};
  for (int i = 0; i < n; ++i) count[lengths[i]]++;
  // Unused symbols (length 0) must not take part in numbering.
  count[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    // Each length's codes start after those of the shorter lengths, doubled: lengths {1,2,2} give
    // next[1]=0 and next[2]=2, hence codes 0, 10, 11.
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < n; ++i)
    if (lengths[i]) codes[i] = uint16_t(next[lengths[i]]++);
}

void writeTableHeader(BitWriter& out, const uint8_t* lengths, const uint8_t* previous, bool delta) {
  HeaderPlan plan = planHeader(lengths, previous, delta);
  // Any padding comes before the two flag bits, so each header starts on a byte.
  out.alignToByte();
  out.putBits(delta ? 1 : 0, 2);  // LZ block (bit 15 clear), delta flag (bit 14)
  forEachClField(plan.clLengths, [&](uint32_t v) { out.putBits(v, 4); });
  for (const HeaderCode& c : plan.codes) {
    out.putBits(plan.clCodes[c.symbol], plan.clLengths[c.symbol]);
    if (c.extraBits) out.putBits(c.extra, c.extraBits);
  }
}

// Counts the fields in writeTableHeader's order but without the padding, so delta and direct
// headers can be compared before either is written.
size_t tableHeaderBits(const uint8_t* lengths, const uint8_t* previous, bool delta) {
  HeaderPlan plan = planHeader(lengths, previous, delta);
  size_t bits = 2;
  forEachClField(plan.clLengths, [&](uint32_t) { bits += 4; });
  for (const HeaderCode& c : plan.codes) bits += plan.clLengths[c.symbol] + c.extraBits;
  return bits;
}

}  // namespace lz
