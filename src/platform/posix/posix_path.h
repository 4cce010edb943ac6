// Names as the POSIX layer hands them to the system: UTF-8 (the wide name when
// present), archive backslashes turned into '/'.
#pragma once
#include <string>

#include "sys/text.h"

namespace posix {
std::string system_name(const char* name, const char16_t* wide);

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
