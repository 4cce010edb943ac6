/*
 * Encrypts archive data with AES-128 in CBC mode using lookup tables that are built once from the
 * S-box. set_key derives the key and IV through a static KeyCache. set_key_and_iv stores them,
 * expands the round keys and rewinds the chain to the IV. encrypt_blocks then XORs each block with
 * the previous ciphertext, encrypts it and keeps the last ciphertext in chain_, so successive
 * calls form one continuous CBC stream until the key is set again.
 */
#include "qoxpack/encryptor.h"

#include <cstring>

#include "crypto/key_cache.h"
#include "sys/text.h"

namespace {

// MixColumns contribution of a byte in row r after SubBytes; word layout as
// in the module's decryption tables (row 0 in the lowest byte).
uint32_t enc_table[4][256];

// Doubling in GF(2^8) with the AES reduction polynomial; for example 0x80 shifts out to 0x00 and
// is then reduced to 0x1B.
uint8_t times2(uint8_t x) {
  return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

void build_encryption_tables() {
  if (enc_table[0][0] != 0) return;  // S-box(0) is not 0, so a built table never starts with 0
  aes_build_tables();
  for (int i = 0; i < 256; ++i) {
    uint8_t s = aes_tables.sbox[i];
    uint8_t s2 = times2(s);
    // The MixColumns column for a byte in row 0 is (2s, s, s, 3s), with s2 ^ s being 3·s; row r's
    // entry is that column rotated left by 8r bits, and the & 31 keeps the right shift below 32
    // when row is 0.
    uint32_t column = uint32_t(s2) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(s2 ^ s) << 24;
    for (int row = 0; row < 4; ++row)
      enc_table[row][i] = (column << (8 * row)) | (column >> ((32 - 8 * row) & 31));
  }
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Encrypts one block held as four column words; row r of output column c
// comes from column c + r (ShiftRows).
void encrypt_block(const uint32_t* rk, uint32_t s[4]) {
  const uint32_t(&e)[4][256] = enc_table;
  const uint8_t* sb = aes_tables.sbox;
  // Initial AddRoundKey with the first four schedule words.
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  // Full rounds 1 to kAesRounds-1; the final round has no MixColumns, so it uses the plain S-box
  // in the lambda below.
  for (int round = 1; round < kAesRounds; ++round) {
    const uint32_t* k = rk + 4 * round;
    uint32_t t0 = e[0][s0 & 0xFF] ^ e[1][(s1 >> 8) & 0xFF] ^ e[2][(s2 >> 16) & 0xFF] ^ e[3][s3 >> 24] ^ k[0];
    uint32_t t1 = e[0][s1 & 0xFF] ^ e[1][(s2 >> 8) & 0xFF] ^ e[2][(s3 >> 16) & 0xFF] ^ e[3][s0 >> 24] ^ k[1];
    uint32_t t2 = e[0][s2 & 0xFF] ^ e[1][(s3 >> 8) & 0xFF] ^ e[2][(s0 >> 16) & 0xFF] ^ e[3][s1 >> 24] ^ k[2];
    uint32_t t3 = e[0][s3 & 0xFF] ^ e[1][(s0 >> 8) & 0xFF] ^ e[2][(s1 >> 16) & 0xFF] ^ e[3][s2 >> 24] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(sb[a & 0xFF]) | uint32_t(sb[(b >> 8) & 0xFF]) << 8 |
           uint32_t(sb[(c >> 16) & 0xFF]) << 16 | uint32_t(sb[d >> 24]) << 24;
  };
  const uint32_t* k = rk + 4 * kAesRounds;
  s[0] = last(s0, s1, s2, s3) ^ k[0];
  s[1] = last(s1, s2, s3, s0) ^ k[1];
  s[2] = last(s2, s3, s0, s1) ^ k[2];
  s[3] = last(s3, s0, s1, s2) ^ k[3];
}

}  // namespace

Encryptor::Encryptor() {
  build_encryption_tables();
}

Encryptor::~Encryptor() {
  secure_zero(chain_, sizeof chain_);
  secure_zero(round_keys_, sizeof round_keys_);
  secure_zero(key_, sizeof key_);
  secure_zero(iv_, sizeof iv_);
}

bool Encryptor::set_key(const char* password, const uint8_t* salt, bool preserve_input) {
  if (password == nullptr || password[0] == '\0') return false;
  uint8_t key[16], iv[16];
  static KeyCache cache;  // one per packing process
  cache.key_for(password, salt, preserve_input, key, iv);
  set_key_and_iv(key, iv);
  // Only the members keep the key material; the stack copies are wiped once copied.
  secure_zero(key, sizeof key);
  secure_zero(iv, sizeof iv);
  return true;
}

void Encryptor::set_key_and_iv(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(key_, key, 16);
  std::memcpy(iv_, iv, 16);
  aes_expand_key(key_, round_keys_);
  // A new key always restarts the CBC chain from the IV.
  std::memcpy(chain_, iv_, 16);
}

size_t Encryptor::encrypt_blocks(uint8_t* buf, size_t len) {
  if (buf == nullptr) return 0;
  // A trailing len % 16 bytes is left untouched and not counted; len 40 encrypts 2 blocks and
  // returns 32.
  size_t blocks = len / 16;
  uint32_t s[4];
  // s starts as the previous ciphertext (or the IV), so the XOR below is the CBC chaining step.
  for (int i = 0; i < 4; ++i) s[i] = load_le32(chain_ + 4 * i);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* p = buf + 16 * b;
    for (int i = 0; i < 4; ++i) s[i] ^= load_le32(p + 4 * i);
    encrypt_block(round_keys_, s);
    for (int i = 0; i < 4; ++i) store_le32(p + 4 * i, s[i]);
  }
  // Keeps the last ciphertext for the next call; with zero blocks the chain is unchanged.
  for (int i = 0; i < 4; ++i) store_le32(chain_ + 4 * i, s[i]);
  secure_zero(s, sizeof s);
  return blocks * 16;
}
