#include "app/run_module.h"

#include <cstdlib>
#include <new>

#include "app/run_state.h"
#include "extract/extract.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/names.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/messages.h"
#include "ui/prompts.h"
#include "ui/script.h"

namespace {
void out_of_memory() {
  report_out_of_memory();
}
}  // namespace

void RunModule() {
  build_lead_byte_table();
  std::set_new_handler(out_of_memory);
  parse_command_line(os::command_line(), run);
  os::module_file_name(run.ModuleFileName, sizeof run.ModuleFileName);
  os::set_environment("sfxname", run.ModuleFileName);
  set_front_end(platform_front_end());
  LoadMessageBlock(run.ModuleFileName);
  DetectDirection(os::has_dialog_resource("RTL"));

  front_end().run_start_dialog();
  run.StartDialog = false;

  if (run.CancelState == 0 && run.ErrorCount == 0) RunScript(StageSetup, run.CommentText);
  if (run.TempFolderMode) RemoveTempFolder();

  ClearRememberedPassword();
  if (run.CommentLength > 0) std::free(run.CommentText);
  run.CommentText = nullptr;
  run.CommentLength = 0;

  if (exit_code() == Success && run.CancelState != 0) set_exit_code(UserBreak);
  run.CancelState = 2;
  os::exit_process(exit_code());
}

void ExtractOwnArchive(const char* path) {
  reset_error_state();
  ExtractCommand cmd;
  cmd.masks.add_string("*");
  cmd.archives.add_string(path);
  cmd.restore_security = true;
  ExtractionContext ctx;
  extract_archives(ctx, cmd);
}
