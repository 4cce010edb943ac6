// SHA-1 with an in-place variant that the password key derivation depends on.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha1State {
  uint32_t h[5];
  uint32_t count[2];  // bits hashed: low word, then high word
  uint8_t buffer[64];
};

void sha1_init(Sha1State& state);

// Hashes data without touching it.
void sha1_update(Sha1State& state, const void* data, size_t length);

// Hashes data. When preserve_input is false, every whole 64-byte block that is
// compressed straight from `data` (rather than through the state's buffer) is
// left holding the schedule words W[64..79] as little-endian 32-bit values.
// Keys of older archive entries were derived with that side effect, so it is
// kept on purpose; it only occurs when, after the state's buffer has been
// filled, at least 64 bytes of `data` remain.
void sha1_update_in_place(Sha1State& state, uint8_t* data, size_t length, bool preserve_input);

// Pads and compresses the tail; `state` is spent afterwards. digest receives
// H0..H4 as words.
void sha1_final(Sha1State& state, uint32_t digest[5]);

// The usual digest bytes (each word highest byte first).
void sha1_digest_bytes(const uint32_t digest[5], uint8_t out[20]);
void sha1(const void* data, size_t length, uint8_t out[20]);

// The SHA instructions are used when the processor has them; tests and
// benchmarks may switch to the portable code and back. Both give the same
// bytes, the in-place overwrite included.
bool sha1_hardware_available();
void sha1_use_hardware(bool enable);
