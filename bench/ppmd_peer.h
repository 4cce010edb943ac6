// The peer of the PPM benchmark: the C coder of the same model (order-n, variant
// H) in Debian's python3-ppmd, loaded at run time from its extension module so
// that the benchmark builds and runs without the package. Its range coder is its
// own, so the peer encodes the corpus itself and is timed decoding that.
//
// The entry points are declared here from the module's exported symbols; the
// records they take are opaque to us except for the range coders' fields, laid
// out as the module expects (checked by decoding back to the corpus).
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/os_misc.h"

// The module refers to one object of the interpreter it was built for (its
// None), which the coder's entry points never touch; this stand-in lets it load
// without the interpreter. The benchmarks export their symbols for it
// (CMakeLists.txt), and this header is included by one file only.
extern "C" {
alignas(16) char _Py_NoneStruct[64];
}

namespace peer {

struct ByteIn {
  uint8_t (*read)(const ByteIn* self);
  const uint8_t* data;
  size_t size;
  size_t pos;
};

struct ByteOut {
  void (*write)(const ByteOut* self, uint8_t b);
  std::vector<uint8_t>* out;
};

struct RangeDec {
  uint32_t range;
  uint32_t code;
  const ByteIn* stream;
};

struct RangeEnc {
  uint64_t low;
  uint32_t range;
  uint8_t cache;
  uint64_t cacheSize;
  const ByteOut* stream;
};
static_assert(sizeof(RangeDec) == 16 && sizeof(RangeEnc) == 32);

struct Allocator {
  void* (*alloc)(const Allocator*, size_t);
  void (*free)(const Allocator*, void*);
};

class Ppmd {
 public:
  // The model record is smaller than this; it is only ever handled by the module.
  static constexpr size_t kModelRecordBytes = 1 << 18;
  // Whether the peer's model gets our model's memory (huge pages where offered)
  // rather than malloc's.
  static inline bool largePages = false;

  bool load() {
    const char* path = std::getenv("QOX_PPMD_PEER");
    if (!path) path = "/usr/lib/python3/dist-packages/_ppmd.abi3.so";
    // Lazy binding: the module's calls into the interpreter are never made.
    handle_ = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) return false;
    construct_ = reinterpret_cast<Construct>(dlsym(handle_, "Ppmd7_Construct"));
    alloc_ = reinterpret_cast<Alloc>(dlsym(handle_, "Ppmd7_Alloc"));
    free_ = reinterpret_cast<Free>(dlsym(handle_, "Ppmd7_Free"));
    init_ = reinterpret_cast<Init>(dlsym(handle_, "Ppmd7_Init"));
    decInit_ = reinterpret_cast<DecInit>(dlsym(handle_, "Ppmd7z_RangeDec_Init"));
    decode_ = reinterpret_cast<Decode>(dlsym(handle_, "Ppmd7_DecodeSymbol"));
    encInit_ = reinterpret_cast<EncInit>(dlsym(handle_, "Ppmd7z_RangeEnc_Init"));
    flush_ = reinterpret_cast<EncInit>(dlsym(handle_, "Ppmd7z_RangeEnc_FlushData"));
    encode_ = reinterpret_cast<Encode>(dlsym(handle_, "Ppmd7_EncodeSymbol"));
    return construct_ && alloc_ && free_ && init_ && decInit_ && decode_ && encInit_ && flush_ && encode_;
  }

  std::vector<uint8_t> encode(const std::vector<uint8_t>& text, int order, uint32_t memory) {
    std::vector<uint8_t> packed;
    ByteOut out{[](const ByteOut* self, uint8_t b) { self->out->push_back(b); }, &packed};
    RangeEnc rc{};
    rc.stream = &out;
    Model m(*this, order, memory);
    encInit_(&rc);
    for (uint8_t c : text) encode_(m.record(), &rc, c);
    flush_(&rc);
    return packed;
  }

  // Decodes count symbols; false if the stream did not start.
  bool decode(const std::vector<uint8_t>& packed, int order, uint32_t memory, size_t count,
              std::vector<uint8_t>& text) {
    ByteIn in{[](const ByteIn* self) -> uint8_t {
                auto* s = const_cast<ByteIn*>(self);
                return s->pos < s->size ? s->data[s->pos++] : 0;
              },
              packed.data(), packed.size(), 0};
    RangeDec rc{};
    rc.stream = &in;
    Model m(*this, order, memory);
    if (!decInit_(&rc)) return false;
    text.resize(count);
    for (size_t i = 0; i < count; ++i) text[i] = uint8_t(decode_(m.record(), &rc));
    return true;
  }

 private:
  using Construct = void (*)(void*);
  using Alloc = int (*)(void*, uint32_t, const Allocator*);
  using Free = void (*)(void*, const Allocator*);
  using Init = void (*)(void*, unsigned);
  using DecInit = int (*)(RangeDec*);
  using Decode = int (*)(void*, RangeDec*);
  using EncInit = void (*)(RangeEnc*);
  using Encode = void (*)(void*, RangeEnc*, int);

  static constexpr Allocator kAllocator{[](const Allocator*, size_t n) { return std::malloc(n); },
                                        [](const Allocator*, void* p) { std::free(p); }};
  // The memory our model gets (huge pages where offered), for comparing the two
  // models' code alone.
  static constexpr Allocator kLargeAllocator{[](const Allocator*, size_t n) { return os::alloc_large(n); },
                                             [](const Allocator*, void* p) { os::free_large(p); }};


  class Model {
   public:
    Model(Ppmd& lib, int order, uint32_t memory) : lib_(lib), record_(kModelRecordBytes / sizeof(uint64_t)) {
      lib_.construct_(record());
      lib_.alloc_(record(), memory, allocator());
      lib_.init_(record(), unsigned(order));
    }
    ~Model() { lib_.free_(record(), allocator()); }
    static const Allocator* allocator() { return largePages ? &kLargeAllocator : &kAllocator; }
    void* record() { return record_.data(); }

   private:
    Ppmd& lib_;
    std::vector<uint64_t> record_;
  };

  void* handle_ = nullptr;
  Construct construct_ = nullptr;
  Alloc alloc_ = nullptr;
  Free free_ = nullptr;
  Init init_ = nullptr;
  DecInit decInit_ = nullptr;
  Decode decode_ = nullptr;
  EncInit encInit_ = nullptr;
  EncInit flush_ = nullptr;
  Encode encode_ = nullptr;
};

}  // namespace peer
