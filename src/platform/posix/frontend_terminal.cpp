// The terminal front end: log lines on stdout, a progress bar when stdout is a
// terminal, the dialog texts and questions on the controlling terminal.
// Without a terminal every question takes its Cancel answer at once, so an
// unattended run never waits for anyone.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/html_text.h"
#include "platform/os_misc.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/terminal_io.h"
#include "platform/posix/terminal_texts.h"
#include "sys/text.h"
#include "ui/frontend.h"
#include "ui/install_progress.h"
#include "ui/log.h"
#include "ui/messages.h"

namespace {

constexpr const char* kBold = "\033[1m";
constexpr const char* kRed = "\033[1;31m";
constexpr const char* kPlain = "\033[0m";

// A text of one of the module's dialogs, translated like the Windows dialogs
// are (kind '$', the dialog's name as context), its "&" accelerator marks
// dropped since a terminal has no use for them.
std::string dialog_text(const char* dialog, const char* english) {
  char buf[1024];
  Translate(english, buf, sizeof buf, dialog, '$');
  std::string out;
  for (const char* p = buf; *p; ++p) {
    if (*p == '&' && p[1] != '&') continue;
    if (*p == '&') ++p;
    out += *p;
  }
  return out;
}

// Blank lines at either end carry nothing on a terminal.
std::string trimmed_lines(const std::string& text) {
  size_t first = text.find_first_not_of("\r\n");
  size_t last = text.find_last_not_of("\r\n ");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// An HTML text as plain text, as the Windows fallback view shows it.
std::string html_as_plain(const char* text) {
  size_t capacity = HtmlBufferSize(std::strlen(text));
  std::string html(capacity, '\0');
  copy_bounded(html.data(), text, capacity);
  char* plain = HtmlToPlain(html.c_str());
  std::string out;
  for (const char* p = plain; *p; ++p)
    if (*p != '\r') out += *p;  // its line ends are CR LF
  std::free(plain);
  return trimmed_lines(out);
}

// A plain text (a license, a readme) as its author wrote it: its line breaks
// and blank lines, its "<...>" (addresses, placeholders) kept. Only "<br>",
// with which the script joins the lines of its Text commands, is a line end.
std::string plain_as_written(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') {
      out += '\n';
      if (p[1] == '\n') ++p;
    } else if (*p == '<' && (p[1] == 'b' || p[1] == 'B') && (p[2] == 'r' || p[2] == 'R') && p[3] == '>') {
      out += '\n';
      p += 3;
    } else {
      out += *p;
    }
  }
  return trimmed_lines(term::escape_controls(out, true));
}

// A text window's text for the terminal: HTML converted, plain text as written.
std::string window_text(const char* text) {
  return IsHtml(text) ? term::escape_controls(html_as_plain(text), true) : plain_as_written(text);
}

// Archive names use backslashes; a name typed back (a new name) may keep '/'.
std::string slashed(const char* name) {
  std::string s = name;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string time_text(const tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min);
  return buf;
}

// A DOS time is local time already: no zone conversion.
std::string dos_time_text(uint32_t dos) {
  tm t{};
  t.tm_year = int(dos >> 25) + 80;
  t.tm_mon = int((dos >> 21) & 15) - 1;
  t.tm_mday = int((dos >> 16) & 31);
  t.tm_hour = int((dos >> 11) & 31);
  t.tm_min = int((dos >> 5) & 63);
  return time_text(t);
}

std::string size_text(uint64_t size) {
  char number[32];
  FormatNumber(size & 0xFFFFFFFFu, number);
  return std::string(number) + " " + MessageText(MsgBytes).c_str();
}

class TerminalFrontEnd final : public FrontEnd {
 public:
  explicit TerminalFrontEnd(StartDialogEvents& events) : events_(events) {
    out_is_tty_ = isatty(STDOUT_FILENO);
    err_is_tty_ = isatty(STDERR_FILENO);
    tty_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    os::watch_interrupt();
  }

