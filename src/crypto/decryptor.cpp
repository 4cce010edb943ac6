/*
 * Turns a password and salt into an AES-128 key and IV, through the run's KeyCache when one is
 * given, else by direct derivation. It then decrypts whole 16-byte blocks in place in CBC mode,
 * carrying the chain between calls. Key material is zeroed in locals after use and in members on
 * destruction.
 */
#include "crypto/decryptor.h"

#include <cstring>

#include "crypto/key_cache.h"
#include "sys/text.h"

Decryptor::Decryptor() {
  aes_build_tables();
}

Decryptor::~Decryptor() {
  secure_zero(chain_, sizeof chain_);
  secure_zero(round_keys_, sizeof round_keys_);
  secure_zero(key_, sizeof key_);
  secure_zero(iv_, sizeof iv_);
}

void Decryptor::set_key(const char* password, const uint8_t* salt, bool preserve_input, bool skip,
                        KeyCache* cache) {
  // No password given: the decryptor stays as it was.
  if (skip || password == nullptr || password[0] == '\0') return;
  uint8_t key[16], iv[16];
  if (cache)
    cache->key_for(password, salt, preserve_input, key, iv);
  else
    derive_password_key(password, salt, preserve_input, key, iv);
  set_key_and_iv(key, iv);
  // The members now hold copies, so the stack copies can be wiped.
  secure_zero(key, sizeof key);
  secure_zero(iv, sizeof iv);
}

void Decryptor::set_key_and_iv(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(key_, key, 16);
  std::memcpy(iv_, iv, 16);
  aes_expand_key(key_, round_keys_);
  aes_make_decrypt_schedule(round_keys_);
  mode_ = 1;
  // Every rekey restarts the chain at the IV, discarding any chain left by earlier calls.
  std::memcpy(chain_, iv_, 16);
}

int32_t Decryptor::decrypt_blocks(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  // Only whole blocks are processed: for length 40, 2 blocks are decrypted, 32 is returned and the
  // last 8 bytes stay untouched.
  size_t blocks = size_t(length) / 16;
  aes_cbc_decrypt(round_keys_, chain_, buffer, blocks);
  return int32_t(blocks * 16);
}
