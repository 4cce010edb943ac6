/*
 * Computes SHA-1 with two compression routines, one portable and one using the x86 SHA
 * instructions. The choice between them is made by a processor check on first use and can be
 * changed through sha1_use_hardware. Callers run sha1_init, any number of updates, then
 * sha1_final. Updates keep a partial block in Sha1State and compress whole ones; final pads and
 * compresses the remainder. Both routines can write the last sixteen schedule words back over the
 * block they read, in the same little-endian layout, which the in-place update relies on when
 * preserve_input is false. Blocks taken from the state's own buffer are never overwritten.
 */
#include "crypto/sha1.h"

#include <cstring>
#include <utility>

#include "sys/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#define QOX_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

inline uint32_t rotl(uint32_t x, int n) {
  // n must be 1..31, since a shift by 32 is undefined; callers pass 1, 5 and 30.
  return (x << n) | (x >> (32 - n));
}

constexpr uint32_t kRoundConstant[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

template <int Stage>
[[gnu::always_inline]] inline uint32_t mix(uint32_t b, uint32_t c, uint32_t d) {
  // Stage is the round number divided by 20: stage 0 chooses, stage 2 takes the majority, and
  // stages 1 and 3 use parity.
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
    // w[T & 15] still holds W[T-16] before the store. For example, T = 16 reads w[13], w[8], w[2]
    // and w[0].
    uint32_t x = rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
    w[T & 15] = x;
    return x;
  }
}

// One round with the roles of a..e rotated by the caller instead of by moves.
template <int T>
[[gnu::always_inline]] inline void round_step(uint32_t* w, uint32_t a, uint32_t& b, uint32_t c, uint32_t d,
                                              uint32_t& e) {
  // The new a is this e; the caller passes the registers rotated one place for the next round.
  e += rotl(a, 5) + mix<T / 20>(b, c, d) + kRoundConstant[T / 20] + schedule<T>(w);
  b = rotl(b, 30);
}

template <int T>
[[gnu::always_inline]] inline void five_rounds(uint32_t* w, uint32_t& a, uint32_t& b, uint32_t& c,
                                               uint32_t& d, uint32_t& e) {
  // After five rounds the roles are back in their starting places, so every group is called with
  // a..e in order.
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
void compress_portable(uint32_t h[5], const uint8_t* block, uint8_t* overwrite) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // 16 groups of five give the 80 rounds.
  all_rounds(w, a, b, c, d, e, std::make_integer_sequence<int, 16>());
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  // Written little-endian, word 0 first, so that the hardware path yields identical bytes.
  if (overwrite)
    for (int i = 0; i < 16; ++i) store_le32(overwrite + 4 * i, w[i]);
}

#ifdef QOX_SHA_X86
#define QOX_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
// 32-bit Windows only promises a 4-byte aligned stack; realign for the spills.
#if defined(__i386__)
#define QOX_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define QOX_ALIGN_STACK
#endif

// Four rounds of group G with the SHA instructions. Register msg[G % 4] holds
// W[4G..4G+3] (W[4G] in the top lane); the schedule for group T is built in
// msg[T % 4] over groups T-3 (msg1), T-2 (xor) and T-1 (msg2), so after group
// 19 the four registers hold W[64..79].
template <int G>
[[gnu::always_inline]] QOX_SHA_TARGET inline void sha_group(__m128i& abcd, __m128i* e, __m128i* msg) {
  // The two e registers alternate: one receives the next E, and the other keeps the abcd from
  // before this group's four rounds.
  __m128i& current = e[G % 2];
  if constexpr (G == 0)
    current = _mm_add_epi32(current, msg[0]);
  else
    current = _mm_sha1nexte_epu32(current, msg[G % 4]);
  e[(G + 1) % 2] = abcd;
  if constexpr (G + 1 >= 4 && G + 1 < 20) msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], msg[G % 4]);
  // G / 5 selects the function and constant for each 20 rounds, as four rounds per group make five
  // groups per stage.
  abcd = _mm_sha1rnds4_epu32(abcd, current, G / 5);
  if constexpr (G + 3 >= 4 && G + 3 < 20) msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], msg[G % 4]);
  if constexpr (G + 2 >= 4 && G + 2 < 20) msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], msg[G % 4]);
}

template <int... G>
[[gnu::always_inline]] QOX_SHA_TARGET inline void sha_groups(__m128i& abcd, __m128i* e, __m128i* msg,
                                                             std::integer_sequence<int, G...>) {
  (sha_group<G>(abcd, e, msg), ...);
}

