// AES-128 tables, key schedule and CBC decryption (equivalent inverse cipher).
//
// Round keys are 44 words, four per round; word c of a round holds column c
// with row 0 in its lowest byte, so the schedule in memory is the 176 bytes of
// the round keys in the usual order.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kAesRounds = 10;
constexpr int kAesScheduleWords = 4 * (kAesRounds + 1);

// The tables, computed once from the exponent and logarithm tables of GF(2^8).
struct AesTables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint8_t rcon[10];
  uint32_t dec[4][256];  // InvSubBytes and the InvMixColumns contribution of row r
};
extern AesTables aes_tables;

// Builds the tables unless already built (the S-box never maps 0 to 0).
void aes_build_tables();

// FIPS-197 key expansion.
void aes_expand_key(const uint8_t key[16], uint32_t round_keys[kAesScheduleWords]);
// Turns an expanded key into the schedule of the equivalent inverse cipher.
void aes_make_decrypt_schedule(uint32_t round_keys[kAesScheduleWords]);

// CBC-decrypts `blocks` 16-byte blocks in place with a decryption schedule;
// chain holds the previous ciphertext block before and after. Uses the AES
// instructions when the processor has them.
void aes_cbc_decrypt(const uint32_t* round_keys, uint8_t chain[16], uint8_t* data, size_t blocks);

// The two paths behind aes_cbc_decrypt, for tests and benchmarks; the second
// may only be called when aes_hardware_available() is true.
void aes_cbc_decrypt_portable(const uint32_t* round_keys, uint8_t chain[16], uint8_t* data, size_t blocks);
void aes_cbc_decrypt_hardware(const uint32_t* round_keys, uint8_t chain[16], uint8_t* data, size_t blocks);
bool aes_hardware_available();
