#include "app/password_check.h"

#include "app/install_check.h"
#include "extract/extract.h"
#include "extract/password_check.h"
#include "extract/preflight.h"
#include "sys/error.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

bool settle_password(RunContext& run, const PreflightResult& plan) {
  if (!plan.encrypted_files || run.QuietMode || run.SilentMode == 1 || run.RememberedPassword[0]) return true;
  const char* name = plan.probe.found ? plan.probe.name : plan.encrypted_name;
  for (;;) {
    char entered[128] = {};
    if (!run.front_end().password_dialog(name, entered, sizeof entered)) {
      secure_zero(entered, sizeof entered);
      run.CancelState = 1;
      run.LogError(nullptr);
      run.LogError(run.LoadText(MsgWrongPassword), name);
      run.set_exit_code(Warning);  // nothing was extracted
      return false;
    }
    // Without an entry to try it on (each is too large, or not wholly here),
    // the password is taken as entered, as the extraction would take it.
    bool opens = !plan.probe.found || password_opens(plan.probe, entered, &run.keys);
    if (opens) copy_bounded(run.RememberedPassword, entered, sizeof run.RememberedPassword);
    secure_zero(entered, sizeof entered);
    if (opens) return true;
    run.front_end().message_box(kWrongPasswordText, run.LoadText(MsgError), BoxError);
  }
}

bool failed_for_password(RunContext& run) {
  if (run.exit_code() != CorruptData || !run.RememberedPassword[0]) return false;
  PreflightResult plan = walk_own_archive(run.ModuleFileName);
  return plan.probe.found && run.ErrorCount <= plan.encrypted_count &&
         !password_opens(plan.probe, run.RememberedPassword, &run.keys);
}
