#include "ui/prompts.h"

#include "sys/error.h"
#include "sys/fs.h"
#include "sys/text.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/messages.h"
#include "ui/run_state.h"

namespace {

// An unattended run answers every question itself. A missing password or
// volume has no answer: the run fails at once, as a cancelled one, with the
// reason in the log (a declined prompt would let the run go on and end with
// whatever code the damage it leaves happens to give). False, the answer.
bool end_unattended(RunContext& run, const char* reason, const char* name) {
  run.LogError("%s: %s", reason, name);
  run.CancelState = 1;
  run.fail(UserBreak);
  return false;
}
}  // namespace

void clear_remembered_password(RunState& run) {
  secure_zero(run.RememberedPassword, sizeof run.RememberedPassword);
}

void set_given_password(RunState& run, const char* password) {
  copy_bounded(run.RememberedPassword, password, sizeof run.RememberedPassword);
}

bool prompt_password(RunContext& run, char* out, const char* file_name) {
  if (!run.RememberedPassword[0]) {
    if (run.QuietMode) {
      out[0] = 0;
      return end_unattended(run, "No password given for an unattended run (use /p=PASSWORD)", file_name);
    }
    char entered[128] = {};
    bool ok = run.front_end().password_dialog(file_name, entered, sizeof entered);
    if (!ok) {
      secure_zero(entered, sizeof entered);
      out[0] = 0;
      run.CancelState = 1;
      return false;
    }
    copy_bounded(run.RememberedPassword, entered, sizeof run.RememberedPassword);
    secure_zero(entered, sizeof entered);
  }
  copy_bounded(out, run.RememberedPassword, 128);
  return out[0] != 0;
}

bool prompt_next_volume(RunContext& run, char* name) {
  if (run.QuietMode) return end_unattended(run, run.LoadText(MsgVolumeAbsent), name);
  return run.front_end().next_volume_dialog(name, kNameSize);
}

char prompt_replace(RunContext& run, char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  for (;;) {
    int choice;
    if (run.OverwriteAll)
      choice = ReplaceYes;
    else if (run.SkipAll)
      choice = ReplaceNo;
    else if (run.QuietMode)
      choice = ReplaceYes;  // the unattended answer when the script did not say
    else
      choice = run.front_end().replace_dialog(name, wide, size, dos_time);
    switch (choice) {
      case ReplaceYesToAll:
        run.OverwriteAll = true;
        [[fallthrough]];
      case ReplaceYes:
        clear_attributes(name, wide);
        return 'Y';
      case ReplaceNoToAll:
        run.SkipAll = true;
        [[fallthrough]];
      case ReplaceNo:
        return 'N';
      case ReplaceRename: {
        char typed[kNameSize];
        copy_bounded(typed, name, sizeof typed);
        if (!run.front_end().rename_dialog(typed, sizeof typed)) continue;  // asked again
        typed[79] = 0;  // the rename field holds 79 characters
        copy_bounded(name, typed, kNameSize);
        return 'R';
      }
      case ReplaceCancel:
        run.CancelState = 1;
        return 'C';
      default:
        return 0;
    }
  }
}
