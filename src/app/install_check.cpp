/*
 * Walks the headers of the module's own archive once, before an installation or a listing, and
 * turns the result into the run's next step. A damaged archive ends the run with CorruptData. A
 * volume without room ends it or asks the user. The password is settled last. check_before_install
 * hands the front end the plan before the room check, so the plan is shown even when the run then
 * ends for lack of room.
 */
#include "app/install_check.h"

#include <cstdio>
#include <string>

#include "app/password_check.h"
#include "extract/extract.h"
#include "extract/preflight.h"
#include "platform/os_space.h"
#include "sys/error.h"
#include "sys/report.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

PreflightResult walk_own_archive(const char* module) {
  ExtractCommand cmd;
  // The mask "*" makes the walk cover every entry, so the plan and the needed room cover the whole
  // archive.
  cmd.masks.add_string("*");
  cmd.archives.add_string(module);
  return preflight_archive(cmd);
}

namespace {

void refuse_if_damaged(RunContext& run, const PreflightResult& result) {
  if (!result.damaged) return;
  run.LogError("%s", kInstallerDamagedText);
  run.LogMessage("%s", result.detail);
  fatal_exit(run, run.files, CorruptData);
}

// Room for the files on the destination's volume, or the user's word to go
// on without it.
void check_room(RunContext& run, const PreflightResult& result, const char* destination) {
  int64_t needed = room_needed(result);
  // The current folder is measured, which by now is the destination. A negative answer means
  // unknown and lets the run go on; for example, needed 500 and free 400 reaches the message,
  // while free -1 or 600 returns.
  int64_t free = os::free_space(".");
  if (free < 0 || needed <= free) return;
  char text[kNameSize + 200];
  std::snprintf(text, sizeof text,
                "Not enough free space in %s: the installation needs %lld bytes, %lld bytes are free.",
                destination, static_cast<long long>(needed), static_cast<long long>(free));
  // An unattended run cannot ask, so too little room ends it with WriteError.
  if (run.QuietMode) {
    run.LogError("%s", text);
    fatal_exit(run, run.files, WriteError);
  }
  std::string question = std::string(text) + " Install anyway?";
  if (run.front_end().message_box(question.c_str(), run.LoadText(MsgError), BoxQuestion)) {
    run.LogMessage("%s Installing anyway.", text);
    return;
  }
  run.LogError("%s", text);
  fatal_exit(run, run.files, UserBreak);
}

}  // namespace

bool check_before_install(RunContext& run, const char* destination) {
  PreflightResult result = walk_own_archive(run.ModuleFileName);
  refuse_if_damaged(run, result);
  run.front_end().installation_planned(result);
  // Without known sizes there is nothing to compare, so the room check is skipped.
  if (result.sizes_known) check_room(run, result, destination);
  return settle_password(run, result);
}

void check_before_listing(RunContext& run) {
  refuse_if_damaged(run, walk_own_archive(run.ModuleFileName));
}
