#include "crypto/crc32.h"

#include <atomic>

#include "sys/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#define QOX_CRC_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// table[k][n]: the CRC of byte n followed by k zero bytes.
uint32_t table[16][256];

uint32_t update_portable(uint32_t crc, const uint8_t* p, size_t length) {
  for (; length >= 16; length -= 16, p += 16) {
    const uint32_t a = crc ^ load_le32(p), b = load_le32(p + 4), c = load_le32(p + 8), d = load_le32(p + 12);
    crc = table[15][a & 0xFF] ^ table[14][(a >> 8) & 0xFF] ^ table[13][(a >> 16) & 0xFF] ^
          table[12][a >> 24] ^ table[11][b & 0xFF] ^ table[10][(b >> 8) & 0xFF] ^ table[9][(b >> 16) & 0xFF] ^
          table[8][b >> 24] ^ table[7][c & 0xFF] ^ table[6][(c >> 8) & 0xFF] ^ table[5][(c >> 16) & 0xFF] ^
          table[4][c >> 24] ^ table[3][d & 0xFF] ^ table[2][(d >> 8) & 0xFF] ^ table[1][(d >> 16) & 0xFF] ^
          table[0][d >> 24];
  }
  for (; length; --length) crc = table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef QOX_CRC_X86
// The folding below works on polynomials over GF(2) in the CRC's reflected
// order: in a 32-bit value bit i is the coefficient of x^(31-i), in a 64-bit
// lane of x^(63-i), in a 128-bit register (two lanes, little-endian loads of
// the data) of x^(127-i). A carry-less product of two 64-bit lanes, read as
// 128 bits, is the product of their polynomials times x.

// x^e mod P, 32 bits.
constexpr uint32_t x_power_mod(unsigned e) {
  uint32_t r = 0x80000000u;  // x^0
  for (unsigned i = 0; i < e; ++i) r = (r >> 1) ^ ((r & 1) ? kPolynomial : 0);
  return r;
}
// The same as a 64-bit lane: the 32 coefficients in its upper half.
constexpr uint64_t lane_x_power_mod(unsigned e) {
  return uint64_t(x_power_mod(e)) << 32;
}

// Folding a register X = H x^64 + L (H from the low lane, L from the high)
// forward by d bits: H x^(d+64) + L x^d, each half one product (the product's
// own factor x is taken off the power).
constexpr uint64_t kFold512High = lane_x_power_mod(512 + 63), kFold512Low = lane_x_power_mod(512 - 1);
constexpr uint64_t kFold128High = lane_x_power_mod(128 + 63), kFold128Low = lane_x_power_mod(128 - 1);
// The last register's X x^32, first to 96 then to 64 coefficients.
constexpr uint64_t kReduce96 = lane_x_power_mod(95), kReduce64 = lane_x_power_mod(63);

// The last step, 64 coefficients to the 32 of the CRC, reads the lane as an
// ordinary carry-less integer (bit i as y^i): there the value is Q*P' + y^32*R,
// P' being P with its coefficients reversed (33 bits) and R the CRC. Q is
// what makes the low 32 bits vanish: their product with the inverse of P'
// modulo y^32.
constexpr uint64_t kReversedPolynomial = (uint64_t(kPolynomial) << 1) | 1;
constexpr uint32_t inverse_mod_y32(uint64_t p) {
  uint64_t residual = 1, inverse = 0;
  for (int i = 0; i < 32; ++i)
    if ((residual >> i) & 1) inverse |= uint64_t(1) << i, residual ^= p << i;
  return uint32_t(inverse);
}
constexpr uint32_t kReversedInverse = inverse_mod_y32(kReversedPolynomial);

#define QOX_CRC_TARGET __attribute__((target("pclmul,sse4.1")))
// 32-bit Windows only promises a 4-byte aligned stack; realign for the spills.
#if defined(__i386__)
#define QOX_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define QOX_ALIGN_STACK
#endif

QOX_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

QOX_CRC_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes; the last length % 16 go through the tables.
QOX_CRC_TARGET QOX_ALIGN_STACK uint32_t update_hardware(uint32_t crc, const uint8_t* p, size_t length) {
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  length -= 64;
  const __m128i k512 = _mm_set_epi64x(int64_t(kFold512Low), int64_t(kFold512High));
  for (; length >= 64; length -= 64, p += 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
  }
  const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Low), int64_t(kFold128High));
  __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  for (; length >= 16; length -= 16, p += 16) x = fold(x, k128, load(p));

  // X x^32 = H x^96 + L x^32: H's product (at most 96 coefficients) plus the
  // high lane moved down by 32 bits.
  const __m128i high_lane = _mm_set_epi32(-1, -1, 0, 0);
  const __m128i reduce = _mm_set_epi64x(int64_t(kReduce64), int64_t(kReduce96));
  __m128i y =
      _mm_xor_si128(_mm_clmulepi64_si128(x, reduce, 0x00), _mm_srli_si128(_mm_and_si128(x, high_lane), 4));
  // The 32 highest of those, in the low lane's upper half, times x^64 land
  // in the high lane: 64 coefficients there.
  __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(y, reduce, 0x10), y);
  const __m128i montgomery = _mm_set_epi64x(int64_t(kReversedPolynomial), int64_t(kReversedInverse));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(z, _mm_set_epi32(0, -1, 0, 0)), montgomery, 0x01);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, _mm_set_epi32(0, 0, 0, -1)), montgomery, 0x10);
  crc = uint32_t(_mm_extract_epi32(z, 3)) ^ uint32_t(_mm_extract_epi32(q, 1));
  return update_portable(crc, p, length);
}

bool detect_hardware() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned kPclmul = 1u << 1, kSse41 = 1u << 19;
  return (c & (kPclmul | kSse41)) == (kPclmul | kSse41);
}
#else
uint32_t update_hardware(uint32_t crc, const uint8_t* p, size_t length) {
  return update_portable(crc, p, length);
}
bool detect_hardware() {
  return false;
}
#endif

// Below this the setup of the folding costs more than it saves.
constexpr size_t kHardwareMinimum = 64;

// -1 tables not built yet, 0 tables, 1 carry-less multiplication. Set only
// once the tables are whole: the packer's threads may make their first call
// at the same time.
std::atomic<int> hardware_state{-1};

int state() {
  int s = hardware_state.load(std::memory_order_acquire);
  if (s >= 0) return s;
  crc32_build_table();
  return hardware_state.load(std::memory_order_acquire);
}

}  // namespace

void crc32_build_table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 16; ++k) table[k][n] = (table[k - 1][n] >> 8) ^ table[0][table[k - 1][n] & 0xFF];
  int undecided = -1;
  hardware_state.compare_exchange_strong(undecided, detect_hardware() ? 1 : 0, std::memory_order_release);
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (state() == 1 && length >= kHardwareMinimum) return update_hardware(crc, p, length);
  return update_portable(crc, p, length);
}

bool crc32_hardware_available() {
  return detect_hardware();
}

void crc32_use_hardware(bool enable) {
  state();
  hardware_state.store(enable && detect_hardware() ? 1 : 0, std::memory_order_release);
}