QOX_SHA_TARGET QOX_ALIGN_STACK void compress_hardware(uint32_t h[5], const uint8_t* block,
                                                      uint8_t* overwrite) {
  // Reverses all 16 bytes, so each lane is big-endian and W[0] ends in the top lane.
  const __m128i reverse_bytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // Reversing the lanes puts A in the top lane, as sha1rnds4 expects.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e[2] = {_mm_set_epi32(int(h[4]), 0, 0, 0), _mm_setzero_si128()};
  const __m128i abcd_start = abcd, e_start = e[0];
  __m128i msg[4];
  for (int i = 0; i < 4; ++i)
    msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + i), reverse_bytes);
  sha_groups(abcd, e, msg, std::make_integer_sequence<int, 20>());
  // e[0] holds the abcd from before the last four rounds, stored there by group 19; sha1nexte
  // turns its A into E and adds the starting E.
  e[0] = _mm_sha1nexte_epu32(e[0], e_start);
  abcd = _mm_add_epi32(abcd, abcd_start);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  // E is in the top lane.
  h[4] = uint32_t(_mm_extract_epi32(e[0], 3));
  if (overwrite)  // lanes hold the words top-down; x86 stores them little-endian
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(overwrite) + i, _mm_shuffle_epi32(msg[i], 0x1B));
}

bool detect_hardware() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // These are the CPUID feature bits: SSSE3 and SSE4.1 in leaf 1 ECX, and SHA in leaf 7 EBX.
  const unsigned kSsse3 = 1u << 9, kSse41 = 1u << 19, kSha = 1u << 29;
  if ((c & (kSsse3 | kSse41)) != (kSsse3 | kSse41)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & kSha) != 0;
}
#else
void compress_hardware(uint32_t h[5], const uint8_t* block, uint8_t* overwrite) {
  compress_portable(h, block, overwrite);
}
bool detect_hardware() {
  return false;
}
#endif

// -1 not yet decided, 0 portable, 1 SHA instructions.
int hardware_state = -1;

inline void compress(uint32_t h[5], const uint8_t* block, uint8_t* overwrite) {
  // Detection runs once, on the first compression, unless sha1_use_hardware has already set the
  // state.
  if (hardware_state < 0) hardware_state = detect_hardware() ? 1 : 0;
  if (hardware_state == 1)
    compress_hardware(h, block, overwrite);
  else
    compress_portable(h, block, overwrite);
}

// `writable` is data itself when blocks may be overwritten, else null.
void update(Sha1State& s, const uint8_t* data, uint8_t* writable, size_t length) {
  // Bytes already in the buffer, taken from the bit count; for example, 100 bytes hashed give 36.
  size_t used = (s.count[0] >> 3) & 63;
  // The bit count is 64 bits over two words: a wrap of the low word carries into the high one, and
  // the high word also gets the bits that length << 3 dropped.
  uint32_t low = s.count[0] + uint32_t(length << 3);
  if (low < s.count[0]) ++s.count[1];
  s.count[1] += uint32_t(uint64_t(length) >> 29);
  s.count[0] = low;

  size_t i = 0;
  if (used + length >= 64) {
    // The buffer is completed first and compressed without overwrite; only later whole blocks come
    // straight from data.
    i = 64 - used;
    std::memcpy(s.buffer + used, data, i);
    compress(s.h, s.buffer, nullptr);
    for (; i + 64 <= length; i += 64) compress(s.h, data + i, writable ? writable + i : nullptr);
    used = 0;
  }
  // The tail, or all of data when the block was not filled, waits in the buffer.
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
  // The message length in bits, stored big-endian with the high word first.
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = uint8_t(s.count[1] >> (24 - 8 * i));
    length_bytes[4 + i] = uint8_t(s.count[0] >> (24 - 8 * i));
  }
  size_t used = (s.count[0] >> 3) & 63;
  s.buffer[used++] = 0x80;
  // After the 0x80 marker the 8 length bytes need used <= 56. With 55 bytes buffered they fit;
  // with 56 an extra zero-padded block is compressed first.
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
  // Each word is emitted highest byte first.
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

bool sha1_hardware_available() {
  return detect_hardware();
}

void sha1_use_hardware(bool enable) {
  // Enabling on a processor without the instructions leaves the portable code in use.
  hardware_state = enable && detect_hardware() ? 1 : 0;
}
