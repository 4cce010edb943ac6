// The PPM model's memory: one block of 1..256 MB, carved into 12-byte units.
//
//  offset 0                 textPointer      unitsStart       lowUnit         highUnit            size
//  |                             |               |                |               |                  |
//  v                             v               v                v               v                  v
//  +-----------------------------+---------------+----------------+---------------+-------------------+---+
//  | text: recent input bytes,   |  unused text  | units cut from | gap: never    | contexts cut      |pad|
//  | grows upwards -->           |  space        | lowUnit upwards| handed out    | downwards from    |   |
//  |                             |               | (state arrays) |               | highUnit          |   |
//  +-----------------------------+---------------+----------------+---------------+-------------------+---+
//                                        <-- unitsStart moves down when the rare path takes units
//                                            out of the unused text space
//
//  text area  = size - units area              (131128 bytes for 1 MB)
//  units area = 12 * (size / 8 / 12 * 7)       (917448 bytes for 1 MB, 7/8 of the block)
//  heapEnd    = size / 12 * 12                 (highest place a record may start)
//  pad        = the block is size / 12 * 12 + 12 bytes long, so 4..12 bytes lie behind `size`.
//               They are zeroed once, because gluing reads the stamp behind the topmost unit.
//
//  Free lists: freeList[k] heads a singly linked list of blocks of unitsOfClass[k] units
//  (1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ... 128). A free block's first 32 bits
//  hold the reference of the next one; 0 ends a list (offset 0 is text, never a unit).
//
//    freeList[0] -> [1u] -> [1u] -> 0         freeList[4] -> [6 units] -> 0      ...
//
//  While gluing, every free block is rewritten as {stamp 0xFFFF, units, next, prev} on one
//  doubly linked list, adjacent blocks are merged, and the merged runs are cut back into
//  class sizes. Which unit goes where decides when memory runs out, and with it when the
//  model restarts; both ends of a stream must do this identically, so the policy is fixed.
//
// Every record is addressed by a 32-bit offset from the block start, whatever the width
// of a native pointer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sys/bytes.h"

namespace ppm {

// Fields of the model's memory, widened to the model's arithmetic.
inline uint32_t ld16(const uint8_t* p) {
  return load_le16(p);
}
inline uint32_t ld32(const uint8_t* p) {
  return load_le32(p);
}
inline void st16(uint8_t* p, uint32_t v) {
  store_le16(p, uint16_t(v));
}
inline void st32(uint8_t* p, uint32_t v) {
  store_le32(p, v);
}

}  // namespace ppm

class UnitAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClasses = 38;
  static constexpr uint32_t kMaxUnits = 128;

  struct Tables {
    uint8_t unitsOfClass[kClasses];
    uint8_t classOfUnits[kMaxUnits];  // index n - 1
  };
  static const Tables kTables;
  static uint32_t unitsOfClass(int k) { return kTables.unitsOfClass[k]; }
  static int classOfUnits(uint32_t n) { return kTables.classOfUnits[n - 1]; }

  UnitAllocator() = default;
  ~UnitAllocator() { stop(); }
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // Holds a block of `megabytes` MB (1..256); the block already held is kept when the
  // size matches. Failure to allocate ends the program through the out-of-memory path.
  void start(uint32_t megabytes);
  void stop();
  bool hasBlock() const { return base != nullptr; }
  // Bytes actually allocated for the block.
  size_t blockBytes() const { return base ? size_t(heapEnd) + kUnitSize : 0; }

  // Forgets every record: empty text, empty free lists, the whole units area as gap.
  void initialise();

  uint32_t allocContext() {
    if (highUnit != lowUnit) {
      // Contexts are cut downwards one after another: the next ones will be written soon.
      __builtin_prefetch(base + highUnit - 4 * 64, 1);
      return highUnit -= kUnitSize;
    }
    if (freeList[0]) return pop(0);
    return allocRare(0);
  }
  // n = 1..128 units; 0 when memory is exhausted.
  uint32_t allocUnits(uint32_t n) {
    int k = classOfUnits(n);
    if (freeList[k]) return pop(k);
    uint32_t bytes = kUnitSize * unitsOfClass(k);
    if (highUnit - lowUnit >= bytes) {
      uint32_t b = lowUnit;
      lowUnit += bytes;
      return b;
    }
    return allocRare(k);
  }
  void freeUnits(uint32_t block, int k) { push(block, k); }
  // Grows a block of n units to n + 1; 0 (old block still in use) when memory is exhausted.
  uint32_t expandUnits(uint32_t block, uint32_t n);
  // Shrinks a block of n units to m < n; never fails.
  uint32_t shrinkUnits(uint32_t block, uint32_t n, uint32_t m);

  // Internal consistency: ordered area bounds, every free block inside the units area,
  // on the unit grid, outside the gap, on no list twice and overlapping no other.
  bool check() const;
  size_t freeListLength(int k) const;

  uint8_t* base = nullptr;
  uint32_t size = 0;  // bytes of model memory asked for (M << 20); 0 when no block is held
  uint32_t heapEnd = 0;
  uint32_t textPointer = 0;
  uint32_t unitsStart = 0;
  uint32_t lowUnit = 0;
  uint32_t highUnit = 0;
  uint32_t freeList[kClasses] = {};
  uint8_t glueCount = 0;

 private:
  void push(uint32_t block, int k) {
    ppm::st32(base + block, freeList[k]);
    freeList[k] = block;
  }
  uint32_t pop(int k) {
    uint32_t b = freeList[k];
    freeList[k] = ppm::ld32(base + b);
    return b;
  }
  uint32_t allocRare(int k);
  void split(uint32_t block, int from, int to);
  void glue();
};
