#include "ui/frontend.h"

#include <cstdio>
#include <string>

#include "platform/os_misc.h"
#include "sys/text.h"

namespace {

// The answers of the questions live in ui/prompts.cpp (they hold for every
// front end in an unattended run); this class only keeps the run going
// without a window and writes what a window would have shown.
class QuietFrontEnd final : public FrontEnd {
 public:
  explicit QuietFrontEnd(StartDialogEvents& events) : events_(events) {}

  void append_log(const char* text, bool error) override { write_line(error, text); }

  void pump_one_message() override {
    if (os::take_interrupt()) events_.cancel();
  }

  bool license_dialog(const char*, const char*) override { return true; }

  // Boxes of kind error or information are the summary and the destination
  // failure: their text goes where the log goes. A question cannot be asked:
  // No, and Cancel for Retry/Cancel.
  bool message_box(const char* text, const char* caption, MessageBoxKind kind) override {
    std::string line = std::string(caption) + ": " + os::platform_wording(text);
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    events_.write_log(line.c_str(), true);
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
    events_.init();
    for (int presses = 0; !ended_ && presses < 2 && (!events_.cancelled() || events_.install_is_close());
         ++presses) {
      install_posted_ = false;
      events_.install();
    }
    return result_;
  }

 private:
  static void write_line(bool error, const char* text) {
    std::string line = std::string(error ? "! " : "") + os::console_text(text) + "\n";
    os::write_console(error, line.c_str());
  }

  StartDialogEvents& events_;
  std::string destination_;
  bool ended_ = false;
  bool install_posted_ = false;
  int result_ = 0;
};

}  // namespace

std::unique_ptr<FrontEnd> make_quiet_front_end(StartDialogEvents& events) {
  os::watch_interrupt();
  return std::make_unique<QuietFrontEnd>(events);
}
