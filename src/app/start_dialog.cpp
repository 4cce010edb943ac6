/*
 * Logic of the start dialog, which the front end calls. init sets the destination, reads the
 * archive comment into the script and runs its stages up to the temporary folder; in silent modes
 * it then starts the installation itself. install enters the destination, checks the archive, runs
 * the presetup, extraction and after-extract stages, and then either ends the dialog or turns
 * Install into Close after errors. cancel and browse answer the other buttons. The flags that
 * connect these methods all live in the shared RunContext.
 */
#include "app/start_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/install_check.h"
#include "app/password_check.h"
#include "app/run_module.h"
#include "archive/comment.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/messages.h"
#include "ui/run_state.h"
#include "ui/script.h"

namespace {

void free_text(char*& text) {
  std::free(text);
  text = nullptr;
}

// Strings 150..155, each after one blank.
void show_default_intro(RunContext& run) {
  char intro[8192] = {};
  for (int id = MsgIntro1; id <= MsgIntro1 + 5; ++id) {
    append_bounded(intro, " ", sizeof intro);
    append_bounded(intro, run.LoadText(id), sizeof intro);
  }
  if (run.SilentMode == 0) run.front_end().show_text(intro);
}

// The script's commands of `stage`; a failure among them ends the run.
void run_stage(RunContext& run, int stage) {
  RunScript(stage, run.Script, run);
  end_if_failed(run);
}

// The destination of the command line (/d=) wins over the script's Path and
// the remembered one; a temporary folder (TempMode) still wins over it.
void apply_target_path(RunContext& run) {
  if (run.TargetPath[0]) run.front_end().set_destination(run.TargetPath);
}

}  // namespace

void StartDialogLogic::init() {
  RunContext& run = run_;
  FrontEnd& fe = run.front_end();
  run.StartDialog = true;
  char current[kNameSize];
  // The current folder is the first default; a /d= destination applied next replaces it.
  if (os::current_directory(current, sizeof current)) fe.set_destination(current);
  apply_target_path(run);

  // Cleared so that only a script stage that starts the log suppresses the default intro below.
  run.LogStarted = false;
  run.CommentText = ReadArchiveComment(run, run.files, run.ModuleFileName, &run.CommentLength, &run.keys);
  end_if_failed(run);
  run.Script = ParseScript(run.CommentLength > 0 ? run.CommentText : nullptr);
  run.Scope = os::identity_install_scope();
  if (run.CommentLength > 0) run_stage(run, StagePrepare);
  if (!run.LogStarted) show_default_intro(run);

  if (run.CommentLength > 0) {
    run_stage(run, StageDialog);
    // Applied again because the Dialog stage may have set a destination of its own.
    apply_target_path(run);
    if (run.IntroText) {
      if (run.SilentMode == 0) fe.show_text(run.IntroText);
      free_text(run.IntroText);
    }
    // SilentMode 1 skips the license stage and box. A declined license cancels and ends the dialog
    // with 1.
    if (run.SilentMode != 1) {
      run_stage(run, StageLicense);
      if (run.LicenseText) {
        bool accepted = fe.license_dialog(license_caption(run), run.LicenseText);
        free_text(run.LicenseText);
        if (!accepted) {
          run.CancelState = 1;
          fe.end_dialog(1);
          return;
        }
      }
    }
    run_stage(run, StageTempFolder);
  }
  if (run.SilentMode == 2) fe.enable_control(IdDestination, false);
  if (run.TempFolderMode) {
    fe.enable_control(IdBrowse, false);
    fe.enable_control(IdDestination, false);
  }
  // SilentMode 1 installs at once from init. Mode 2 only posts the install through the front end,
  // with the destination field locked above.
  if (run.SilentMode != 0 && run.CancelState == 0) {
    if (run.SilentMode == 1)
      install();
    else
      fe.post_install();
  }
}

