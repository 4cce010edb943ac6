/*
 * Carves one large block into 12-byte units handed out as 32-bit offsets. Contexts are cut
 * downwards from highUnit, state arrays upwards from lowUnit, and freed blocks go on 38 singly
 * linked lists, one per size class. When a class list and the gap are both empty, the rare path
 * does three things in turn: it glues all free blocks into merged runs and cuts them back into
 * classes, it splits a larger free block, and it takes units from the unused text space. start
 * must run before any allocation, and initialise empties every area while keeping the block.
 */
#include "decode/ppm_alloc.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/os_misc.h"
#include "sys/error.h"

using ppm::ld16;
using ppm::ld32;
using ppm::st16;
using ppm::st32;

namespace {

// Builds both tables at compile time. unitsOfClass sums the step sizes: 1..4, then 6..12, then
// 15..24, then 28..128. classOfUnits gives the smallest class holding at least n units; for
// example, n = 5 moves c past class 3 (4 units) to class 4 (6 units). One increment per n suffices
// because the sizes of consecutive classes differ by at least one unit.
constexpr UnitAllocator::Tables makeTables() {
  UnitAllocator::Tables t{};
  // 4 classes in steps of 1, 4 in steps of 2, 4 in steps of 3, 26 in steps of 4.
  int k = 0;
  uint32_t units = 0;
  const int steps[4][2] = {{4, 1}, {4, 2}, {4, 3}, {26, 4}};
  for (const auto& s : steps) {
    for (int i = 0; i < s[0]; ++i) {
      units += s[1];
      t.unitsOfClass[k++] = uint8_t(units);
    }
  }
  int c = 0;
  for (uint32_t n = 1; n <= UnitAllocator::kMaxUnits; ++n) {
    if (t.unitsOfClass[c] < n) ++c;
    t.classOfUnits[n - 1] = uint8_t(c);
  }
  return t;
}

}  // namespace

constexpr UnitAllocator::Tables UnitAllocator::kTables = makeTables();
static_assert(UnitAllocator::kTables.unitsOfClass[0] == 1 && UnitAllocator::kTables.unitsOfClass[4] == 6 &&
              UnitAllocator::kTables.unitsOfClass[8] == 15 && UnitAllocator::kTables.unitsOfClass[12] == 28 &&
              UnitAllocator::kTables.unitsOfClass[37] == 128);
static_assert(UnitAllocator::kTables.classOfUnits[4] == 4 && UnitAllocator::kTables.classOfUnits[127] == 37);

// For 1 MB, end = 1048572 and 1048584 bytes are allocated, so 8 spare bytes lie behind size.
void UnitAllocator::start(uint32_t megabytes) {
  uint32_t newSize = megabytes << 20;
  // Returns early without initialise, so existing records survive; PpmModel::restart calls
  // initialise itself.
  if (base && newSize == size) return;
  stop();
  uint32_t end = newSize / kUnitSize * kUnitSize;
  size_t bytes = size_t(end) + kUnitSize;
  base = static_cast<uint8_t*>(os::alloc_large(bytes));
  if (!base) report_out_of_memory();
  // Gluing reads the stamp directly behind the topmost unit, which lies in these spare
  // bytes; they must never look like a free block.
  std::memset(base + end, 0, bytes - end);
  // The text byte at offset 0 is never a successor, so it is never read by a sound
  // model; clear it so that even a damaged model reads a defined value.
  base[0] = 0;
  size = newSize;
  heapEnd = end;
  initialise();
}

// Zeroes every bound and list head, so hasBlock turns false and check accepts the empty state
// through size == 0.
void UnitAllocator::stop() {
  os::free_large(base);
  base = nullptr;
  size = heapEnd = textPointer = unitsStart = lowUnit = highUnit = 0;
  std::fill(std::begin(freeList), std::end(freeList), 0u);
  glueCount = 0;
}

void UnitAllocator::initialise() {
  std::fill(std::begin(freeList), std::end(freeList), 0u);
  // highUnit ends up equal to size, so every unit boundary lies a multiple of 12 below size rather
  // than above offset 0, which is what check tests.
  uint32_t unitsArea = kUnitSize * (size / 8 / kUnitSize * 7);
  uint32_t textArea = size - unitsArea;
  textPointer = 0;
  unitsStart = lowUnit = textArea;
  highUnit = lowUnit + unitsArea;
  glueCount = 0;
}

// Sizes that share a class need no move; for example, 5 and 6 units are both class 4. The contents
// are copied before push, because push writes a link into the old block's first bytes.
uint32_t UnitAllocator::expandUnits(uint32_t block, uint32_t n) {
  int k = classOfUnits(n);
  if (k == classOfUnits(n + 1)) return block;
  uint32_t grown = allocUnits(n + 1);
  if (!grown) return 0;
  std::memcpy(base + grown, base + block, kUnitSize * n);
  push(block, k);
  return grown;
}

// A ready-made block of the smaller class is preferred, and the whole old block is freed. Only
// when that list is empty is the surplus split off in place, so the block keeps its offset.
uint32_t UnitAllocator::shrinkUnits(uint32_t block, uint32_t n, uint32_t m) {
  int from = classOfUnits(n), to = classOfUnits(m);
  if (from == to) return block;
  if (freeList[to]) {
    uint32_t moved = pop(to);
    std::memcpy(base + moved, base + block, kUnitSize * m);
    push(block, from);
    return moved;
  }
  split(block, from, to);
  return block;
}

void UnitAllocator::split(uint32_t block, int from, int to) {
  uint32_t diff = unitsOfClass(from) - unitsOfClass(to);
  uint32_t p = block + kUnitSize * unitsOfClass(to);
  int c = classOfUnits(diff);
  if (unitsOfClass(c) != diff) {
    push(p, c - 1);
    p += kUnitSize * unitsOfClass(c - 1);
    diff -= unitsOfClass(c - 1);
  }
  push(p, classOfUnits(diff));
}

