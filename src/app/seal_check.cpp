/*
 * Checks the installer file against the seal record that the module carries, and ends the run with
 * CorruptData when they do not match. FileSource adapts the module's DiskFile to SealSource, so
 * check_seal can read at any position. The file is closed before any outcome is reported. The
 * function returns quietly when there is no record, when the record does not decode, or when the
 * file cannot be opened.
 */
#include "app/seal_check.h"

#include <string>

#include "app/install_check.h"
#include "app/run_module.h"
#include "archive/seal.h"
#include "platform/os_misc.h"
#include "platform/os_seal.h"
#include "sys/disk_file.h"
#include "sys/error.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/messages.h"
#include "ui/run_state.h"

namespace {

class FileSource : public SealSource {
 public:
  explicit FileSource(DiskFile& file) : file_(file) {}
  int64_t length() override { return file_.length(); }
  // Seeks to the absolute position, then reads until size bytes are in or a read returns nothing.
  // A short count means end of file or a failure, and a failed seek gives 0.
  size_t read_at(uint64_t position, uint8_t* buffer, size_t size) override {
    if (!file_.seek_raw(int64_t(position), os::SeekBegin)) return 0;
    size_t done = 0;
    while (done < size) {
      int32_t n = file_.read(buffer + done, int32_t(size - done));
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

 private:
  DiskFile& file_;
};

}  // namespace

void check_installer_seal(RunContext& run) {
  uint8_t record[kSealRecordSize];
  Seal seal;
  if (!os::own_seal_record(record, sizeof record) || !decode_seal(record, seal)) return;
  DiskFile file(run, run.files);
  if (!file.open_file(run.ModuleFileName, nullptr)) return;
  FileSource source(file);
  SealCheck result = check_seal(seal, source);
  file.close();
  end_if_failed(run);  // the module could not be read: that is the run's end
  if (result == SealCheck::Intact) return;
  if (run.QuietMode) {
    log_failure(run, kInstallerDamagedText);
  } else {
    // A box that cannot be shown (no display) leaves the text on standard
    // error, where there is one.
    write_run_log(run, kInstallerDamagedText, true);
    if (!run.front_end().message_box(kInstallerDamagedText, run.LoadText(MsgError), BoxError))
      os::write_console(true, (std::string(kInstallerDamagedText) + "\n").c_str());
  }
  // The code is set before it is logged, and the process ends here, so no dialog or script runs.
  run.set_exit_code(CorruptData);
  log_exit_code(run, CorruptData);
  os::exit_process(CorruptData);
}
