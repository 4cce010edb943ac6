// The process-wide state of one run of the module.
#pragma once
#include <cstdint>

#include "platform/os_actions.h"
#include "sys/text.h"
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

extern RunState run;
