// Names as the POSIX layer hands them to the system: UTF-8 (the wide name when
// present), archive backslashes turned into '/'.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "sys/text.h"

namespace posix {
std::string system_name(const char* name, const char16_t* wide);

// The mode bits for the entry's Windows attributes: read-only takes every
// write bit away from a file, clearing it gives the owner back the write bit
// when none is left; a folder keeps its write bits.
mode_t mode_with_attributes(mode_t current, uint32_t attributes);
// A Unix mode stored in the archive as it is applied: 0777 only, masked by
// the umask as every file a program makes is.
mode_t stored_mode(uint32_t unix_mode);

// A relative name is the destination's business: every folder on its way is
// opened without following a symbolic link, so that no link placed inside
// the destination can lead a write outside it. The last component is left to
// the *at call, which decides whether to follow it. An absolute name (the
// destination itself, as typed or scripted) is taken as it stands.
class Beneath {
 public:
  explicit Beneath(const std::string& path);
  ~Beneath();
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;
  // False when a folder on the way is missing (errno ENOENT), is a link
  // (ELOOP) or is no folder (ENOTDIR); errno is set again by this call.
  bool ok() const;
  int dir() const { return dir_; }
  const char* leaf() const { return leaf_.c_str(); }

 private:
  int dir_;
  int error_ = 0;
  bool owned_ = false;
  std::string leaf_;
};
}  // namespace posix
