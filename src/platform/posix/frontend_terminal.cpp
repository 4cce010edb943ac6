// The terminal front end: log lines on stdout, a progress bar on a terminal,
// questions asked on the controlling terminal. Without a terminal every
// question takes the Cancel answer at once, so an unattended run never waits.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/run_state.h"
#include "app/start_dialog.h"
#include "sys/text.h"
#include "ui/frontend.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

class TerminalFrontEnd final : public FrontEnd {
 public:
  TerminalFrontEnd() {
    out_is_tty_ = isatty(STDOUT_FILENO);
    tty_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
  }

  void append_log(const char* text, bool error) override {
    end_progress_line();
    if (error) std::printf(out_is_tty_ ? "\033[1;31m! %s\033[0m\n" : "! %s\n", text);
    else std::printf("%s\n", text);
    std::fflush(stdout);
  }

  void set_progress(uint32_t percent) override {
    if (!out_is_tty_ || percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    int filled = int(percent) * kWidth / 100;
    std::printf("\r[%.*s%*s] %3u%%", filled, "########################################", kWidth - filled, "", percent);
    std::fflush(stdout);
    progress_shown_ = true;
  }

  void pump_one_message() override {
    if (interrupted) {
      interrupted = 0;
      StartDialogCancel();
    }
  }

  void close_after_fatal() override { run.CancelState = 2; }

  bool password_dialog(const char* file_name, char* out, size_t size) override {
    if (tty_ < 0) return false;
    std::string prompt = std::string("Enter password for the encrypted file ") + file_name + ": ";
    termios old {};
    bool echo_off = tcgetattr(tty_, &old) == 0;
    if (echo_off) {
      termios quiet = old;
      quiet.c_lflag &= tcflag_t(~ECHO);
      tcsetattr(tty_, TCSAFLUSH, &quiet);
    }
    std::string answer;
    bool ok = ask(prompt, answer);
    if (echo_off) tcsetattr(tty_, TCSAFLUSH, &old);
    say("\n");
    if (!ok) return false;
    copy_bounded(out, answer.c_str(), size);
    secure_zero(answer.data(), answer.size());
    return true;
  }

  bool next_volume_dialog(char* name, size_t size) override {
    std::string answer;
    if (!ask(std::string("The next volume is required: ") + name + "\nPath (empty to keep, Ctrl-D to cancel): ",
             answer))
      return false;
    if (!answer.empty()) copy_bounded(name, answer.c_str(), size);
    return true;
  }

  int replace_dialog(const char* name, uint32_t size, uint32_t dos_time) override {
    (void)dos_time;
    std::string answer;
    for (;;) {
      if (!ask(std::string("The file ") + name + " already exists (the new one has " + std::to_string(size) +
                   " bytes).\nReplace it? [y]es, [A]ll, [r]ename, [n]o, [N]one, [c]ancel: ",
               answer))
        return ReplaceCancel;
      if (answer == "y") return ReplaceYes;
      if (answer == "A") return ReplaceYesToAll;
      if (answer == "r") return ReplaceRename;
      if (answer == "n") return ReplaceNo;
      if (answer == "N") return ReplaceNoToAll;
      if (answer == "c") return ReplaceCancel;
    }
  }

  bool rename_dialog(char* name, size_t size) override {
    std::string answer;
    if (!ask(std::string("Rename ") + name + " to: ", answer) || answer.empty()) return false;
    copy_bounded(name, answer.c_str(), size);
    return true;
  }

  bool license_dialog(const char* caption, const char* text) override {
    say(std::string("\n") + (caption && *caption ? caption : "License") + "\n\n" + text + "\n");
    std::string answer;
    return ask("Accept the license? [y/N]: ", answer) && (answer == "y" || answer == "Y");
  }

  bool message_box(const char* text, const char* caption, MessageBoxKind kind) override {
    end_progress_line();
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::string answer;
    if (kind == BoxQuestion) return ask("[y/N]: ", answer) && (answer == "y" || answer == "Y");
    if (kind == BoxRetry) return ask("[r]etry or [c]ancel: ", answer) && answer == "r";
    return true;
  }

  void set_caption(const char* text) override { caption_ = text; }
  void set_destination(const char* text) override { destination_ = text; }
  void get_destination(char* out, size_t size) override { copy_bounded(out, destination_.c_str(), size); }
  void show_text(const char* text) override { intro_ = text; }
  void end_dialog(int result) override {
    ended_ = true;
    result_ = result;
  }
  void post_install() override { install_posted_ = true; }

  int run_start_dialog() override {
    StartDialogInit();
    while (!ended_) {
      if (install_posted_ || run.InstallIsClose) {
        install_posted_ = false;
        StartDialogInstall();
        continue;
      }
      if (!caption_.empty()) say(caption_ + "\n");
      std::string answer;
      if (!ask("Destination folder [" + destination_ + "]: ", answer)) {
        StartDialogCancel();
        continue;
      }
      if (!answer.empty()) destination_ = answer;
      StartDialogInstall();
    }
    end_progress_line();
    return result_;
  }

 private:
  void end_progress_line() {
    if (progress_shown_) {
      std::printf("\n");
      progress_shown_ = false;
      percent_ = ~0u;
    }
  }
  void say(const std::string& s) {
    if (tty_ >= 0) (void)!::write(tty_, s.data(), s.size());
  }
  // Reads one line from the terminal; false without a terminal or at end of input.
  bool ask(const std::string& prompt, std::string& answer) {
    answer.clear();
    if (tty_ < 0) return false;
    end_progress_line();
    say(prompt);
    char c;
    for (;;) {
      ssize_t n = ::read(tty_, &c, 1);
      if (n <= 0) return false;
      if (c == '\n') return true;
      if (c != '\r') answer += c;
    }
  }

  int tty_ = -1;
  bool out_is_tty_ = false;
  bool progress_shown_ = false;
  uint32_t percent_ = ~0u;
  bool ended_ = false;
  int result_ = 0;
  bool install_posted_ = false;
  std::string caption_, destination_, intro_;
};

}  // namespace

FrontEnd* platform_front_end() {
  static TerminalFrontEnd terminal;
  return &terminal;
}
