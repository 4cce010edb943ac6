#include "app/run_module.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/install_check.h"
#include "app/run_state.h"
#include "app/start_dialog.h"
#include "extract/extract.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/names.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/messages.h"
#include "ui/prompts.h"
#include "ui/script.h"

namespace {

void out_of_memory() {
  report_out_of_memory();
}

constexpr char kUsageSwitches[] =
    "Usage: setup [switches]\n"
    "  /s              silent: no questions about the destination\n"
    "  /q              unattended: no window or question at all (implies /s)\n"
    "  /l              list the files (size, date, name); install nothing\n"
    "  /t              test the files (decode and check them); install nothing\n"
    "  /d=PATH         install into PATH; a PATH with blanks either in double quotes\n"
    "                  (/d=\"C:\\Program Files\\Tool\") or as the last switch, unquoted:\n"
    "                  /d= then takes the rest of the line\n"
    "  /p=PASSWORD     password of encrypted files (visible to other users)\n"
    "  /log=FILE       append the log and the exit code to FILE\n"
    "  /?              this text\n"
    "The installer's switches reach the setup program as given, except /p=.\n";
constexpr char kUsageExitCodes[] =
    "Exit codes: 0 success, 1 warning, 2 fatal error, 3 corrupt data, 5 write error,\n"
    "6 open error, 8 out of memory, 9 create error, 255 cancelled or unanswerable.\n";

// Usage: on the console when there is one, else in a box.
[[noreturn]] void show_usage() {
  char usage[2048];
  std::snprintf(usage, sizeof usage, "%s%s%s", kUsageSwitches, os::kSwitchSpellings, kUsageExitCodes);
  if (!os::write_console(false, usage)) platform_front_end()->message_box(usage, "Usage", BoxInfo);
  os::exit_process(Success);
}

void take_command_line() {
  parse_command_line(os::command_line(), run);
  // On POSIX a silent run without a terminal cannot ask anything either.
  if (run.SilentSwitch && !os::can_ask_user()) run.QuietMode = true;
  // A listing or a test asks nothing and shows no window: its lines go to the
  // console as an unattended run's do.
  if (run.CheckCommand) run.QuietMode = true;
  if (run.GivenPassword[0]) SetGivenPassword(run.GivenPassword);
}

// Never through a link, never a FIFO or device: a log that another user
// placed for root to write through is refused with the reason.
void open_run_log() {
  if (run.LogFilePath[0] && !OpenRunLog(run.LogFilePath)) {
    std::string reason = os::error_text(os::get_last_error());
    char text[kNameSize + 320];
    std::snprintf(text, sizeof text, "The log file %s cannot be opened: %s.", run.LogFilePath,
                  reason.c_str());
    LogFailure(text);
    fatal_exit(FatalError);
  }
}

// Lists or tests the module's own archive: no destination, no script, nothing
// written; the exit code is the one an extraction would have ended with.
[[noreturn]] void check_own_archive() {
  open_run_log();
  reset_error_state();
  check_before_listing();
  {
    ExtractCommand cmd;
    cmd.command[0] = run.CheckCommand;
    cmd.masks.add_string("*");
    cmd.archives.add_string(run.ModuleFileName);
    copy_bounded(cmd.password, run.GivenPassword, sizeof cmd.password);
    secure_zero(run.GivenPassword, sizeof run.GivenPassword);
    ExtractionContext ctx;
    ExtractStatus status = extract_archives(ctx, cmd);
    if (status != ExtractStatus::Done) fatal_exit(fatal_code(status));
  }
  ClearRememberedPassword();
  int code = exit_code();
  if (code == Success && run.CancelState != 0) code = UserBreak;
  LogExitCode(code);
  run.CancelState = 2;
  os::exit_process(code);
}

}  // namespace

void CheckStartDialogResult(int result) {
  if (result != kDialogNotCreated) return;
  LogFailure(
      "The installer window could not be created (no display or window station?); "
      "nothing was extracted. Run with /q to install without a window.");
  fatal_exit(FatalError);
}

int FinalExitCode() {
  if (exit_code() == Success && run.CancelState != 0) set_exit_code(UserBreak);
  // Whatever ended the start dialog, success is the word of an extraction
  // that ran: a run that never reached it must not look like one.
  if (exit_code() == Success && !run.ExtractionDone) {
    LogFailure("The installer ended before the extraction ran; nothing was extracted.");
    set_exit_code(FatalError);
  }
  return exit_code();
}

void RunModule() {
  build_lead_byte_table();
  std::set_new_handler(out_of_memory);
  take_command_line();
  if (run.UsageRequested) show_usage();
  os::module_file_name(run.ModuleFileName, sizeof run.ModuleFileName);
  os::set_environment("sfxname", run.ModuleFileName);
  InstallStartDialogLogic();
  set_front_end(run.QuietMode ? quiet_front_end() : platform_front_end());
  LoadMessageBlock(run.ModuleFileName);
  DetectDirection(os::has_dialog_resource("RTL"));
  if (run.CheckCommand) check_own_archive();
  secure_zero(run.GivenPassword, sizeof run.GivenPassword);
  open_run_log();

  int dialog = front_end().run_start_dialog();
  if (dialog == kDialogNotCreated && run.SilentSwitch && !run.QuietMode) {
    // A silent run asks nobody anything: when no window can be made, it goes
    // on without one, with the answers of an unattended run.
    LogFailure("The installer window could not be created; the silent run goes on without a window.");
    run.QuietMode = true;
    set_front_end(quiet_front_end());
    dialog = front_end().run_start_dialog();
  }
  CheckStartDialogResult(dialog);
  run.StartDialog = false;

  if (run.CancelState == 0 && run.ErrorCount == 0) RunScript(StageSetup, run.CommentText);
  if (run.TempFolderMode) RemoveTempFolder();

  ClearRememberedPassword();
  if (run.CommentLength > 0) std::free(run.CommentText);
  run.CommentText = nullptr;
  run.CommentLength = 0;

  int code = FinalExitCode();
  LogExitCode(code);
  run.CancelState = 2;
  os::exit_process(code);
}

void ExtractOwnArchive(const char* path) {
  reset_error_state();
  ExtractCommand cmd;
  cmd.masks.add_string("*");
  cmd.archives.add_string(path);
  cmd.restore_security = true;
  ExtractionContext ctx;
  ExtractStatus status = extract_archives(ctx, cmd);
  if (status != ExtractStatus::Done) fatal_exit(fatal_code(status));
}
