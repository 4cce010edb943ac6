/*
 * Walks a file or folder tree and appends an Entry for each regular file and each folder. Each
 * folder's entry comes before its contents, which are visited in sorted name order. Symbolic links
 * are skipped or followed according to the options. Loops are caught by a chain of device and
 * inode pairs kept on the recursion stack. Archive names are joined with "\" and start from the
 * given base name.
 */
#include "qoxpack/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "qoxpack/installer.h"

namespace qoxpack {

// Packs local time as DOS date and time: years since 1980 from bit 25, then month at bit 21, day
// at 16, hour at 11, minute at 5 and seconds/2 in the low bits; times before 1980 become
// 1980-01-01 00:00.
uint32_t dos_time_from_unix(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm tm;
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
  return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
         uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

namespace {

bool is_plain_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

Entry entry_for(const std::string& name, const struct stat& st, const ScanOptions& options) {
  Entry e;
  e.name = name;
  if (!is_plain_ascii(name)) {
    e.wide_name = utf8_to_utf16(name);
    e.name_form = options.utf8_names ? NameForm::Utf8 : NameForm::Encoded;
    // The narrow twin in the OEM code page: plain ASCII stand-ins for the rest.
    std::string narrow;
    // Each UTF-16 unit is handled alone, so a character outside the BMP becomes two underscores.
    for (char16_t c : e.wide_name) narrow += c < 128 ? char(c) : '_';
    e.name = narrow;
  }
  e.directory = S_ISDIR(st.st_mode);
  e.dos_time = dos_time_from_unix(st.st_mtim.tv_sec);
  e.ext_times = true;
  e.modified.present = true;
  e.modified.add_second = st.st_mtim.tv_sec % 2 != 0;  // DOS times count in steps of two seconds
  e.modified.fraction_bytes = 3;
  // The fraction is stored in 100 ns units, so 123456789 ns becomes 1234567.
  e.modified.fraction = uint32_t(st.st_mtim.tv_nsec / 100);
  if (options.unix_modes) {
    e.host_os = 3;
    // The mask keeps the file type and permission bits of st_mode.
    e.attributes = uint32_t(st.st_mode & 0177777);
  } else {
    e.host_os = 2;
    // DOS attributes: 0x10 marks a folder, 0x20 is the archive bit, and 0x01 (read-only) is added
    // when the owner lacks write permission.
    e.attributes = e.directory ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) e.attributes |= 0x01;
  }
  return e;
}

}  // namespace

namespace {

// A folder on the way down, to notice a followed link that leads back up.
struct Visited {
  dev_t device;
  ino_t inode;
  const Visited* parent;
};

bool scan(const std::string& path, const std::string& name, const ScanOptions& options, const Visited* up,
          std::vector<Entry>& entries, std::string& error) {
  auto warn = [&](const std::string& text) {
    if (options.warn) options.warn(text);
  };
  struct stat st;
  // lstat reports the link itself; the stat call below replaces st with what the link points to.
  if (lstat(path.c_str(), &st) != 0) {
    error = "cannot read " + path;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (!options.follow_links) {
      warn("skipping symbolic link " + path + " (use --follow-links to store what it points to)");
      return true;
    }
    if (stat(path.c_str(), &st) != 0) {
      warn("skipping dangling symbolic link " + path);
      return true;
    }
  }
  if (S_ISREG(st.st_mode)) {
    Entry e = entry_for(name, st, options);
    if (!read_file(path, e.data)) {
      error = "cannot read " + path;
      return false;
    }
    entries.push_back(std::move(e));
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    warn("skipping " + path + ": not a file or folder");
    return true;
  }
  // The walk climbs the chain of ancestor folders; a match means a followed link leads back into
  // one of them.
  for (const Visited* v = up; v; v = v->parent)
    if (v->device == st.st_dev && v->inode == st.st_ino) {
      warn("skipping " + path + ": a link back into a folder above it");
      return true;
    }
  // here lives in this call's frame and is reached only by the recursive calls made below.
  Visited here{st.st_dev, st.st_ino, up};
  // An empty name means the starting folder itself gets no entry, and its children's names have no
  // prefix.
  if (!name.empty()) entries.push_back(entry_for(name, st, options));
  DIR* d = opendir(path.c_str());
  if (!d) {
    error = "cannot list " + path;
    return false;
  }
  std::vector<std::string> names;
  while (dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // Sorting gives a fixed entry order whatever order readdir returns.
  std::sort(names.begin(), names.end());
  // The first failure stops the whole scan; entries already added stay in the vector.
  for (const auto& n : names)
    if (!scan(path + "/" + n, name.empty() ? n : name + "\\" + n, options, &here, entries, error))
      return false;
  return true;
}

}  // namespace

bool scan_path(const std::string& path, const std::string& base, const ScanOptions& options,
               std::vector<Entry>& entries, std::string& error) {
  // The top of the walk has no ancestor folders.
  return scan(path, base, options, nullptr, entries, error);
}

}  // namespace qoxpack
