#include "ui/frontend.h"

#include <cstdio>
#include <string>

#include "platform/os_misc.h"
#include "sys/text.h"
#include "ui/log.h"
#include "ui/run_state.h"

namespace {

// The layers below reach the front end through the hooks of sys/report.h:
// they are in place before the run starts, wherever the front end is linked in.
const bool report_hooks_installed = (InstallReportHooks(), true);

void no_step() {}
StartDialogLogic dialog_logic = {no_step, no_step, no_step, no_step};

FrontEnd default_front_end;
FrontEnd* current = &default_front_end;

// The answers of the questions live in ui/prompts.cpp (they hold for every
// front end in an unattended run); this class only keeps the run going
// without a window and writes what a window would have shown.
class QuietFrontEnd final : public FrontEnd {
 public:
  void append_log(const char* text, bool error) override { write_line(error, text); }

  void close_after_fatal() override { run.CancelState = 2; }

  void pump_one_message() override {
    if (os::take_interrupt()) start_dialog_logic().cancel();
  }

  bool license_dialog(const char*, const char*) override { return true; }

  // Boxes of kind error or information are the summary and the destination
  // failure: their text goes where the log goes. A question cannot be asked:
  // No, and Cancel for Retry/Cancel.
  bool message_box(const char* text, const char* caption, MessageBoxKind kind) override {
    std::string line = std::string(caption) + ": " + os::platform_wording(text);
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    WriteRunLog(line.c_str(), true);
    write_line(true, line.c_str());
    return kind == BoxError || kind == BoxInfo;
  }

  void set_destination(const char* text) override { destination_ = text; }
  void get_destination(char* out, size_t size) override { copy_bounded(out, destination_.c_str(), size); }
  void end_dialog(int result) override {
    ended_ = true;
    result_ = result;
  }
  void post_install() override { install_posted_ = true; }

  // Install is pressed until the dialog logic ends the dialog: once for the
  // extraction, once more as Close after a run with errors.
  int run_start_dialog() override {
    start_dialog_logic().init();
    for (int presses = 0; !ended_ && presses < 2 && (run.CancelState == 0 || run.InstallIsClose); ++presses) {
      install_posted_ = false;
      start_dialog_logic().install();
    }
    return result_;
  }

 private:
  static void write_line(bool error, const char* text) {
    std::string line = std::string(error ? "! " : "") + os::console_text(text) + "\n";
    os::write_console(error, line.c_str());
  }

  std::string destination_;
  bool ended_ = false;
  bool install_posted_ = false;
  int result_ = 0;
};

}  // namespace

void set_start_dialog_logic(const StartDialogLogic& logic) {
  dialog_logic = logic;
}

const StartDialogLogic& start_dialog_logic() {
  return dialog_logic;
}

FrontEnd& front_end() {
  return *current;
}
void set_front_end(FrontEnd* fe) {
  current = fe ? fe : &default_front_end;
}

FrontEnd* quiet_front_end() {
  static QuietFrontEnd quiet;
  os::watch_interrupt();
  return &quiet;
}