void StartDialogLogic::install() {
  RunContext& run = run_;
  FrontEnd& fe = run.front_end();
  char destination[kNameSize];
  fe.get_destination(destination, sizeof destination);
  // After errors the button reads Close, so pressing it ends the dialog. A waiting fatal error
  // marks the run as ended (CancelState 2).
  if (run.InstallIsClose) {
    if (run.FatalWaiting) run.CancelState = 2;
    fe.end_dialog(1);
    return;
  }
  if (run.ErrorCount == 0) fe.clear_log();

  // The temporary folder was made at its stage and is entered as that folder.
  bool entered = false;
  // A temporary folder is entered as made. Otherwise the destination is created and made current,
  // and an empty name counts as not entered.
  if (run.TempFolderPath[0]) {
    entered = os::enter_temp_folder(destination);
  } else {
    create_path(destination, nullptr, false);
    entered = destination[0] && os::set_current_directory(destination);
  }
  // A folder that cannot be entered counts one error, sets Warning and ends the dialog with 0
  // before any check.
  if (!entered) {
    char text[kNameSize + 300];
    std::snprintf(text, sizeof text, "\"%s\"\n%s", destination, run.LoadText(MsgFolderNotAccessible));
    run.set_exit_code(Warning);
    fe.message_box(text, run.LoadText(MsgError), BoxError);
    ++run.ErrorCount;
    fe.end_dialog(0);
    return;
  }

  run.ExtractionRunning = true;
  fe.enable_control(IdBrowse, false);
  fe.enable_control(IdDestination, false);
  fe.enable_control(IdInstall, false);
  // A false result (password cancelled) skips every stage and the extraction, but the end is still
  // reported below.
  bool go_on = check_before_install(run, destination);
  fe.installation_started(run.ModuleFileName);
  if (go_on) {
    run_stage(run, StagePresetup);
    run_stage(run, StageBeforeExtract);
    ExtractOwnArchive(run, run.ModuleFileName);
    // Set only after the extraction returns; final_exit_code refuses Success without it.
    run.ExtractionDone = true;
    run_stage(run, StageAfterExtract);
  }
  fe.enable_control(IdInstall, true);
  InstallOutcome outcome;
  outcome.error_count = run.ErrorCount;
  // A UserBreak exit code counts as cancelled even when CancelState is 0.
  outcome.cancelled = run.CancelState != 0 || run.exit_code() == UserBreak;
  fe.installation_ended(outcome);
  run.ExtractionRunning = false;
  // A destination is remembered only once something was installed there
  // whole: a failed run would otherwise offer its half-filled folder again.
  if (run.ErrorCount == 0 && run.CancelState == 0) SaveDestination(run, destination);

  if (run.ErrorCount > 0) {
    run.InstallIsClose = true;
    fe.set_install_label(run.LoadText(MsgClose));
    int code = run.exit_code();
    int id = code == CreateError   ? MsgCreateErrors
             : code == CorruptData ? MsgCorruptFiles
                                   : MsgErrorsEncountered;
    // With CorruptData and a password that fails the probe, the password summary replaces
    // MsgCorruptFiles, because a new download would not help.
    bool password = code == CorruptData && failed_for_password(run);
    fe.message_box(password ? kWrongPasswordSummary : run.LoadText(id), run.LoadText(MsgError), BoxError);
  } else {
    fe.end_dialog(1);
  }
}

void StartDialogLogic::cancel() {
  RunContext& run = run_;
  // During an extraction with errors, Cancel only asks it to stop (CancelState 1). Otherwise
  // Cancel ends the dialog with 0 and CancelState 2.
  if (run.ExtractionRunning) run.CancelState = 1;
  if (!run.ExtractionRunning || run.ErrorCount == 0) {
    run.CancelState = 2;
    run.front_end().end_dialog(0);
  }
}

void StartDialogLogic::browse() {
  RunContext& run = run_;
  char path[kNameSize];
  if (run.front_end().browse_for_folder(run.LoadText(MsgSelectFolder), path, sizeof path))
    run.front_end().set_destination(path);
}

void StartDialogLogic::write_log(const char* text, bool error) {
  write_run_log(run_, text, error);
}

void StartDialogLogic::log_failure(const char* text) {
  ::log_failure(run_, text);
}
