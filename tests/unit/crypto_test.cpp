/*
 * Tests the SHA-1, password key derivation, key cache, AES-CBC, Decryptor/Encryptor and CRC-32
 * code against standard vectors and against plain reference versions written here. Every routine
 * that has a hardware path runs on each path the processor offers. ShaPath and CrcPaths switch the
 * module's global path choice and turn hardware back on when they go out of scope. The reference
 * SHA-1 (RefSha1 over ref_compress) is first checked against the digest vectors. It then drives
 * reference_key, which models the derivation, including the overwrite of directly hashed blocks
 * when preserve_input is false.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/crc32.h"
#include "crypto/decryptor.h"
#include "crypto/key_cache.h"
#include "crypto/sha1.h"
#include "qoxpack/encryptor.h"

namespace {

// Reads pairs of hex digits into bytes. On a space the pointer steps back one, so the loop's += 2
// moves past the space by a single character. The loop stops when either of the next two
// characters is the terminator, so an odd trailing digit is dropped.
std::vector<uint8_t> from_hex(const char* hex) {
  std::vector<uint8_t> out;
  for (; hex[0] && hex[1]; hex += 2) {
    if (hex[0] == ' ')
      --hex;
    else
      out.push_back(uint8_t(std::stoi(std::string(hex, 2), nullptr, 16)));
  }
  return out;
}

// Gives lowercase hex, high nibble first, two characters per byte, in the same form as the digest
// strings in the tests.
std::string to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

// Produces the same bytes for the same seed on every run, so failures can be reproduced. Each byte
// is the low 8 bits of one 32-bit generator output.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

// --- an independent, deliberately plain SHA-1 and key derivation -------------
// Full 80-word schedule, whole-message bookkeeping; shares no code with the
// module so that both have to agree on every byte.

uint32_t rol(uint32_t x, int n) {
  // n must be 1 to 31, because a shift by 32 is undefined. The callers pass only 1, 5 and 30.
  return (x << n) | (x >> (32 - n));
}

// Runs one compression of a 64-byte block into h, reading the words big-endian. The caller
// supplies the schedule so it can read W[64..79] afterwards, which is what the in-place overwrite
// is checked against.
void ref_compress(uint32_t h[5], const uint8_t* block, uint32_t schedule[80]) {
  for (int t = 0; t < 16; ++t)
    schedule[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
                  uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  // Expands the schedule: each later word is the XOR of four earlier ones, rotated left by one.
  for (int t = 16; t < 80; ++t)
    schedule[t] = rol(schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    // Each group of 20 rounds has its own function and constant: choose, parity, majority, then
    // parity again.
    if (t < 20)
      f = (b & c) | (~b & d), k = 0x5A827999;
    else if (t < 40)
      f = b ^ c ^ d, k = 0x6ED9EBA1;
    else if (t < 60)
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    else
      f = b ^ c ^ d, k = 0xCA62C1D6;
    uint32_t temp = rol(a, 5) + f + e + k + schedule[t];
    e = d, d = c, c = rol(b, 30), b = a, a = temp;
  }
  // Adds the working variables back into the chaining value. This is the only place h changes, so
  // a zeroed h still yields a valid schedule.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

// Hashes the input one byte at a time. total counts every byte ever added, and pending is filled
// at index total % 64. The block is compressed as soon as total reaches a multiple of 64.
struct RefSha1 {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint8_t pending[64];
  uint64_t total = 0;

  void add(const uint8_t* p, size_t n) {
    uint32_t schedule[80];
    for (size_t i = 0; i < n; ++i) {
      // The write index uses total before the increment, and the test on the next line uses it
      // after. So the 64th byte lands at index 63, and that block is compressed right away.
      pending[total++ % 64] = p[i];
      if (total % 64 == 0) ref_compress(h, pending, schedule);
    }
  }
  // Pads a copy so the live state can keep absorbing; reference_key relies on this to read
  // checkpoints in the middle of the stream. The bit count is taken before padding. For example,
  // with total 3 the 0x80 byte goes at 3, zeros fill 4..55 and the length fills 56..63, so one
  // block results.
  std::array<uint32_t, 5> finish() const {
    RefSha1 copy = *this;
    uint64_t bits = total * 8;
    uint8_t one = 0x80, zero = 0;
    copy.add(&one, 1);
    while (copy.total % 64 != 56) copy.add(&zero, 1);
    for (int i = 7; i >= 0; --i) {
      uint8_t b = uint8_t(bits >> (8 * i));
      copy.add(&b, 1);
    }
    return {copy.h[0], copy.h[1], copy.h[2], copy.h[3], copy.h[4]};
  }
};

// Key then IV.
std::array<uint8_t, 32> reference_key(const std::u16string& password, const uint8_t* salt,
                                      bool preserve_input) {
  // Packs the password as UTF-16 little-endian, low byte of each code unit first, so a character
  // outside the BMP contributes four bytes. The 8 salt bytes follow if a salt is given.
  std::vector<uint8_t> data;
  for (char16_t u : password) data.push_back(uint8_t(u)), data.push_back(uint8_t(u >> 8));
  if (salt) data.insert(data.end(), salt, salt + 8);
  RefSha1 sha;
  std::array<uint8_t, 32> out{};
  // Runs 0x40000 rounds. Each round hashes the whole data again, then the round number as a 3-byte
  // little-endian counter.
  for (uint32_t i = 0; i < 0x40000; ++i) {
    size_t fill = 64 - sha.total % 64;  // bytes that complete the pending block
    sha.add(data.data(), data.size());
    // fill is 64 when nothing is pending, so in that case the first 64 bytes of data count as
    // going through the buffer and stay untouched. This matches the offset 64 - lead used in the
    // in-place test.
    if (!preserve_input) {
      // Every further whole block was hashed straight from the data, which
      // then holds W[64..79] little-endian.
      for (size_t off = fill; off + 64 <= data.size(); off += 64) {
        // h can start at zero because the schedule depends only on the block. The digest itself
        // comes from sha, not from this call.
        uint32_t h[5] = {}, schedule[80];
        ref_compress(h, &data[off], schedule);
        for (int k = 0; k < 16; ++k)
          for (int j = 0; j < 4; ++j) data[off + 4 * k + j] = uint8_t(schedule[64 + k] >> (8 * j));
      }
    }
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.add(counter, 3);
    // Checkpoints at i = 0, 16384, ..., 245760, after that round's counter. That is 16
    // checkpoints, and each sets IV byte i / 16384, the low byte of the fifth word of a finished
    // copy, into out[16..31].
    if (i % 16384 == 0) out[16 + i / 16384] = uint8_t(sha.finish()[4]);
  }
  auto h = sha.finish();
  // The key is the first four digest words, each written little-endian. out[0] is the low byte of
  // h[0], and the fifth word is not used.
  for (int i = 0; i < 16; ++i) out[i] = uint8_t(h[i / 4] >> (8 * (i % 4)));
  return out;
}

// Arranges the module's output in the same key-then-IV layout that reference_key returns, so the
// two arrays can be compared directly.
std::array<uint8_t, 32> derived(const char* password, const uint8_t* salt, bool preserve_input) {
  std::array<uint8_t, 32> out;
  derive_password_key(password, salt, preserve_input, out.data(), out.data() + 16);
  return out;
}

const uint8_t kSalt[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

// The SHA-1 code paths this processor can run; each test runs on all of them.
std::vector<bool> sha_paths() {
  // Lists the non-hardware setting always and adds the hardware setting only where the processor
  // supports it.
  if (sha1_hardware_available()) return {false, true};
  return {false};
}

// Selects a SHA-1 path for the length of a scope. The destructor always turns hardware back on,
// whatever setting was active before.
struct ShaPath {
  explicit ShaPath(bool hardware) { sha1_use_hardware(hardware); }
  ~ShaPath() { sha1_use_hardware(true); }
};

}  // namespace

// --- SHA-1 -------------------------------------------------------------------

TEST(Sha1, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  // The same messages run on each available path, including the empty message and one of a million
  // bytes that spans many blocks.
  for (bool hardware : sha_paths()) {
    ShaPath path(hardware);
    for (const auto& c : cases) {
      uint8_t out[20];
      sha1(c.message.data(), c.message.size(), out);
      EXPECT_EQ(to_hex(out, 20), c.digest) << c.message.size() << " hardware " << hardware;
    }
  }
  // Checks the reference SHA-1 against the same digests, so it is proven correct before it is used
  // to judge the key derivation.
  for (const auto& c : cases) {
    uint8_t out[20];
    RefSha1 ref;
    ref.add(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size());
    uint32_t words[5];
    std::memcpy(words, ref.finish().data(), sizeof words);
    sha1_digest_bytes(words, out);
    EXPECT_EQ(to_hex(out, 20), c.digest) << "reference, " << c.message.size();
  }
}

// Piece sizes straddle the 64-byte block edge in each way: below, equal, above and several blocks.
// Even sizes request the hardware path and odd ones the other. The whole-buffer digest uses
// whichever path is active.
TEST(Sha1, PiecewiseUpdatesMatchOneCall) {
  std::vector<uint8_t> data = random_bytes(1000, 1);
  uint8_t whole[20];
  sha1(data.data(), data.size(), whole);
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 130u, 999u}) {
    ShaPath path(piece % 2 == 0);
    Sha1State s;
    sha1_init(s);
    for (size_t at = 0; at < data.size(); at += piece)
      sha1_update(s, data.data() + at, std::min(piece, data.size() - at));
    uint32_t words[5];
    uint8_t out[20];
    sha1_final(s, words);
    sha1_digest_bytes(words, out);
    EXPECT_EQ(to_hex(out, 20), to_hex(whole, 20)) << piece;
  }
}

// A block hashed straight from the caller's buffer is left holding W[64..79];
// bytes that went through the state's own buffer stay as they were.
TEST(Sha1, InPlaceUpdateOverwritesOnlyDirectBlocks) {
  // lead bytes go through the normal update first, so the in-place call starts with the state's
  // buffer part full. The expected digest is therefore of the lead bytes followed by all 150
  // bytes.
  const std::vector<uint8_t> original = random_bytes(150, 2);
  for (bool hardware : sha_paths()) {
    ShaPath path(hardware);
    for (size_t lead : {0u, 10u}) {  // bytes already in the state's buffer
      for (bool preserve : {true, false}) {
        std::vector<uint8_t> data = original;
        Sha1State s;
        sha1_init(s);
        sha1_update(s, original.data(), lead);
        sha1_update_in_place(s, data.data(), data.size(), preserve);
        uint32_t words[5];
        uint8_t got[20], want[20];
        sha1_final(s, words);
        sha1_digest_bytes(words, got);
        std::vector<uint8_t> both(original.begin(), original.begin() + lead);
        both.insert(both.end(), original.begin(), original.end());
        sha1(both.data(), both.size(), want);
        // The digest must be the same with or without preserve. The overwrite happens only after a
        // block has been hashed.
        EXPECT_EQ(to_hex(got, 20), to_hex(want, 20));

        std::vector<uint8_t> expected = original;
        if (!preserve) {
          // With lead 0 the direct part starts at 64 and 86 bytes remain; with lead 10 it starts
          // at 54 and 96 remain. Either way exactly one 64-byte block is hashed directly, and the
          // rest goes into the buffer.
          size_t off = 64 - lead;  // one whole direct block fits in 150 bytes either way
          uint32_t h[5] = {}, schedule[80];
          ref_compress(h, &original[off], schedule);
          for (int k = 0; k < 16; ++k)
            for (int j = 0; j < 4; ++j) expected[off + 4 * k + j] = uint8_t(schedule[64 + k] >> (8 * j));
        }
        EXPECT_EQ(data, expected) << "lead " << lead << " preserve " << preserve << " hardware " << hardware;
      }
    }
  }
}

// --- key derivation ------------------------------------------------------------

TEST(KeyDerivation, MatchesIndependentReference) {
  // password is handed to the module, which converts it from the narrow code page. wide holds the
  // same text for the reference.
  struct Case {
    std::string password;  // UTF-8, the narrow code page here
    std::u16string wide;
    bool salted;
    bool settings_differ;  // data longer than one block makes preserve_input matter
  } cases[] = {
      {"abc", u"abc", true, false},
      {std::string(28, 'p'), std::u16string(28, u'p'), true, false},   // 64 bytes with the salt
      {std::string(32, 'q'), std::u16string(32, u'q'), false, false},  // 64 bytes, no salt
      {std::string(29, 'r'), std::u16string(29, u'r'), true, true},    // 66 bytes
      {std::string(100, 's'), std::u16string(100, u's'), false, true},
      {"p\xC3\xA4sswo\xCC\x88rd \xE2\x82\xAC \xF0\x9F\x94\x91", u"p\u00E4sswo\u0308rd \u20AC \U0001F511",
       true, false},
  };
  // With 64 bytes of data, fill is always between 1 and 64, so off + 64 <= 64 never holds and
  // nothing is overwritten. With 66 bytes, every 69-byte round (data plus counter) moves total %
  // 64. In rounds where fill is 1 or 2 a whole block is hashed directly, so preserve_input changes
  // the result.
  for (const auto& c : cases) {
    const uint8_t* salt = c.salted ? kSalt : nullptr;
    auto want_kept = reference_key(c.wide, salt, true);
    auto want_changed = c.settings_differ ? reference_key(c.wide, salt, false) : want_kept;
    // Also checks the reference itself: preserve_input changes its key exactly in the cases marked
    // as differing.
    EXPECT_EQ(want_kept != want_changed, c.settings_differ) << c.password;
    for (bool hardware : sha_paths()) {
      ShaPath path(hardware);
      EXPECT_EQ(derived(c.password.c_str(), salt, true), want_kept) << c.password << " hardware " << hardware;
      EXPECT_EQ(derived(c.password.c_str(), salt, false), want_changed)
          << c.password << " hardware " << hardware;
    }
  }
}

// The key depends on letter case and on whether a salt is present, and the same inputs always give
// the same key.
TEST(KeyDerivation, SaltAndCaseMatter) {
  auto plain = derived("Secret", nullptr, true);
  EXPECT_NE(plain, derived("secret", nullptr, true));
  EXPECT_NE(plain, derived("Secret", kSalt, true));
  EXPECT_EQ(plain, derived("Secret", nullptr, true));
}

// Only 127 bytes of a password fit the cache and the conversion; a longer one
// must neither read past them nor miss the cache for ever.
TEST(KeyDerivation, PasswordBeyond127BytesIsCut) {
  std::string longer(127, 'x');
  longer += "tail that does not count";
  // Bytes after the 127th are ignored, so this key equals the one for the 127-byte prefix.
  EXPECT_EQ(derived(longer.c_str(), kSalt, false), derived(std::string(127, 'x').c_str(), kSalt, false));
  uint8_t key[16], iv[16];
  KeyCache cache;
  // The first lookup is a miss that stores the cut password. The second lookup must find it, and a
  // hit leaves next_index where it was.
  cache.key_for(longer.c_str(), kSalt, false, key, iv);
  int next = cache.next_index();
  EXPECT_TRUE(cache.key_for(longer.c_str(), kSalt, false, key, iv));
  EXPECT_EQ(cache.next_index(), next);
}

// --- key cache -------------------------------------------------------------------

TEST(KeyCache, HitCopiesKeyWithoutTouchingTheCache) {
  // A miss in set_key fills the entry at next_index and advances it by one, wrapping at
  // kKeyCacheEntries.
  KeyCache cache;
  int start = cache.next_index();
  Decryptor first, second;
  first.set_key("cache hit", kSalt, true, false, &cache);
  const KeyCacheEntry& e = cache.entry(start);
  EXPECT_STREQ(e.password, "cache hit");
  EXPECT_EQ(e.has_salt, 1);
  EXPECT_EQ(0, std::memcmp(e.salt, kSalt, 8));
  EXPECT_EQ(e.preserve_input, 1);
  int after_miss = cache.next_index();
  EXPECT_EQ(after_miss, (start + 1) % kKeyCacheEntries);

  // The second Decryptor hits the entry, gets the same key and IV as a fresh derivation, and
  // leaves next_index unchanged.
  second.set_key("cache hit", kSalt, true, false, &cache);
  EXPECT_EQ(cache.next_index(), after_miss);
  EXPECT_EQ(0, std::memcmp(first.key(), second.key(), 16));
  EXPECT_EQ(0, std::memcmp(first.iv(), second.iv(), 16));
  auto fresh = derived("cache hit", kSalt, true);
  EXPECT_EQ(0, std::memcmp(second.key(), fresh.data(), 16));
  EXPECT_EQ(0, std::memcmp(second.iv(), fresh.data() + 16, 16));

  // Without salt, or with the other preserve_input, the entry does not match.
  uint8_t key[16], iv[16];
  // Each of these is a miss because salt presence, preserve_input or case differs. Each miss
  // stores an entry, so three misses after the first give start + 4.
  EXPECT_FALSE(cache.key_for("cache hit", nullptr, true, key, iv));
  EXPECT_FALSE(cache.key_for("cache hit", kSalt, false, key, iv));
  EXPECT_FALSE(cache.key_for("Cache hit", kSalt, true, key, iv));
  EXPECT_EQ(cache.next_index(), (start + 4) % kKeyCacheEntries);
}

// The test expects four entries replaced in insertion order: five misses wrap back to start. The
// hit on "turn 1" does not protect it from being replaced.
TEST(KeyCache, FifthPasswordReplacesTheFirstEvenAfterAHit) {
  KeyCache cache;
  int start = cache.next_index();
  const char* passwords[] = {"turn 1", "turn 2", "turn 3", "turn 4", "turn 5"};
  uint8_t key[16], iv[16];
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(cache.key_for(passwords[i], kSalt, false, key, iv));
  EXPECT_TRUE(cache.key_for(passwords[0], kSalt, false, key, iv));
  EXPECT_FALSE(cache.key_for(passwords[4], kSalt, false, key, iv));
  EXPECT_STREQ(cache.entry(start).password, "turn 5");
  // "turn 2" is still in slot start + 1. The following miss for "turn 1" lands in that slot and
  // replaces "turn 2".
  EXPECT_TRUE(cache.key_for(passwords[1], kSalt, false, key, iv));
  EXPECT_FALSE(cache.key_for(passwords[0], kSalt, false, key, iv));
  EXPECT_STREQ(cache.entry((start + 1) % kKeyCacheEntries).password, "turn 1");
}

// --- AES ----------------------------------------------------------------------------

TEST(Aes, TablesAreThoseOfTheStandard) {
  // Spot-checks the S-box, checks that the inverse S-box undoes it for all 256 values, and checks
  // the first ten round constants.
  aes_build_tables();
  EXPECT_EQ(aes_tables.sbox[0x00], 0x63);
  EXPECT_EQ(aes_tables.sbox[0x53], 0xED);
  EXPECT_EQ(aes_tables.sbox[0xFF], 0x16);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(aes_tables.inv_sbox[aes_tables.sbox[i]], i);
  const uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  EXPECT_EQ(0, std::memcmp(aes_tables.rcon, rcon, 10));
}

namespace {

using CbcDecrypt = void (*)(const uint32_t*, uint8_t*, uint8_t*, size_t);

// The portable decryption is always listed and the hardware one only where it runs. Each takes the
// round keys and the chain, decrypts the given number of blocks in place, and updates the chain.
std::vector<std::pair<const char*, CbcDecrypt>> decrypt_paths() {
  std::vector<std::pair<const char*, CbcDecrypt>> paths = {{"portable", aes_cbc_decrypt_portable}};
  if (aes_hardware_available()) paths.push_back({"hardware", aes_cbc_decrypt_hardware});
  return paths;
}

}  // namespace

// Single blocks with a zero chain are plain block decryptions.
TEST(Aes, StandardBlockVectorsOnEveryPath) {
  // With a zero chain the CBC XOR does nothing, so one block of CBC equals the plain block cipher.
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const auto& c : cases) {
    auto key = from_hex(c.key);
    uint32_t rk[kAesScheduleWords];
    aes_expand_key(key.data(), rk);
    // Converts the expanded keys in place for decryption, so rk is only used for decrypting from
    // here on.
    aes_make_decrypt_schedule(rk);
    for (auto [name, decrypt] : decrypt_paths()) {
      auto block = from_hex(c.cipher);
      uint8_t chain[16] = {};
      decrypt(rk, chain, block.data(), 1);
      EXPECT_EQ(to_hex(block.data(), 16), c.plain) << name;
    }
    // The Encryptor with a zero IV must give the same ciphertext. encrypt_blocks returns the
    // number of bytes it processed.
    Encryptor enc;
    uint8_t zero_iv[16] = {};
    enc.set_key_and_iv(key.data(), zero_iv);
    auto block = from_hex(c.plain);
    EXPECT_EQ(enc.encrypt_blocks(block.data(), 16), 16u);
    EXPECT_EQ(to_hex(block.data(), 16), c.cipher);
  }
}

TEST(Aes, StandardCbcVector) {
  auto key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = from_hex("000102030405060708090a0b0c0d0e0f");
  const char* plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const char* cipher =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  Decryptor dec;
  dec.set_key_and_iv(key.data(), iv.data());
  auto data = from_hex(cipher);
  // decrypt_blocks takes and returns a byte count; all 64 bytes are four whole blocks.
  EXPECT_EQ(dec.decrypt_blocks(data.data(), 64), 64);
  EXPECT_EQ(to_hex(data.data(), 64), plain);

  Encryptor enc;
  enc.set_key_and_iv(key.data(), iv.data());
  data = from_hex(plain);
  EXPECT_EQ(enc.encrypt_blocks(data.data(), 32), 32u);  // the chain carries into the second call
  EXPECT_EQ(enc.encrypt_blocks(data.data() + 32, 32), 32u);
  EXPECT_EQ(to_hex(data.data(), 64), cipher);
}

// Long enough for the eight-block hardware loop and its tail; every split of
// the stream into calls must give the same bytes on every path.
TEST(Aes, PathsAndSplitsAgree) {
  // 203 blocks are 25 groups of eight plus 3 more. The splits include an empty first call, splits
  // on either side of eight, and a last call of one block.
  const auto plain = random_bytes(16 * 203, 3);
  auto key = random_bytes(16, 4), iv = random_bytes(16, 5);
  auto cipher = plain;
  Encryptor enc;
  enc.set_key_and_iv(key.data(), iv.data());
  enc.encrypt_blocks(cipher.data(), cipher.size());

  uint32_t rk[kAesScheduleWords];
  aes_expand_key(key.data(), rk);
  aes_make_decrypt_schedule(rk);
  for (auto [name, decrypt] : decrypt_paths()) {
    for (size_t split : {0u, 1u, 7u, 8u, 9u, 17u, 202u}) {
      auto data = cipher;
      uint8_t chain[16];
      std::memcpy(chain, iv.data(), 16);
      decrypt(rk, chain, data.data(), split);
      decrypt(rk, chain, data.data() + 16 * split, 203 - split);
      EXPECT_EQ(data, plain) << name << " split " << split;
      // After both calls the chain holds the last ciphertext block, ready for the next call.
      EXPECT_EQ(0, std::memcmp(chain, &cipher[cipher.size() - 16], 16));
    }
  }
}

// --- Decryptor ----------------------------------------------------------------------

TEST(Decryptor, RoundTripWithPasswordOneCallOrSplit) {
  // Splits are byte counts in whole blocks out of 640, including an empty first call and the first
  // half.
  const auto plain = random_bytes(16 * 40, 6);
  for (bool preserve : {true, false}) {
    Encryptor enc;
    ASSERT_TRUE(enc.set_key("round trip", kSalt, preserve));
    auto cipher = plain;
    enc.encrypt_blocks(cipher.data(), cipher.size());
    for (int32_t split : {0, 16, 48, 320}) {
      Decryptor dec;
      // With last argument false, set_key installs the derived key. The round trip shows this
      // matches the Encryptor for both preserve settings.
      dec.set_key("round trip", kSalt, preserve, false);
      auto data = cipher;
      EXPECT_EQ(dec.decrypt_blocks(data.data(), split), split);
      EXPECT_EQ(dec.decrypt_blocks(data.data() + split, int32_t(data.size()) - split),
                int32_t(data.size()) - split);
      EXPECT_EQ(data, plain) << split;
    }
  }
}

TEST(Decryptor, EmptyPasswordOrSkipKeepsTheKeyAndChain) {
  const auto plain = random_bytes(64, 7);
  Encryptor enc;
  enc.set_key("kept", nullptr, true);
  auto cipher = plain;
  enc.encrypt_blocks(cipher.data(), cipher.size());
  // An empty password is rejected by the Encryptor.
  EXPECT_FALSE(Encryptor().set_key("", kSalt, true));

  Decryptor dec;
  dec.set_key("kept", nullptr, true, false);
  auto data = cipher;
  dec.decrypt_blocks(data.data(), 32);
  // Neither empty password nor the call with last argument true replaces the key or resets the
  // chain. So the second half still decrypts as a continuation of the first.
  dec.set_key("", kSalt, true, false);
  dec.set_key("", nullptr, false, false);
  dec.set_key("other", kSalt, true, true);
  dec.decrypt_blocks(data.data() + 32, 32);
  EXPECT_EQ(data, plain);
}

TEST(Decryptor, DecryptsWholeBlocksOnly) {
  const auto plain = random_bytes(20, 8);
  Encryptor enc;
  enc.set_key("blocks", kSalt, false);
  auto data = plain;
  // Only whole blocks are encrypted: 20 bytes give 16, and the last 4 stay plaintext.
  EXPECT_EQ(enc.encrypt_blocks(data.data(), 20), 16u);
  EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), plain.begin() + 16));

  Decryptor dec;
  dec.set_key("blocks", kSalt, false, false);
  // A null buffer, a zero, negative or under-16 length gives 0. Twenty bytes are rounded down to
  // one block.
  EXPECT_EQ(dec.decrypt_blocks(nullptr, 16), 0);
  EXPECT_EQ(dec.decrypt_blocks(data.data(), 0), 0);
  EXPECT_EQ(dec.decrypt_blocks(data.data(), -16), 0);
  EXPECT_EQ(dec.decrypt_blocks(data.data(), 15), 0);
  EXPECT_EQ(dec.decrypt_blocks(data.data(), 20), 16);
  // The whole buffer matches because the 4-byte tail was never encrypted.
  EXPECT_EQ(data, plain);
}

// --- CRC-32 -------------------------------------------------------------------------

namespace {

// One bit at a time, straight from the definition: shares nothing with the
// module's tables or its folding.
uint32_t ref_crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
  // Uses the reflected polynomial 0xEDB88320. 0u - (crc & 1) is all ones when the low bit is set
  // and zero otherwise. No inversion is done here, so callers pass the start value and complement
  // the result themselves.
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

// The paths this processor has: the tables always, the folding where it
// runs. The default is back on when the test ends.
struct CrcPaths {
  // The table path is always listed and the folding path only when crc32_hardware_available is
  // true.
  std::vector<std::pair<const char*, bool>> list{{"tables", false}};
  CrcPaths() {
    if (crc32_hardware_available()) list.push_back({"clmul", true});
  }
  // Turns hardware back on for later tests, whatever this test last selected.
  ~CrcPaths() { crc32_use_hardware(true); }
};

}  // namespace

TEST(Crc32, KnownVectors) {
  CrcPaths paths;
  std::vector<uint8_t> long_digits;
  for (int i = 0; i < 1000; ++i)
    long_digits.insert(long_digits.end(), {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  for (auto [name, hardware] : paths.list) {
    crc32_use_hardware(hardware);
    // crc32_of applies the start value and the final inversion, so empty input gives 0.
    // crc32_update does neither, which is why updating from all ones gives the complement of the
    // check value.
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u) << name;
    EXPECT_EQ(crc32_of("", 0), 0u) << name;
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, "123456789", 9), ~0xCBF43926u) << name;
    // 9000 bytes run through the longer steps of each path.
    EXPECT_EQ(crc32_of(long_digits.data(), long_digits.size()),
              ~ref_crc32_update(0xFFFFFFFFu, long_digits.data(), long_digits.size()))
        << name;
  }
}

// Each length around the table slices and the folding's 16- and 64-byte
// steps, at each start within 16 bytes, from a start value that changes with
// the length. Each run sits at the very end of its own allocation, so a read
// past it shows under the address sanitizer.
TEST(Crc32, EveryLengthAndAlignmentMatchesBitwise) {
  CrcPaths paths;
  const auto source = random_bytes(300 + 16, 11);
  for (auto [name, hardware] : paths.list) {
    crc32_use_hardware(hardware);
    for (size_t align = 0; align < 16; ++align) {
      for (size_t length = 0; length <= 300; ++length) {
        // Copies exactly align + length bytes, so the run ends at the end of the vector's
        // allocation.
        std::vector<uint8_t> buffer(source.begin(), source.begin() + std::ptrdiff_t(align + length));
        // For length 0 the start value is all ones; other lengths get varied start values.
        const uint32_t start = 0xFFFFFFFFu ^ uint32_t(length * 0x9E3779B9u);
        ASSERT_EQ(crc32_update(start, buffer.data() + align, length),
                  ref_crc32_update(start, buffer.data() + align, length))
            << name << " align " << align << " length " << length;
      }
    }
  }
}

TEST(Crc32, LongBuffersMatchBitwise) {
  CrcPaths paths;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {{"random 1 MiB + 7", random_bytes((size_t(1) << 20) + 7, 12)},
               {"random 64 KiB + 13", random_bytes(65536 + 13, 13)},
               {"zeros", std::vector<uint8_t>(100003, 0)},
               {"ones", std::vector<uint8_t>(100003, 0xFF)}};
  for (const auto& c : cases) {
    // The reference is computed once per case; each path must match it.
    const uint32_t expected = ref_crc32_update(0xFFFFFFFFu, c.data.data(), c.data.size());
    for (auto [name, hardware] : paths.list) {
      crc32_use_hardware(hardware);
      EXPECT_EQ(crc32_update(0xFFFFFFFFu, c.data.data(), c.data.size()), expected) << name << " " << c.what;
    }
  }
}

// A stream fed in pieces cut anywhere gives the CRC of one call, also when
// the pieces alternate between the paths.
TEST(Crc32, SplitsAtArbitraryPointsAgree) {
  CrcPaths paths;
  const auto data = random_bytes(20000, 14);
  const uint32_t whole = ref_crc32_update(0xFFFFFFFFu, data.data(), data.size());
  std::mt19937 gen(15);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<size_t> cuts{0, data.size()};
    // Adds 0 to 23 random cuts. Repeated cuts give zero-length pieces, which must leave the CRC
    // unchanged.
    for (int n = int(gen() % 24); n > 0; --n) cuts.push_back(gen() % (data.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      // Each piece picks a path at random, so one stream can switch between the tables and the
      // folding.
      crc32_use_hardware(paths.list[gen() % paths.list.size()].second);
      crc = crc32_update(crc, data.data() + cuts[i], cuts[i + 1] - cuts[i]);
    }
    ASSERT_EQ(crc, whole) << "trial " << trial << ", " << cuts.size() - 1 << " pieces";
  }
}