  // A log line scrolls up above the progress bar, which the next report of
  // progress draws again below it.
  void append_log(const char* text, bool error) override {
    hide_bar();
    std::string shown = term::shown_name(text);
    if (error)
      std::printf("%s! %s%s\n", out_is_tty_ ? kRed : "", shown.c_str(), out_is_tty_ ? kPlain : "");
    else
      std::printf("%s\n", shown.c_str());
    std::fflush(stdout);
  }

  void installation_planned(const PreflightResult& plan) override { progress_.start(plan); }
  void set_entry_progress(int64_t written, int64_t size) override { progress_.entry(written, size); }

  // Counted in bytes of the whole installation when its size is known, and
  // never 100 before the run has succeeded (see finish_installation).
  void set_progress(uint32_t percent) override {
    if (progress_.total() > 0) percent = progress_.percent();
    if (percent > 99) percent = 99;
    draw_progress(percent);
  }

  // One bar on the last line of a terminal, drawn over itself; none when the
  // output goes to a file or a pipe.
  void draw_progress(uint32_t percent) {
    if (!out_is_tty_ || !bar_running_ || (percent == percent_ && bar_shown_)) return;
    percent_ = percent;
    int width = term::terminal_width(STDOUT_FILENO) - 8;
    if (width > 50) width = 50;
    if (width < 10) width = 10;
    int filled = int(percent) * width / 100;
    std::string bar =
        "\r\033[K[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), ' ') + "] ";
    std::printf("%s%3u%%", bar.c_str(), percent);
    std::fflush(stdout);
    bar_shown_ = true;
  }

  void pump_one_message() override {
    if (os::take_interrupt()) events_.cancel();
  }

  void installation_started(const char* module) override {
    (void)module;  // its plan came before (installation_planned)
    installing_ = true;
    summarised_ = false;
    char here[kNameSize];
    installed_in_ = os::current_directory(here, sizeof here) ? here : destination_;
    bar_running_ = true;
    percent_ = ~0u;
  }

  // The run's last line, once: what was installed where, or what went wrong.
  // After a success the full bar stays below the last line; after a failure
  // the bar goes, since the last line says how far the run got.
  void installation_ended(const InstallOutcome& outcome) override {
    bool succeeded = outcome.error_count == 0 && !outcome.cancelled && !outcome.fatal;
    if (!succeeded) stop_bar(false);
    if (!installing_ || summarised_) return;
    summarised_ = true;
    std::string line;
    if (succeeded) {
      line = term_text::summary_done(installed_in_, progress_.done());
    } else if (outcome.cancelled) {
      line = term_text::summary_cancelled(installed_in_);
    } else {
      line = term_text::summary_failed(installed_in_, outcome.error_count);
    }
    if (!caption_.empty()) line = caption_ + ": " + line;
    append_log(line.c_str(), false);
    if (succeeded) {
      draw_progress(100);
      stop_bar(true);
    }
  }

  bool password_dialog(const char* file_name, char* out, size_t size) override {
    if (no_terminal()) return false;
    screen(dialog_text("GETPASSWORD1", "&Enter password for the encrypted file:") + "\n  " +
           term::shown_name(file_name) + "\n");
    std::string answer;
    term::LineOptions secret;
    secret.secret = true;
    bool ok = ask(dialog_text("GETPASSWORD1", "Enter password") + ": ", answer, secret);
    if (ok) copy_bounded(out, answer.c_str(), size);
    secure_zero(answer.data(), answer.size());
    return ok;
  }

  bool next_volume_dialog(char* name, size_t size) override {
    if (no_terminal()) return false;
    screen(dialog_text("ASKNEXTVOL", "You need to have the following volume to continue extraction:") + "\n");
    std::string answer = name;
    term::LineOptions paths;
    paths.complete_paths = true;
    if (!ask(dialog_text("ASKNEXTVOL", "Next volume is required") + ": ", answer, paths)) return false;
    copy_bounded(name, answer.c_str(), size);
    progress_.volume_named(name);
    return true;
  }

  // Both files with their size and date, as the Windows dialog shows them.
  // The existing one is looked at where the extraction writes it, by the
  // name the system knows it by, without following a link.
  int replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) override {
    if (no_terminal()) return ReplaceCancel;
    const char* d = "REPLACEFILEDLG";
    std::string existing_size, existing_time;
    struct stat st;
    posix::Beneath at(posix::system_name(name, wide));
    bool found = at.ok() && ::fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool folder = found && S_ISDIR(st.st_mode);
    if (found) {
      tm local{};
      localtime_r(&st.st_mtime, &local);
      existing_time = std::string(MessageText(MsgModifiedOn).c_str()) + " " + time_text(local);
      if (!folder) existing_size = size_text(uint64_t(st.st_size));
    }
    std::string archive_size = folder && size == 0 ? "" : size_text(size);
    std::string archive_time =
        std::string(MessageText(MsgModifiedOn).c_str()) + " " + dos_time_text(dos_time);

    std::string text = "\n";  // appended, not prefixed: GCC 12 warns wrongly about "lit" + string
    text += dialog_text(d, "The following file already exists") + "\n  " + term::shown_name(name) + "\n" +
            dialog_text(d, "Would you like to replace the existing file") + "\n  " + existing_size +
            (existing_size.empty() ? "" : ", ") + existing_time + "\n" + dialog_text(d, "with this one ?") +
            "\n  " + archive_size + (archive_size.empty() ? "" : ", ") + archive_time + "\n";
    screen(text);
    std::string choices = "[y] " + dialog_text(d, "&Yes") + "  [A] " + dialog_text(d, "Yes to &All") +
                          "  [r] " + dialog_text(d, "&Rename") + "  [n] " + dialog_text(d, "&No") + "  [N] " +
                          dialog_text(d, "No to A&ll") + "  [c] " + dialog_text(d, "&Cancel") + ": ";
    for (;;) {
      std::string answer;
      if (!ask(choices, answer, {})) return ReplaceCancel;
      if (answer == "y" || answer == "Y") return ReplaceYes;
      if (answer == "A" || answer == "a") return ReplaceYesToAll;
      if (answer == "r" || answer == "R") return ReplaceRename;
      if (answer == "n") return ReplaceNo;
      if (answer == "N" || answer == "l" || answer == "L") return ReplaceNoToAll;
      if (answer == "c" || answer == "C") return ReplaceCancel;
    }
  }

  bool rename_dialog(char* name, size_t size) override {
    if (no_terminal()) return false;
    screen(dialog_text("RENAMEDLG", "Rename file") + "\n  " + term::shown_name(name) + "\n");
    std::string answer = slashed(name);
    term::LineOptions paths;
    paths.complete_paths = true;
    if (!ask(dialog_text("RENAMEDLG", "to") + ": ", answer, paths) || answer.empty()) return false;
    copy_bounded(name, answer.c_str(), size);
    return true;
  }

  // The title and the caption stay in view above the license's first page.
  // A license that is not accepted ends the run: the user is told so.
  bool license_dialog(const char* caption, const char* text) override {
    if (no_terminal()) return false;
    int above = show_title();
    std::string heading =
        term::escape_controls(caption && *caption ? caption : dialog_text("LICENSEDLG", "License"), false);
    screen(styled(heading, kBold) + "\n\n");
    above += rows_of(term::display_width(heading)) + 1;
    if (!page(wrapped(window_text(text)) + "\n\n", above)) return license_refused();
    std::string choices =
        "[a] " + dialog_text("LICENSEDLG", "Accept") + "  [d] " + dialog_text("LICENSEDLG", "Decline") + ": ";
    for (;;) {
      std::string answer;
      if (!ask(choices, answer, {})) return license_refused();
      if (answer == "a" || answer == "A" || answer == "y" || answer == "Y") return true;
      if (answer == "d" || answer == "D" || answer == "n" || answer == "N") return license_refused();
    }
  }

  bool license_refused() {
    screen(term_text::license_declined() + "\n");
    return false;
  }

  bool message_box(const char* text, const char* caption, MessageBoxKind kind) override {
    hide_bar();
    std::fflush(stdout);
    if (kind == BoxQuestion || kind == BoxRetry) {
      if (no_terminal()) return false;
      std::string box = "\n";
      box += styled(term::escape_controls(caption, false), kBold) + "\n" + wrapped(term::shown_text(text)) +
             "\n";
      screen(box);
      std::string answer;
      for (;;) {
        if (kind == BoxQuestion) {
          if (!ask("[y/n]: ", answer, {})) return false;
          if (answer == "y" || answer == "Y") return true;
          if (answer == "n" || answer == "N") return false;
        } else {
          if (!ask("[r]etry / [c]ancel: ", answer, {})) return false;
          if (answer == "r" || answer == "R") return true;
          if (answer == "c" || answer == "C") return false;
        }
      }
    }
    std::string shown = term::shown_text(term_text::message(text));
    std::fprintf(stderr, "%s%s:%s %s\n", err_is_tty_ ? kRed : "",
                 term::escape_controls(caption, false).c_str(), err_is_tty_ ? kPlain : "", shown.c_str());
    std::fflush(stderr);
    return true;
  }

  void set_caption(const char* text) override { caption_ = text; }
  // A script's folder may be written the Windows way (Company\App): on Linux
  // the backslash can only be meant as a separator.
  void set_destination(const char* text) override { destination_ = slashed(text); }
  void add_destination(const char* text) override {
    std::string folder = slashed(text);
    for (const auto& d : destinations_)
      if (d == folder) return;
    destinations_.push_back(folder);
  }
  void get_destination(char* out, size_t size) override { copy_bounded(out, destination_.c_str(), size); }
  void enable_control(int id, bool enable) override {
    if (id == IdDestination) destination_enabled_ = enable;
  }
  // The dialog's text window: kept until the dialog is shown, since the
  // controller may replace the default text before then.
  void show_text(const char* text) override { intro_ = text; }
  void set_install_label(const char* text) override { install_label_ = text; }
  void end_dialog(int result) override {
    ended_ = true;
    result_ = result;
  }
  void post_install() override { install_posted_ = true; }

  int run_start_dialog() override {
    events_.init();
    while (!ended_) {
      if (install_posted_) {
        install_posted_ = false;
        events_.install();
      } else if (events_.install_is_close()) {
        // The log stays on the terminal; an interactive run waits for the
        // Close press so that it can be read before a terminal window goes.
        std::string answer;
        if (events_.silent_mode() == 0 && tty_ >= 0) (void)ask(term_text::close_prompt(), answer, {});
        events_.install();
      } else {
        if (show_dialog() && ask_destination())
          events_.install();
        else
          events_.cancel();
      }
    }
    stop_bar(true);
    return result_;
  }

 private:
  std::string styled(const std::string& s, const char* style) const {
    return isatty(tty_) ? style + s + kPlain : s;
  }
  std::string wrapped(const std::string& s) const {
    return term::wrap_text(s, term::terminal_width(tty_) - 1);
  }

  // The title underlined as wide as it shows; the rows it took, 0 when it
  // stood on the screen already.
  int show_title() {
    if (title_shown_ || tty_ < 0) return 0;
    title_shown_ = true;
    std::string title = term::escape_controls(
        caption_.empty() ? dialog_text("STARTDLG", "Zandor self-extracting archive") : caption_, false);
    size_t width = term::display_width(title);
    screen(styled(title, kBold) + "\n" + std::string(width, '=') + "\n\n");
    return 2 * rows_of(width) + 1;
  }

  // Screen rows that a line of `width` columns takes.
  int rows_of(size_t width) const {
    size_t columns = size_t(term::terminal_width(tty_));
    return width <= columns ? 1 : int((width + columns - 1) / columns);
  }

  // False when the user broke off while the introduction was paged.
  bool show_dialog() {
    int above = show_title();
    std::string intro;
    if (term_text::is_default_intro(intro_.c_str())) {
      bool html = false;
      std::string text = term_text::default_intro(&html);
      intro = html ? html_as_plain(text.c_str()) : text;
    } else if (!intro_.empty()) {
      intro = window_text(intro_.c_str());
    }
    intro_.clear();
    return intro.empty() || page(wrapped(intro) + "\n\n", above);
  }

  // A text longer than the screen is shown a page at a time, counted in
  // screen rows; the first page leaves the `above` rows just written in view.
  bool page(const std::string& text, int above) {
    if (no_terminal()) return false;
    hide_bar();
    std::fflush(stdout);
    return term::page_text(tty_, text, term::terminal_rows(tty_), term_text::more_prompt(),
                           term::terminal_width(tty_), above);
  }

  bool ask_destination() {
    std::string label = dialog_text("STARTDLG", "&Destination folder");
    if (!destination_enabled_) {
      screen(label + ": " + destination_ + "\n");
      std::string answer;
      return ask(term_text::install_prompt(), answer, {});
    }
    std::string answer = destination_;
    term::LineOptions paths;
    paths.complete_paths = true;
    paths.history = &destinations_;
    if (!ask(label + ": ", answer, paths)) return false;
    if (answer == "~" || answer.rfind("~/", 0) == 0) {
      const char* home = std::getenv("HOME");
      if (home && *home) answer = home + answer.substr(1);
    }
    destination_ = answer;
    return true;
  }

  // The bar leaves its line to whatever is written next; it comes back with
  // the next report of progress.
  void hide_bar() {
    if (!bar_shown_) return;
    std::printf("\r\033[K");
    std::fflush(stdout);
    bar_shown_ = false;
  }
  // The bar's end: kept as a line of its own, or taken off the screen.
  void stop_bar(bool keep) {
    if (bar_shown_ && keep) {
      std::printf("\n");
      std::fflush(stdout);
      bar_shown_ = false;
    }
    hide_bar();
    bar_running_ = false;
  }

  void screen(const std::string& s) {
    if (tty_ < 0) return;
    hide_bar();
    std::fflush(stdout);
    for (size_t done = 0; done < s.size();) {
      ssize_t n = ::write(tty_, s.data() + done, s.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  // A question without a terminal to ask it on is declined; the user hears
  // once why the run ended.
  bool no_terminal() {
    if (tty_ >= 0) return false;
    if (!no_terminal_said_)
      std::fputs(
          "This installer needs a terminal to ask its questions; run it with /q (--quiet) to install "
          "unattended.\n",
          stderr);
    no_terminal_said_ = true;
    return true;
  }

  // One line edited on the terminal; false without a terminal or on Cancel.
  bool ask(const std::string& prompt, std::string& answer, const term::LineOptions& options) {
    if (no_terminal()) {
      answer.clear();
      return false;
    }
    hide_bar();
    std::fflush(stdout);
    return term::edit_line(tty_, prompt, answer, options);
  }

  StartDialogEvents& events_;
  int tty_ = -1;
  bool out_is_tty_ = false;
  bool err_is_tty_ = false;
  bool bar_running_ = false;  // between the start of the installation and its end
  bool bar_shown_ = false;    // the bar stands on the cursor's line
  uint32_t percent_ = ~0u;
  bool ended_ = false;
  int result_ = 0;
  bool install_posted_ = false;
  bool destination_enabled_ = true;
  bool title_shown_ = false;
  bool no_terminal_said_ = false;
  bool installing_ = false;
  bool summarised_ = false;
  std::string installed_in_;
  InstallProgress progress_;
  std::string caption_, destination_, intro_, install_label_;
  std::vector<std::string> destinations_;
};

}  // namespace

std::unique_ptr<FrontEnd> make_platform_front_end(StartDialogEvents& events) {
  return std::make_unique<TerminalFrontEnd>(events);
}
