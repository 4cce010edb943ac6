/*
 * Builds the AES tables from GF(2^8) exponent and logarithm tables, expands 128-bit keys into the
 * equivalent-inverse-cipher schedule and CBC-decrypts in place. aes_build_tables fills the
 * S-boxes, round constants and four combined decryption tables, and decides once whether the AES
 * instructions are used. The key schedule and decryption functions call it first or check
 * hardware_state. The portable path works on 32-bit columns through the dec tables. The hardware
 * path loads the same schedule into SSE registers, since AESDEC takes round keys that already
 * include InvMixColumns.
 */
#include "crypto/aes.h"

#include "sys/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#define QOX_AES_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// Zero-initialised as a global, so sbox[0] stays 0 until the tables are built.
AesTables aes_tables;

namespace {

inline uint32_t rotl(uint32_t x, int n) {
  // Masking the right shift keeps n = 0 defined: the expression becomes x | x.
  return (x << n) | (x >> ((32 - n) & 31));  // n may be 0
}
inline uint8_t rotl8(uint8_t x, int n) {
  return uint8_t((x << n) | (x >> (8 - n)));
}

// -1 unknown, 0 no, 1 yes; decided with the tables.
int hardware_state = -1;

bool detect_hardware() {
#ifdef QOX_AES_X86
  unsigned a, b, c, d;
  // AES instructions are leaf 1 ECX bit 25 and SSE2 is leaf 1 EDX bit 26; the intrinsics below
  // need both.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned kSse2 = 1u << 26, kAes = 1u << 25;
  return (c & kAes) && (d & kSse2);
#else
  return false;
#endif
}

}  // namespace

