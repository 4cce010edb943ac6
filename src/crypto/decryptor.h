// AES-128 CBC decryption keyed from a password and salt by iterated SHA-1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

class KeyCache;

class Decryptor {
 public:
  Decryptor();
  ~Decryptor();  // zeroes the key material
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  // Derives (or takes from the run's key cache, when there is one) key and
  // IV; does nothing for an empty password or when skip is set. salt is 8
  // bytes or null.
  void set_key(const char* password, const uint8_t* salt, bool preserve_input, bool skip,
               KeyCache* cache = nullptr);
  // Keys the decryptor directly; the chain starts at iv.
  void set_key_and_iv(const uint8_t key[16], const uint8_t iv[16]);
  // Decrypts length/16 whole blocks in place; returns the bytes processed.
  // The chain carries over to the next call.
  int32_t decrypt_blocks(uint8_t* buffer, int32_t length);

  const uint8_t* key() const { return key_; }
  const uint8_t* iv() const { return iv_; }

 private:
  int32_t mode_ = 0;  // 1 once keyed for decryption
  uint8_t chain_[16] = {};
  alignas(16) uint32_t round_keys_[kAesScheduleWords] = {};
  uint8_t key_[16] = {};
  uint8_t iv_[16] = {};
};
