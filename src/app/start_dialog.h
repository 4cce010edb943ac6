// The start dialog's logic, free of any window layer: what happens when the
// dialog opens and when Install, Cancel or Browse is pressed. The run hands it
// to the front end it makes; the Windows dialog procedure, the terminal front
// end and the quiet one all call it.
#pragma once

#include "ui/frontend.h"
#include "ui/run_state.h"

class StartDialogLogic final : public StartDialogEvents {
 public:
  explicit StartDialogLogic(RunContext& run) : run_(run) {}

  void init() override;
  void install() override;
  void cancel() override;
  void browse() override;
  bool extraction_running() override { return run_.ExtractionRunning; }
  bool install_is_close() override { return run_.InstallIsClose; }
  bool cancelled() override { return run_.CancelState != 0; }
  int silent_mode() override { return run_.SilentMode; }
  void write_log(const char* text, bool error) override;
  void log_failure(const char* text) override;

 private:
  RunContext& run_;
};
