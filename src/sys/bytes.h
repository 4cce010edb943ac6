// Little- and big-endian loads and stores at any alignment. The archive, the
// filters' memory and the ciphers are little-endian; the bit input and SHA-1
// read big-endian words. memcpy lets the compiler use one plain load or store
// where the target allows unaligned access.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace bytes_detail {
inline uint16_t swap(uint16_t v) {
  return __builtin_bswap16(v);
}
inline uint32_t swap(uint32_t v) {
  return __builtin_bswap32(v);
}
inline uint64_t swap(uint64_t v) {
  return __builtin_bswap64(v);
}
template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline T to_little(T v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  return swap(v);
}
template <typename T>
inline T to_big(T v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return swap(v);
}
}  // namespace bytes_detail

inline uint16_t load_le16(const uint8_t* p) {
  return bytes_detail::to_little(bytes_detail::load<uint16_t>(p));
}
inline uint32_t load_le32(const uint8_t* p) {
  return bytes_detail::to_little(bytes_detail::load<uint32_t>(p));
}
inline uint64_t load_le64(const uint8_t* p) {
  return bytes_detail::to_little(bytes_detail::load<uint64_t>(p));
}
inline uint32_t load_be32(const uint8_t* p) {
  return bytes_detail::to_big(bytes_detail::load<uint32_t>(p));
}
inline uint64_t load_be64(const uint8_t* p) {
  return bytes_detail::to_big(bytes_detail::load<uint64_t>(p));
}

inline void store_le16(uint8_t* p, uint16_t v) {
  v = bytes_detail::to_little(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  v = bytes_detail::to_little(v);
  std::memcpy(p, &v, sizeof v);
}