void aes_build_tables() {
  AesTables& t = aes_tables;
  // The built S-box maps 0 to 0x63, so a nonzero first entry means the tables are already there.
  if (t.sbox[0] != 0) return;
  uint8_t exp[256], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {  // 3 generates the multiplicative group
    exp[i] = x;
    log[x] = uint8_t(i);
    // Multiplying by 3 is doubling (shift, reduced by 0x1B on overflow) xored with x, so the loop
    // visits all 255 nonzero elements and fills every log entry.
    x ^= uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  // exp[255] repeats exp[0] because the group has order 255.
  exp[255] = exp[0];
  // Products and inverses add or negate logs modulo 255; zero has no log and is handled apart, and
  // inverse maps 0 to 0 as AES defines.
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t { return a && b ? exp[(log[a] + log[b]) % 255] : 0; };
  auto inverse = [&](uint8_t a) -> uint8_t { return a ? exp[(255 - log[a]) % 255] : 0; };

  for (int i = 0; i < 256; ++i) {
    uint8_t v = inverse(uint8_t(i));
    // The S-box is the inverse followed by the affine map (four rotations and 0x63); the inverse
    // S-box undoes the affine map (rotations 1, 3, 6 and 0x05) before inverting.
    t.sbox[i] = uint8_t(v ^ rotl8(v, 1) ^ rotl8(v, 2) ^ rotl8(v, 3) ^ rotl8(v, 4) ^ 0x63);
    uint8_t u = uint8_t(i);
    t.inv_sbox[i] = inverse(uint8_t(rotl8(u, 1) ^ rotl8(u, 3) ^ rotl8(u, 6) ^ 0x05));
  }
  uint8_t r = 1;
  for (int i = 0; i < 10; ++i) {
    t.rcon[i] = r;
    // Round constants are successive doublings in GF(2^8): 1, 2, 4, ..., 0x80, 0x1B, 0x36.
    r = uint8_t((r << 1) ^ ((r & 0x80) ? 0x1B : 0));
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.inv_sbox[i];
    // Each entry is InvSubBytes of i times the InvMixColumns column (0E, 09, 0D, 0B), row 0 in the
    // low byte; dec[row] is that column rotated left by 8 * row bits.
    uint32_t column = uint32_t(mul(0x0E, s)) | uint32_t(mul(0x09, s)) << 8 | uint32_t(mul(0x0D, s)) << 16 |
                      uint32_t(mul(0x0B, s)) << 24;
    for (int row = 0; row < 4; ++row) t.dec[row][i] = rotl(column, 8 * row);
  }
  // Detection is decided here together with the tables, so hardware_state is set once and only
  // after the tables are complete.
  hardware_state = detect_hardware() ? 1 : 0;
}

bool aes_hardware_available() {
  aes_build_tables();
  return hardware_state == 1;
}

void aes_expand_key(const uint8_t key[16], uint32_t rk[kAesScheduleWords]) {
  aes_build_tables();
  const uint8_t* s = aes_tables.sbox;
  for (int i = 0; i < 4; ++i) rk[i] = load_le32(key + 4 * i);
  for (int i = 4; i < kAesScheduleWords; ++i) {
    uint32_t w = rk[i - 1];
    if (i % 4 == 0) {
      // RotWord moves byte 1 to row 0, which is a right rotation of our words.
      w = (w >> 8) | (w << 24);
      w = uint32_t(s[w & 0xFF]) | uint32_t(s[(w >> 8) & 0xFF]) << 8 | uint32_t(s[(w >> 16) & 0xFF]) << 16 |
          uint32_t(s[w >> 24]) << 24;
      // rcon enters the lowest byte, row 0; i / 4 - 1 runs from 0 to 9 as i goes 4, 8, ..., 40.
      w ^= aes_tables.rcon[i / 4 - 1];
    }
    // Each word is the one four places back xored with the transformed previous word, giving 44
    // words for 11 round keys.
    rk[i] = rk[i - 4] ^ w;
  }
}

void aes_make_decrypt_schedule(uint32_t rk[kAesScheduleWords]) {
  aes_build_tables();
  const AesTables& t = aes_tables;
  // dec[] applies InvSubBytes first, so feed it S-box values to get plain InvMixColumns.
  for (int i = 4; i < 4 * kAesRounds; ++i) {
    uint32_t w = rk[i];
    rk[i] = t.dec[0][t.sbox[w & 0xFF]] ^ t.dec[1][t.sbox[(w >> 8) & 0xFF]] ^
            t.dec[2][t.sbox[(w >> 16) & 0xFF]] ^ t.dec[3][t.sbox[w >> 24]];
  }
}

void aes_cbc_decrypt_portable(const uint32_t* rk, uint8_t chain[16], uint8_t* data, size_t blocks) {
  const uint32_t(&d)[4][256] = aes_tables.dec;
  const uint8_t* inv = aes_tables.inv_sbox;
  uint32_t c0 = load_le32(chain), c1 = load_le32(chain + 4), c2 = load_le32(chain + 8),
           c3 = load_le32(chain + 12);
  for (; blocks; --blocks, data += 16) {
    uint32_t in0 = load_le32(data), in1 = load_le32(data + 4), in2 = load_le32(data + 8),
             in3 = load_le32(data + 12);
    // Decryption starts with the last round key and walks the schedule backwards, four words per
    // round.
    const uint32_t* k = rk + 4 * kAesRounds;
    uint32_t s0 = in0 ^ k[0], s1 = in1 ^ k[1], s2 = in2 ^ k[2], s3 = in3 ^ k[3];
    // Row r of output column c comes from column c - r (InvShiftRows).
    for (int round = kAesRounds - 1; round > 0; --round) {
      k -= 4;
      uint32_t t0 =
          d[0][s0 & 0xFF] ^ d[1][(s3 >> 8) & 0xFF] ^ d[2][(s2 >> 16) & 0xFF] ^ d[3][s1 >> 24] ^ k[0];
      uint32_t t1 =
          d[0][s1 & 0xFF] ^ d[1][(s0 >> 8) & 0xFF] ^ d[2][(s3 >> 16) & 0xFF] ^ d[3][s2 >> 24] ^ k[1];
      uint32_t t2 =
          d[0][s2 & 0xFF] ^ d[1][(s1 >> 8) & 0xFF] ^ d[2][(s0 >> 16) & 0xFF] ^ d[3][s3 >> 24] ^ k[2];
      uint32_t t3 =
          d[0][s3 & 0xFF] ^ d[1][(s2 >> 8) & 0xFF] ^ d[2][(s1 >> 16) & 0xFF] ^ d[3][s0 >> 24] ^ k[3];
      s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    // The final round has no InvMixColumns, so it uses inv_sbox directly with the same row shifts.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
      return uint32_t(inv[a & 0xFF]) | uint32_t(inv[(b >> 8) & 0xFF]) << 8 |
             uint32_t(inv[(c >> 16) & 0xFF]) << 16 | uint32_t(inv[e >> 24]) << 24;
    };
    // Each plaintext is the block's decryption xored with the previous ciphertext; the input words
    // were saved first because the block is overwritten here.
    store_le32(data, last(s0, s3, s2, s1) ^ rk[0] ^ c0);
    store_le32(data + 4, last(s1, s0, s3, s2) ^ rk[1] ^ c1);
    store_le32(data + 8, last(s2, s1, s0, s3) ^ rk[2] ^ c2);
    store_le32(data + 12, last(s3, s2, s1, s0) ^ rk[3] ^ c3);
    c0 = in0, c1 = in1, c2 = in2, c3 = in3;
  }
  // chain gets the last ciphertext block, so the next call continues the same CBC chain.
  store_le32(chain, c0);
  store_le32(chain + 4, c1);
  store_le32(chain + 8, c2);
  store_le32(chain + 12, c3);
}

#ifdef QOX_AES_X86
// 32-bit Windows only promises a 4-byte aligned stack; realign for the spills.
#if defined(__i386__)
#define QOX_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define QOX_ALIGN_STACK
#endif

// CBC decryption has no serial dependency, so eight blocks go through the
// pipeline together.
__attribute__((target("aes,sse2"))) QOX_ALIGN_STACK void aes_cbc_decrypt_hardware(const uint32_t* rk,
                                                                                  uint8_t chain[16],
                                                                                  uint8_t* data,
                                                                                  size_t blocks) {
  __m128i k[kAesRounds + 1];
  for (int i = 0; i <= kAesRounds; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * i));
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  auto* p = reinterpret_cast<__m128i*>(data);
  // The ciphertexts stay in c so that each output can be xored with the one before; the first
  // block of a group uses prev.
  for (; blocks >= 8; blocks -= 8, p += 8) {
    __m128i c[8], x[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = _mm_loadu_si128(p + j);
      x[j] = _mm_xor_si128(c[j], k[kAesRounds]);
    }
    for (int r = kAesRounds - 1; r > 0; --r)
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    for (int j = 0; j < 8; ++j) x[j] = _mm_aesdeclast_si128(x[j], k[0]);
    _mm_storeu_si128(p, _mm_xor_si128(x[0], prev));
    for (int j = 1; j < 8; ++j) _mm_storeu_si128(p + j, _mm_xor_si128(x[j], c[j - 1]));
    prev = c[7];
  }
  // The remaining blocks, fewer than eight, go one at a time.
  for (; blocks; --blocks, ++p) {
    __m128i c = _mm_loadu_si128(p);
    __m128i x = _mm_xor_si128(c, k[kAesRounds]);
    for (int r = kAesRounds - 1; r > 0; --r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[0]);
    _mm_storeu_si128(p, _mm_xor_si128(x, prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}
#else
void aes_cbc_decrypt_hardware(const uint32_t* rk, uint8_t chain[16], uint8_t* data, size_t blocks) {
  aes_cbc_decrypt_portable(rk, chain, data, blocks);
}
#endif

void aes_cbc_decrypt(const uint32_t* rk, uint8_t chain[16], uint8_t* data, size_t blocks) {
  // hardware_state is negative only until the tables have been built.
  if (hardware_state < 0) aes_build_tables();
  if (hardware_state == 1)
    aes_cbc_decrypt_hardware(rk, chain, data, blocks);
  else
    aes_cbc_decrypt_portable(rk, chain, data, blocks);
}
