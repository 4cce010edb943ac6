#include "crypto/key_cache.h"

#include <cstring>

#include "crypto/sha1.h"
#include "sys/text.h"

namespace {

// The password as the derivation and the cache see it: at most 127 bytes.
struct BoundedPassword {
  char text[kPasswordSize];
  explicit BoundedPassword(const char* password) { copy_bounded(text, password, sizeof text); }
  ~BoundedPassword() { secure_zero(text, sizeof text); }
};

bool entry_matches(const KeyCacheEntry& e, const char* password, const uint8_t* salt, bool preserve_input) {
  if (std::strcmp(e.password, password) != 0) return false;
  if (salt ? !e.has_salt || std::memcmp(e.salt, salt, 8) != 0 : e.has_salt) return false;
  return e.preserve_input == uint8_t(preserve_input);
}

}  // namespace

void derive_password_key(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                         uint8_t iv[16]) {
  BoundedPassword bounded(password);
  char16_t wide[kPasswordSize];
  narrow_to_wide(bounded.text, wide, kPasswordSize);
  wide[kPasswordSize - 1] = 0;

  // The hashed data must be a private, writable copy: with preserve_input
  // false the hash rewrites parts of it from round to round.
  uint8_t data[2 * kPasswordSize + 8];
  size_t length = 0;
  for (size_t i = 0; wide[i]; ++i) {
    data[length++] = uint8_t(wide[i]);
    data[length++] = uint8_t(wide[i] >> 8);
  }
  if (salt) {
    std::memcpy(data + length, salt, 8);
    length += 8;
  }

  Sha1State state;
  sha1_init(state);
  for (uint32_t round = 0; round < kKeyRounds; ++round) {
    sha1_update_in_place(state, data, length, preserve_input);
    uint8_t counter[3] = {uint8_t(round), uint8_t(round >> 8), uint8_t(round >> 16)};
    sha1_update_in_place(state, counter, 3, preserve_input);
    if (round % kIvRoundInterval == 0) {
      Sha1State snapshot = state;
      uint32_t digest[5];
      sha1_final(snapshot, digest);
      iv[round / kIvRoundInterval] = uint8_t(digest[4]);
      secure_zero(&snapshot, sizeof snapshot);
    }
  }
  uint32_t digest[5];
  sha1_final(state, digest);
  // Each word lowest byte first, unlike the usual digest byte order.
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(digest[i / 4] >> (8 * (i % 4)));

  secure_zero(wide, sizeof wide);
  secure_zero(data, sizeof data);
  secure_zero(&state, sizeof state);
  secure_zero(digest, sizeof digest);
}

KeyCache::~KeyCache() {
  secure_zero(entries_, sizeof entries_);
}

bool KeyCache::key_for(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                       uint8_t iv[16]) {
  BoundedPassword bounded(password);
  // The first match wins; a hit leaves the replacement order as it is.
  for (const KeyCacheEntry& e : entries_) {
    if (entry_matches(e, bounded.text, salt, preserve_input)) {
      std::memcpy(key, e.key, 16);
      std::memcpy(iv, e.iv, 16);
      return true;
    }
  }
  derive_password_key(bounded.text, salt, preserve_input, key, iv);
  KeyCacheEntry& e = entries_[next_];
  std::memcpy(e.password, bounded.text, kPasswordSize);
  e.has_salt = salt != nullptr;
  if (salt)
    std::memcpy(e.salt, salt, 8);
  else
    std::memset(e.salt, 0, 8);
  e.preserve_input = preserve_input;
  std::memcpy(e.key, key, 16);
  std::memcpy(e.iv, iv, 16);
  next_ = (next_ + 1) % kKeyCacheEntries;
  return false;
}
