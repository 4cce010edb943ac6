#include "crypto/sha1.h"

#include <cstring>
#include <utility>

namespace {

inline uint32_t rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

constexpr uint32_t kRoundConstant[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

template <int Stage>
[[gnu::always_inline]] inline uint32_t mix(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (Stage == 0)
    return d ^ (b & (c ^ d));
  else if constexpr (Stage == 2)
    return (b & c) | (d & (b | c));
  else
    return b ^ c ^ d;
}

// Word t of the schedule; from t = 16 on it replaces w[t % 16], so after the
// last round w[] holds W[64..79].
template <int T>
[[gnu::always_inline]] inline uint32_t schedule(uint32_t* w) {
  if constexpr (T < 16) {
    return w[T];
  } else {
    uint32_t x = rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
    w[T & 15] = x;
    return x;
  }
}

// One round with the roles of a..e rotated by the caller instead of by moves.
template <int T>
[[gnu::always_inline]] inline void round_step(uint32_t* w, uint32_t a, uint32_t& b, uint32_t c, uint32_t d,
                                              uint32_t& e) {
  e += rotl(a, 5) + mix<T / 20>(b, c, d) + kRoundConstant[T / 20] + schedule<T>(w);
  b = rotl(b, 30);
}

template <int T>
[[gnu::always_inline]] inline void five_rounds(uint32_t* w, uint32_t& a, uint32_t& b, uint32_t& c,
                                               uint32_t& d, uint32_t& e) {
  round_step<T>(w, a, b, c, d, e);
  round_step<T + 1>(w, e, a, b, c, d);
  round_step<T + 2>(w, d, e, a, b, c);
  round_step<T + 3>(w, c, d, e, a, b);
  round_step<T + 4>(w, b, c, d, e, a);
}

template <int... Groups>
[[gnu::always_inline]] inline void all_rounds(uint32_t* w, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                              uint32_t& e, std::integer_sequence<int, Groups...>) {
  (five_rounds<Groups * 5>(w, a, b, c, d, e), ...);
}

// Compresses one block. A non-null `overwrite` (the block itself) receives the
// final schedule words, as the in-place update promises.
void compress(uint32_t h[5], const uint8_t* block, uint8_t* overwrite) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  all_rounds(w, a, b, c, d, e, std::make_integer_sequence<int, 16>());
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  if (overwrite)
    for (int i = 0; i < 16; ++i) store_le32(overwrite + 4 * i, w[i]);
}

// `writable` is data itself when blocks may be overwritten, else null.
void update(Sha1State& s, const uint8_t* data, uint8_t* writable, size_t length) {
  size_t used = (s.count[0] >> 3) & 63;
  uint32_t low = s.count[0] + uint32_t(length << 3);
  if (low < s.count[0]) ++s.count[1];
  s.count[1] += uint32_t(uint64_t(length) >> 29);
  s.count[0] = low;

  size_t i = 0;
  if (used + length >= 64) {
    i = 64 - used;
    std::memcpy(s.buffer + used, data, i);
    compress(s.h, s.buffer, nullptr);
    for (; i + 64 <= length; i += 64) compress(s.h, data + i, writable ? writable + i : nullptr);
    used = 0;
  }
  std::memcpy(s.buffer + used, data + i, length - i);
}

}  // namespace

void sha1_init(Sha1State& s) {
  s.h[0] = 0x67452301u;
  s.h[1] = 0xEFCDAB89u;
  s.h[2] = 0x98BADCFEu;
  s.h[3] = 0x10325476u;
  s.h[4] = 0xC3D2E1F0u;
  s.count[0] = s.count[1] = 0;
}

void sha1_update(Sha1State& s, const void* data, size_t length) {
  update(s, static_cast<const uint8_t*>(data), nullptr, length);
}

void sha1_update_in_place(Sha1State& s, uint8_t* data, size_t length, bool preserve_input) {
  update(s, data, preserve_input ? nullptr : data, length);
}

void sha1_final(Sha1State& s, uint32_t digest[5]) {
  uint8_t length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = uint8_t(s.count[1] >> (24 - 8 * i));
    length_bytes[4 + i] = uint8_t(s.count[0] >> (24 - 8 * i));
  }
  size_t used = (s.count[0] >> 3) & 63;
  s.buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(s.buffer + used, 0, 64 - used);
    compress(s.h, s.buffer, nullptr);
    used = 0;
  }
  std::memset(s.buffer + used, 0, 56 - used);
  std::memcpy(s.buffer + 56, length_bytes, 8);
  compress(s.h, s.buffer, nullptr);
  std::memcpy(digest, s.h, sizeof s.h);
}

void sha1_digest_bytes(const uint32_t digest[5], uint8_t out[20]) {
  for (int i = 0; i < 20; ++i) out[i] = uint8_t(digest[i / 4] >> (24 - 8 * (i % 4)));
}

void sha1(const void* data, size_t length, uint8_t out[20]) {
  Sha1State s;
  sha1_init(s);
  sha1_update(s, data, length);
  uint32_t digest[5];
  sha1_final(s, digest);
  sha1_digest_bytes(digest, out);
}
