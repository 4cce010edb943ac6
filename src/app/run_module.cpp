#include "app/run_module.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "app/install_check.h"
#include "app/run_state.h"
#include "app/seal_check.h"
#include "app/start_dialog.h"
#include "extract/extract.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/names.h"
#include "sys/report.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/messages.h"
#include "ui/prompts.h"
#include "ui/script.h"

namespace {

// The run that the out-of-memory handler ends: memory that cannot be had is
// met anywhere, in code that holds no run, and ends the process there.
RunContext* memory_run = nullptr;

void out_of_memory() {
  RunContext& run = *memory_run;
  run.LogError("%s", run.LoadText(MsgNoMemory));
  fatal_exit(run, run.files, OutOfMemory);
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
[[noreturn]] void show_usage(RunContext& run) {
  char usage[2048];
  std::snprintf(usage, sizeof usage, "%s%s%s", kUsageSwitches, os::kSwitchSpellings, kUsageExitCodes);
  if (!os::write_console(false, usage)) {
    StartDialogLogic logic(run);
    make_platform_front_end(logic)->message_box(usage, "Usage", BoxInfo);
  }
  os::exit_process(Success);
}

void take_command_line(RunContext& run, const char* command_line) {
  parse_command_line(command_line, run);
  // On POSIX a silent run without a terminal cannot ask anything either.
  if (run.SilentSwitch && !os::can_ask_user()) run.QuietMode = true;
  // A listing or a test asks nothing and shows no window: its lines go to the
  // console as an unattended run's do.
  if (run.CheckCommand) run.QuietMode = true;
  if (run.GivenPassword[0]) set_given_password(run, run.GivenPassword);
}

// Never through a link, never a FIFO or device: a log that another user
// placed for root to write through is refused with the reason.
void open_switch_log(RunContext& run) {
  if (run.LogFilePath[0] && !open_run_log(run, run.LogFilePath)) {
    std::string reason = os::error_text(os::get_last_error());
    char text[kNameSize + 320];
    std::snprintf(text, sizeof text, "The log file %s cannot be opened: %s.", run.LogFilePath,
                  reason.c_str());
    log_failure(run, text);
    fatal_exit(run, run.files, FatalError);
  }
}

// Lists or tests the module's own archive: no destination, no script, nothing
// written; the exit code is the one an extraction would have ended with.
[[noreturn]] void check_own_archive(RunContext& run) {
  run.reset_error_state();
  check_before_listing(run);
  {
    ExtractCommand cmd;
    cmd.command[0] = run.CheckCommand;
    cmd.masks.add_string("*");
    cmd.archives.add_string(run.ModuleFileName);
    copy_bounded(cmd.password, run.GivenPassword, sizeof cmd.password);
    secure_zero(run.GivenPassword, sizeof run.GivenPassword);
    ExtractionContext ctx(run, run.files);
    ctx.keys = &run.keys;
    ExtractStatus status = extract_archives(ctx, cmd);
    if (status != ExtractStatus::Done) fatal_exit(run, run.files, fatal_code(status, run));
  }
  clear_remembered_password(run);
  int code = run.exit_code();
  if (code == Success && run.CancelState != 0) code = UserBreak;
  log_exit_code(run, code);
  run.CancelState = 2;
  os::exit_process(code);
}

}  // namespace

void check_start_dialog_result(RunContext& run, int result) {
  if (result != kDialogNotCreated) return;
  log_failure(run,
              "The installer window could not be created (no display or window station?); "
              "nothing was extracted. Run with /q to install without a window.");
  fatal_exit(run, run.files, FatalError);
}

int final_exit_code(RunContext& run) {
  if (run.exit_code() == Success && run.CancelState != 0) run.set_exit_code(UserBreak);
  // Whatever ended the start dialog, success is the word of an extraction
  // that ran: a run that never reached it must not look like one.
  if (run.exit_code() == Success && !run.ExtractionDone) {
    log_failure(run, "The installer ended before the extraction ran; nothing was extracted.");
    run.set_exit_code(FatalError);
  }
  return run.exit_code();
}

void RunModule(const char* command_line) {
  RunContext run;
  build_lead_byte_table();
  memory_run = &run;
  std::set_new_handler(out_of_memory);
  take_command_line(run, command_line);
  if (run.UsageRequested) show_usage(run);
  os::module_file_name(run.ModuleFileName, sizeof run.ModuleFileName);
  os::set_environment("sfxname", run.ModuleFileName);
  StartDialogLogic logic(run);
  std::unique_ptr<FrontEnd> front =
      run.QuietMode ? make_quiet_front_end(logic) : make_platform_front_end(logic);
  run.set_front_end(front.get());
  LoadMessageBlock(run, run.files, run.ModuleFileName);
  end_if_failed(run);
  DetectDirection(os::has_dialog_resource("RTL"));
  open_switch_log(run);
  check_installer_seal(run);
  if (run.CheckCommand) check_own_archive(run);
  secure_zero(run.GivenPassword, sizeof run.GivenPassword);

  int dialog = run.front_end().run_start_dialog();
  std::unique_ptr<FrontEnd> quiet;  // the window's front end stays as well
  if (dialog == kDialogNotCreated && run.SilentSwitch && !run.QuietMode) {
    // A silent run asks nobody anything: when no window can be made, it goes
    // on without one, with the answers of an unattended run.
    log_failure(run, "The installer window could not be created; the silent run goes on without a window.");
    run.QuietMode = true;
    quiet = make_quiet_front_end(logic);
    run.set_front_end(quiet.get());
    dialog = run.front_end().run_start_dialog();
  }
  check_start_dialog_result(run, dialog);
  run.StartDialog = false;

  if (run.CancelState == 0 && run.ErrorCount == 0) {
    RunScript(StageSetup, run.Script, run);
    end_if_failed(run);
  }
  if (run.TempFolderMode) RemoveTempFolder(run);

  clear_remembered_password(run);
  if (run.CommentLength > 0) std::free(run.CommentText);
  run.CommentText = nullptr;
  run.CommentLength = 0;

  int code = final_exit_code(run);
  log_exit_code(run, code);
  run.CancelState = 2;
  os::exit_process(code);
}

void ExtractOwnArchive(RunContext& run, const char* path) {
  run.reset_error_state();
  ExtractCommand cmd;
  cmd.masks.add_string("*");
  cmd.archives.add_string(path);
  cmd.restore_security = true;
  ExtractionContext ctx(run, run.files);
  ctx.keys = &run.keys;
  ExtractStatus status = extract_archives(ctx, cmd);
  if (status != ExtractStatus::Done) fatal_exit(run, run.files, fatal_code(status, run));
}

void end_if_failed(RunContext& run) {
  if (run.failure()) fatal_exit(run, run.files, run.failure());
}
