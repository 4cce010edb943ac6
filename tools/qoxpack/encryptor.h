// AES-128 CBC encryption for the archive writer, keyed like the module's
// Decryptor so that what qoxpack encrypts the module can decrypt.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

class Encryptor {
 public:
  Encryptor();
  ~Encryptor();  // zeroes the key material
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;

  // Derives key and IV as the module does (sharing its key cache). salt is 8
  // bytes or null; preserve_input is true for unpack version 36 and later.
  // An empty password sets nothing and returns false.
  bool set_key(const char* password, const uint8_t* salt, bool preserve_input);
  void set_key_and_iv(const uint8_t key[16], const uint8_t iv[16]);
  // Encrypts len/16 whole blocks in place, continuing the chain of earlier
  // calls; returns the bytes processed.
  size_t encrypt_blocks(uint8_t* buf, size_t len);

  const uint8_t* key() const { return key_; }
  const uint8_t* iv() const { return iv_; }

 private:
  uint8_t chain_[16] = {};
  uint32_t round_keys_[kAesScheduleWords] = {};
  uint8_t key_[16] = {};
  uint8_t iv_[16] = {};
};
