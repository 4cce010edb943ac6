// Names below the destination on Windows, reached the way the POSIX layer
// reaches them: one folder at a time, never through a reparse point
// (junction, symbolic link, mount point), never to a device name.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace win32 {

// Whether one name component is a device name of the system: CON, PRN, AUX,
// NUL, COM0..COM9, LPT0..LPT9 (also with a superscript 1, 2 or 3), CONIN$,
// CONOUT$, in any case, with any extension or stream and trailing blanks.
// The system opens the device for such a name in any folder.
bool is_device_name(const wchar_t* component, size_t length);

// The UTF-16 form of a name: the wide twin when there is one, else the
// narrow name (UTF-8) converted.
std::wstring wide_name_of(const char* name, const char16_t* wide);

// The folders of a name that lies below the current folder (a relative name,
// or a full one that begins with the current folder), opened from the
// outermost: each must be a folder and no reparse point, seen by its handle
// and by its name (wine shows a linked folder only by name). They stay open
// without delete sharing while the object lives, so that none of them can be
// renamed or replaced meanwhile. The last component is only checked for a
// device name: what may be done with an object there is the caller's
// business. Names elsewhere (the temporary path, the module's own folder,
// a log file) are not walked: junctions there are the system's own.
class Beneath {
 public:
  Beneath(const char* name, const char16_t* wide);
  explicit Beneath(const std::wstring& name);
  ~Beneath();
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;

  // False with the reason as the last error: ERROR_PATH_NOT_FOUND for a
  // missing folder or one that is a file, ERROR_CANT_RESOLVE_FILENAME for a
  // reparse point, ERROR_INVALID_NAME for a device name or "..".
  bool ok() const;
  // The name lies below the current folder and was walked.
  bool walked() const { return walked_; }
  // The name to hand to the system (separators as given).
  const wchar_t* path() const { return path_.c_str(); }
  // The last component is a reparse point (checked by name).
  bool leaf_is_reparse_point() const;
  // Whether the object just opened or created as `h` lies in the last folder
  // of the walk, by the final paths the system gives both: a folder on the
  // way exchanged for a link after the walk (wine lets a held folder be
  // renamed) sends the object elsewhere. True when the system cannot tell.
  bool holds(HANDLE h) const;

 private:
  void walk();
  bool pin(size_t end, bool base);

  std::wstring path_;
  std::vector<HANDLE> folders_;
  DWORD error_ = 0;
  bool walked_ = false;
};

// The attributes of an open handle, INVALID_FILE_ATTRIBUTES when unknown.
DWORD attributes_of(HANDLE h);

// Whether the open object `h` is the one at `path` itself, not one that a
// link there leads to: its final path is that of the folder of `path` and
// the last component of `path`. True when the system cannot tell.
bool lies_at(HANDLE h, const std::wstring& path);

// SetFileInformationByHandle where the system has it (Vista on); false with
// ERROR_CALL_NOT_IMPLEMENTED elsewhere.
bool set_information(HANDLE h, FILE_INFO_BY_HANDLE_CLASS which, void* info, DWORD size);

// Removes the object behind a handle opened with DELETE access; for an
// object created by mistake in a place it must not be.
void delete_by_handle(HANDLE h);

// Opens an existing object below the current folder for changing its
// attributes or times, the object itself when it is a reparse point.
// INVALID_HANDLE_VALUE when the walk refuses it or it cannot be opened.
HANDLE open_for_attributes(const Beneath& at);

// A copy of a SID of the process token: the user (TokenUser) or the default
// owner of what the process creates (TokenOwner); empty when unknown.
std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS which);

}  // namespace win32
