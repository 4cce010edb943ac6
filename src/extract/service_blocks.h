// Security descriptors and alternate data streams kept in service blocks.
#pragma once
#include <cstddef>
#include <cstdint>

struct ExtractCommand;
class Archive;

// The privileges that restoring security needs, asked for once an
// extraction: a second attempt could only fail the same way, and each one
// costs a round trip to the security subsystem.
struct SecurityPrivileges {
  bool tried = false;
  bool held = false;
};

// Applies an "ACL" (when the command restores security) or "STM" service block
// to the file just extracted. Only the NT family has either; elsewhere the
// blocks are passed over. False when a stream's data could not be written
// (message 116 is out): the run ends with a write error.
bool apply_service_block(ExtractCommand& cmd, SecurityPrivileges& privileges, Archive& arc, const char* name,
                         const char16_t* wide);

// Longest stream path in units, terminator included.
constexpr size_t kStreamPathSize = 0x402;

enum class StreamPath { Ok, TooLong, Unsafe };

// Host name followed by the stream name (UTF-16LE bytes, no terminator). A
// one-character host gets ".\" in front so that "a:s" cannot read as a drive.
// Only ":name" and ":name:$TYPE" are accepted: anything else would open
// another file or the host's own data.
StreamPath make_stream_path(const char16_t* host, const uint8_t* name_le, size_t name_bytes,
                            char16_t (&out)[kStreamPathSize]);

// Whether a self-relative security descriptor keeps every part it points to
// inside its `size` bytes; the system reads as far as the offsets say.
bool valid_self_relative_descriptor(const uint8_t* sd, size_t size);
