// The files of one run that must not outlive it: every open DiskFile (so that
// the fatal path can close them and delete the outputs left half written),
// every replacement not yet moved over its target, and the folders already
// cleared of earlier runs' leftovers. The run owns one instance; nothing here
// is process-wide.
#pragma once
#include <string>
#include <vector>

class DiskFile;

class FileRegistry {
 public:
  FileRegistry() = default;
  FileRegistry(const FileRegistry&) = delete;
  FileRegistry& operator=(const FileRegistry&) = delete;

  // The open-file table keeps at most this many files; a further one is not
  // recorded (and not closed by close_all).
  static constexpr int kOpenFileLimit = 256;

  void record(DiskFile* file);
  void forget(DiskFile* file);
  // Replacements grow with the run: none is ever left unrecorded.
  void add_pending(DiskFile* file);
  void remove_pending(DiskFile* file);
  // First call for `folder` in this run: true (the caller looks at it once).
  bool first_visit(const std::string& folder);

  // Closes every recorded file, deletes those created and still open, and
  // removes every replacement not yet committed. True when nothing failed.
  bool close_all();
  bool closing_all() const { return closing_depth_ > 0; }
  int open_count() const;

 private:
  DiskFile* open_files_[kOpenFileLimit] = {};
  std::vector<DiskFile*> pending_;
  std::vector<std::string> cleared_folders_;
  int closing_depth_ = 0;
};
