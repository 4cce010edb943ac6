// One run of the module: the run-state fields and everything else the
// run owns (the front end it speaks through, its error state, its log).
#pragma once
#include <cstdint>

#include "crypto/key_cache.h"
#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "sys/error.h"
#include "sys/file_registry.h"
#include "sys/report.h"
#include "sys/text.h"
#include "ui/frontend.h"
#include "ui/script.h"

enum RunStage : int {
  StageDialog = 0,
  StageTempFolder = 1,
  StageBeforeExtract = 2,
  StageLicense = 3,
  StageSetup = 4,
  StagePresetup = 5,
  StageAfterExtract = 6,
  StagePrepare = 7,
};

struct RunState {
  char ModuleFileName[kNameSize] = {};
  char SetupSwitches[kNameSize] = {};
  bool SilentSwitch = false;
  int SilentMode = 0;
  bool TempFolderMode = false;
  bool TempPromptDeclined = false;
  // The folder this run made for TempMode (empty: none): the only one it
  // enters as such and removes.
  char TempFolderPath[kNameSize] = {};
  bool OverwriteAll = false;
  bool SkipAll = false;
  bool RememberPath = false;
  // Whom the install is for (shortcuts, remembered destination): set from the
  // identity when the start dialog opens; the user's places until then.
  os::InstallScope Scope = os::InstallScope::User;
  char DefaultPath[kNameSize] = {};
  char* LicenseText = nullptr;  // heap text (checked_alloc) or null
  char* CommentText = nullptr;
  int CommentLength = 0;
  ParsedScript Script;  // the comment, parsed once when the start dialog opens
  char* IntroText = nullptr;
  bool StartDialog = false;  // the start dialog exists (the front end owns the window)
  int CancelState = 0;
  int ErrorCount = 0;
  bool InstallIsClose = false;
  bool ExtractionRunning = false;
  bool FatalWaiting = false;
  bool LogStarted = false;

  // Our own switches: unattended run, destination,
  // password, log file, usage, list or test instead of installing.
  bool QuietMode = false;
  char CheckCommand = 0;  // 'L' list, 'T' test, 0 install
  bool UsageRequested = false;
  char TargetPath[kNameSize] = {};
  char GivenPassword[128] = {};
  char LogFilePath[kNameSize] = {};
  // Set once ExtractOwnArchive has returned: an exit code 0 needs it.
  bool ExtractionDone = false;

  // The password entered (or given) once for the whole run; zeroed at its end.
  char RememberedPassword[128] = {};
  // The caption of the license dialog ("License" in the script).
  char LicenseCaption[kNameSize] = {};
};

// The run as the app layer makes it and hands it down by reference: the layers
// below the ui see it only as their Reporter and its FileRegistry.
class RunContext : public RunState, public Reporter {
 public:
  RunContext() = default;
  ~RunContext() override = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  // Back to the state of a run that has not started (the fields only).
  using RunState::operator=;

  FrontEnd& front_end() { return *front_; }
  // Null: the silent default, which shows nothing and declines every question.
  void set_front_end(FrontEnd* front) { front_ = front ? front : &silent_; }

  // The log file of /log=; kInvalidHandle when none.
  os::Handle run_log = os::kInvalidHandle;
  // Every file the run opens, for the fatal path to close.
  FileRegistry files;
  // The password keys derived during the run.
  KeyCache keys;

  // Reporter
  const char* load_text(int id) override;
  void log_line(const char* text, bool error) override;
  void count_error() override { ++ErrorCount; }
  bool cancelled() override { return CancelState != 0; }
  void pump() override { front_->pump_one_message(); }
  void progress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) override;
  bool ask_password(char* out, const char* file_name) override;
  bool ask_next_volume(char* name) override;
  char ask_replace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) override;
  bool ask_retry(const char* text, const char* caption) override;
  void before_exit(int code) override;

 private:
  FrontEnd silent_;
  FrontEnd* front_ = &silent_;
  char message_buffers_[8][256] = {};
  int message_index_ = 0;
};
