// Key derivation, AES-128-CBC decryption and SHA-1 throughput, next to
// OpenSSL's libcrypto on the same data when it is available.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "crypto/key_cache.h"
#include "crypto/sha1.h"

#if __has_include(<openssl/evp.h>)
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>
#define HAVE_OPENSSL 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn until at least min_seconds have passed; returns seconds per run.
template <typename Fn>
double time_per_run(Fn fn, double min_seconds = 0.5) {
  // One untimed call first, so that first-use costs such as cache misses stay out of the average.
  fn();  // warm-up
  int runs = 0;
  auto start = Clock::now();
  double elapsed;
  do {
    fn();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < min_seconds);
  // The do-while ensures at least one timed run, so runs is never zero. The result is the mean
  // time per call over all timed runs.
  return elapsed / runs;
}

void row(const char* what, const char* ours_label, double ours, const char* peer_label, double peer) {
  // A negative peer figure means there is no peer measurement, and a dash is printed in its place.
  if (peer < 0)
    std::printf("%-34s %-10s %10.1f   %-10s %10s\n", what, ours_label, ours, peer_label, "-");
  else
    std::printf("%-34s %-10s %10.1f   %-10s %10.1f\n", what, ours_label, ours, peer_label, peer);
}

#ifdef HAVE_OPENSSL
// The same derivation over OpenSSL's SHA-1; it cannot rewrite its input, so it
// stands in for the preserving variant only.
void openssl_derive(const uint8_t* data, size_t length, uint8_t key[16], uint8_t iv[16]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  // Each round feeds the whole input plus the round number as three little-endian bytes. For
  // example, round 0x010203 appends 03 02 01.
  for (uint32_t round = 0; round < kKeyRounds; ++round) {
    SHA1_Update(&ctx, data, length);
    uint8_t counter[3] = {uint8_t(round), uint8_t(round >> 8), uint8_t(round >> 16)};
    SHA1_Update(&ctx, counter, 3);
    // Every kIvRoundInterval rounds, a copy of the context is finalised so the running hash
    // continues unchanged. The last byte of that digest becomes IV byte round / kIvRoundInterval.
    if (round % kIvRoundInterval == 0) {
      SHA_CTX copy = ctx;
      uint8_t digest[20];
      SHA1_Final(digest, &copy);
      iv[round / kIvRoundInterval] = digest[19];
    }
  }
  uint8_t digest[20];
  SHA1_Final(digest, &ctx);
  // The key is the first 16 digest bytes with each 4-byte word reversed. For i = 5: (5/4)*4 + 3 -
  // 5%4 = 6, so key[5] = digest[6].
  for (int i = 0; i < 16; ++i) key[i] = digest[(i / 4) * 4 + 3 - i % 4];
}
#endif

}  // namespace

