// File-system queries and folders by name.
#pragma once
#include <cstdint>

#include "sys/text.h"
#include "sys/times.h"

constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
// Windows attribute bits, the format's own.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrVolumeLabel = 0x08;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

struct FoundFile {
  char name[kNameSize] = {};
  char16_t wide_name[kNameSize] = {};
  uint64_t size = 0;
  uint32_t attributes = 0;
  bool is_directory = false;
  TimeRecord modified, created, accessed;
  char short_name[kNameSize] = {};
  uint64_t raw_created = 0, raw_accessed = 0, raw_modified = 0;  // FILETIME numbers, UTC
};

class FileScan {
 public:
  FileScan();
  ~FileScan();
  FileScan(const FileScan&) = delete;
  FileScan& operator=(const FileScan&) = delete;
  void set_scan_mask(const char* mask);
  bool scan_next(FoundFile& out);

 private:
  char mask_[kNameSize] = {};
  char16_t wide_mask_[kNameSize] = {};
  bool first_ = true;
  void* handle_ = nullptr;  // platform find state
};

bool find_one_file(const char* name, const char16_t* wide, FoundFile& out);
int create_folder(const char* name, const char16_t* wide,
                  uint32_t attributes);  // 0 ok, 2 parent missing, 1 other
void create_path(const char* path, const char16_t* wide, bool path_only);
void set_folder_times(const char* name, const char16_t* wide, const TimeRecord* modified,
                      const TimeRecord* created, const TimeRecord* accessed);
bool file_exists(const char* name, const char16_t* wide);
uint32_t get_file_attributes(const char* name, const char16_t* wide);
bool set_file_attributes(const char* name, const char16_t* wide, uint32_t attributes);
inline bool clear_attributes(const char* name, const char16_t* wide) {
  return set_file_attributes(name, wide, 0);
}
inline bool is_directory_attr(uint32_t a) {
  return a != kInvalidAttributes && (a & kAttrDirectory);
}
bool delete_file(const char* name, const char16_t* wide);
bool move_file(const char* from, const char* to);
void full_path_name(const char* name, char* out);
// Unix permission bits from entries made on a Unix host (0777 only, masked by
// the umask); no-op on Windows. A folder's mode waits for apply_folder_modes,
// after its contents, and only a folder made by this run gets one.
bool set_unix_mode(const char* name, const char16_t* wide, uint32_t mode);
void apply_folder_modes();