// glueCount counts down only on calls that get past the split search, so a new glue pass runs
// after 255 of them.
uint32_t UnitAllocator::allocRare(int k) {
  if (glueCount == 0) {
    glueCount = 255;
    glue();
    if (freeList[k]) return pop(k);
  }
  for (int j = k + 1; j < kClasses; ++j) {
    if (freeList[j]) {
      uint32_t b = pop(j);
      split(b, j, k);
      return b;
    }
  }
  --glueCount;
  uint32_t need = kUnitSize * unitsOfClass(k);
  // The strict < keeps unitsStart above textPointer, and with it every unit reference above the
  // text.
  if (need < unitsStart - textPointer) {
    unitsStart -= need;
    return unitsStart;
  }
  return 0;
}

// The glue list is doubly linked through a sentinel that lives outside the block;
// kSentinel stands for it wherever a reference is expected.
namespace {
constexpr uint32_t kSentinel = 0xFFFFFFFFu;
constexpr uint32_t kFreeStamp = 0xFFFF;

// Links free blocks through bytes 4..11 (next at +4, prev at +8), while bytes 0..3 hold the stamp
// and the unit count.
struct GlueList {
  uint8_t* base;
  uint32_t head = kSentinel, tail = kSentinel;  // the sentinel's next and prev

  uint32_t next(uint32_t r) const { return r == kSentinel ? head : ld32(base + r + 4); }
  uint32_t prev(uint32_t r) const { return r == kSentinel ? tail : ld32(base + r + 8); }
  void setNext(uint32_t r, uint32_t v) {
    if (r == kSentinel)
      head = v;
    else
      st32(base + r + 4, v);
  }
  void setPrev(uint32_t r, uint32_t v) {
    if (r == kSentinel)
      tail = v;
    else
      st32(base + r + 8, v);
  }
  // Also works on an empty list: setPrev on the sentinel sets tail, so head and tail both become
  // p.
  void insertAtHead(uint32_t p) {
    uint32_t n = head;
    setPrev(p, kSentinel);
    setNext(p, n);
    setPrev(n, p);
    head = p;
  }
  void remove(uint32_t p) {
    uint32_t n = next(p), pr = prev(p);
    setNext(pr, n);
    setPrev(n, pr);
  }
};
}  // namespace

void UnitAllocator::glue() {
  // The gap is not a free block even if old data there carries a stamp.
  if (lowUnit != highUnit) base[lowUnit] = 0;

  GlueList list{base};
  for (int k = 0; k < kClasses; ++k) {
    while (freeList[k]) {
      uint32_t p = pop(k);
      list.insertAtHead(p);
      st16(base + p, kFreeStamp);
      st16(base + p + 2, unitsOfClass(k));
    }
  }

  // A run only grows forwards in memory. A block absorbed by another is unlinked, so the walk
  // never visits it afterwards.
  for (uint32_t p = list.head; p != kSentinel; p = list.next(p)) {
    for (;;) {
      uint32_t units = ld16(base + p + 2);
      uint32_t behind = p + kUnitSize * units;
      if (ld16(base + behind) != kFreeStamp) break;
      uint32_t more = ld16(base + behind + 2);
      // Keeps the merged count within the 16-bit field.
      if (units + more >= 0x10000) break;
      list.remove(behind);
      st16(base + p + 2, units + more);
    }
  }

  // Each run is cut into whole 128-unit blocks and a rest. A rest that is not a class size is
  // split into the class below it at p plus a 1..3-unit tail. For example, 135 units become 128,
  // then 6 units at p and 1 unit behind them.
  while (list.head != kSentinel) {
    uint32_t p = list.head;
    list.remove(p);
    uint32_t units = ld16(base + p + 2);
    for (; units > kMaxUnits; units -= kMaxUnits, p += kUnitSize * kMaxUnits) push(p, kClasses - 1);
    int c = classOfUnits(units);
    if (unitsOfClass(c) != units) {
      uint32_t tailUnits = units - unitsOfClass(c - 1);
      push(p + kUnitSize * (units - tailUnits), int(tailUnits) - 1);
      --c;
    }
    push(p, c);
  }
}

// Stops one past the block's unit count, so a cyclic list gives a bounded result.
size_t UnitAllocator::freeListLength(int k) const {
  size_t n = 0;
  for (uint32_t p = freeList[k]; p && n <= size / kUnitSize; p = ld32(base + p)) ++n;
  return n;
}

// After sorting by start, any overlap, including a block listed twice, shows up as a start below
// the previous end.
bool UnitAllocator::check() const {
  if (!base) return size == 0;
  if (!(textPointer <= unitsStart && unitsStart <= lowUnit && lowUnit <= highUnit && highUnit <= size &&
        heapEnd <= size && size < heapEnd + kUnitSize))
    return false;
  if ((size - unitsStart) % kUnitSize != 0 || (size - lowUnit) % kUnitSize != 0 ||
      (size - highUnit) % kUnitSize != 0)
    return false;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // [start, end)
  const size_t limit = size / kUnitSize;
  for (int k = 0; k < kClasses; ++k) {
    for (uint32_t p = freeList[k]; p; p = ld32(base + p)) {
      uint32_t end = p + kUnitSize * unitsOfClass(k);
      if (p < unitsStart || end > size || (size - p) % kUnitSize != 0) return false;
      if (p < highUnit && end > lowUnit) return false;  // overlaps the gap
      blocks.emplace_back(p, end);
      if (blocks.size() > limit) return false;  // a cycle
    }
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i].first < blocks[i - 1].second) return false;
  return true;
}