int main() {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::printf("%-34s %-10s %10s   %-10s %10s\n", "measure", "ours", "", "peer", "");

  struct Password {
    const char* label;
    const char* text;
  } passwords[] = {{"key derivation, 8 chars (ms)", "password"},
                   {"key derivation, 40 chars (ms)", "a rather long passphrase of forty chars."}};
  const bool sha_hw = sha1_hardware_available();
  for (const auto& p : passwords) {
    uint8_t key[16], iv[16];
    auto ours = [&](bool preserve) {
      return time_per_run([&] { derive_password_key(p.text, salt, preserve, key, iv); }, 1.0) * 1e3;
    };
    double peer = -1;
    bool agree = false;
#ifdef HAVE_OPENSSL
    std::vector<uint8_t> data;
    // Each password byte is followed by a zero byte, and the 8 salt bytes come last. This is the
    // byte string the derivation hashes, built here for the OpenSSL path only.
    for (const char* c = p.text; *c; ++c) data.push_back(uint8_t(*c)), data.push_back(0);
    data.insert(data.end(), salt, salt + 8);
    uint8_t peer_key[16], peer_iv[16];
    peer = time_per_run([&] { openssl_derive(data.data(), data.size(), peer_key, peer_iv); }, 1.0) * 1e3;
    // The key and IV are derived once with the preserving variant so they can be compared with
    // OpenSSL's result, which stands in for that variant alone.
    derive_password_key(p.text, salt, true, key, iv);
    agree = std::memcmp(key, peer_key, 16) == 0 && std::memcmp(iv, peer_iv, 16) == 0;
#endif
    if (sha_hw) {
      row(p.label, "sha-ni", ours(true), agree ? "openssl=" : "openssl!=", peer);
      row("  in-place variant", "sha-ni", ours(false), "", -1);
    }
    // Hardware SHA-1 is switched off for the portable rows and restored afterwards. When no
    // hardware row was printed, the portable row takes the label and the peer figure.
    sha1_use_hardware(false);
    row(sha_hw ? "" : p.label, "portable", ours(true), sha_hw ? "" : "openssl", sha_hw ? -1 : peer);
    row("  in-place variant", "portable", ours(false), "", -1);
    sha1_use_hardware(true);
  }

  // The buffer is 4 MiB (4194304 bytes), so mb is 4.194304 and all rates are in decimal megabytes.
  const size_t size = size_t(4) << 20;
  std::vector<uint8_t> buffer(size);
  for (size_t i = 0; i < size; ++i) buffer[i] = uint8_t(i * 131 + (i >> 9));
  const double mb = double(size) / 1e6;

  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(i * 7), iv[i] = uint8_t(i * 13);
  uint32_t rk[kAesScheduleWords];
  aes_expand_key(key, rk);
  // The decryption schedule is built in place from the expanded encryption schedule, so rk must be
  // expanded first.
  aes_make_decrypt_schedule(rk);
  auto run_ours = [&](void (*decrypt)(const uint32_t*, uint8_t*, uint8_t*, size_t)) {
    uint8_t chain[16];
    // The chaining block is reset to the IV on every run, so each run starts from the same state.
    std::memcpy(chain, iv, 16);
    decrypt(rk, chain, buffer.data(), size / 16);
  };
  double peer_aes = -1, peer_sha = -1;
#ifdef HAVE_OPENSSL
  std::vector<uint8_t> out(size + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  peer_aes = mb / time_per_run([&] {
               int n = 0;
               // The context is reinitialised on every timed call so that each run starts from the
               // IV.
               EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
               // Padding is off because the input is whole blocks. The output vector has 16 spare
               // bytes beyond the input size.
               EVP_CIPHER_CTX_set_padding(ctx, 0);
               EVP_DecryptUpdate(ctx, out.data(), &n, buffer.data(), int(size));
             });
  EVP_CIPHER_CTX_free(ctx);
  peer_sha = mb / time_per_run([&] {
               uint8_t digest[20];
               SHA1(buffer.data(), size, digest);
             });
#endif
  if (aes_hardware_available())
    row("AES-128-CBC decrypt (MB/s)", "aes-ni",
        mb / time_per_run([&] { run_ours(aes_cbc_decrypt_hardware); }), "openssl", peer_aes);
  row("AES-128-CBC decrypt (MB/s)", "tables", mb / time_per_run([&] { run_ours(aes_cbc_decrypt_portable); }),
      aes_hardware_available() ? "" : "openssl", aes_hardware_available() ? -1 : peer_aes);
  auto sha_rate = [&] {
    return mb / time_per_run([&] {
             uint8_t digest[20];
             sha1(buffer.data(), size, digest);
           });
  };
  if (sha_hw) row("SHA-1 (MB/s)", "sha-ni", sha_rate(), "openssl", peer_sha);
  sha1_use_hardware(false);
  row("SHA-1 (MB/s)", "portable", sha_rate(), sha_hw ? "" : "openssl", sha_hw ? -1 : peer_sha);
  sha1_use_hardware(true);
  // An "openssl!=" label means the two derivations differed.
  std::printf("(openssl= : its derivation gave the same key and IV as ours)\n");
  return 0;
}
