// Password keys: the iterated SHA-1 derivation of AES key and IV from a
// password and salt, and the cache of the last four results that a run keeps.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kPasswordSize = 128;  // 127 bytes and the terminator
constexpr int kKeyCacheEntries = 4;
constexpr uint32_t kKeyRounds = 0x40000;
constexpr uint32_t kIvRoundInterval = kKeyRounds / 16;

struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  char password[kPasswordSize];
  uint8_t has_salt;
  uint8_t salt[8];
  uint8_t preserve_input;
};
static_assert(sizeof(KeyCacheEntry) == 170);

// Derives key and IV (no cache). salt is 8 bytes or null; preserve_input
// selects the SHA-1 update variant (true for unpack version 36 and later).
// Only the first 127 bytes of the password count.
void derive_password_key(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                         uint8_t iv[16]);

// The last four keys derived, replaced in turn: a new one takes the place of
// the oldest, a hit changes nothing. Empty at the start; its passwords and keys
// are wiped when it goes.
class KeyCache {
 public:
  KeyCache() = default;
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // Takes key and IV from the cache, or derives and records them there.
  // Returns true on a cache hit.
  bool key_for(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
               uint8_t iv[16]);

  // Read access for tests and diagnostics.
  const KeyCacheEntry& entry(int index) const { return entries_[index]; }
  int next_index() const { return next_; }

 private:
  KeyCacheEntry entries_[kKeyCacheEntries] = {};
  int next_ = 0;
};
