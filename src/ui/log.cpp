#include "ui/log.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/text.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/messages.h"
#include "ui/prompts.h"
#include "ui/run_state.h"

namespace {

// Control characters (C0, DEL and the C1 controls U+0080..U+009F) written as
// \xNN, as the terminal shows them: a name cannot end its line early and
// forge another ("Exit code 0 (success)"), nor carry escape sequences to the
// terminal of whoever reads the log.
std::string escaped_for_log(const char* utf8) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  auto hex = [&](unsigned char c) {
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
  };
  for (const char* p = utf8; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    unsigned char next = static_cast<unsigned char>(p[1]);
    if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
      hex(c);
      hex(next);
      ++p;
    } else {
      out += char(c);
    }
  }
  return out;
}

const char* exit_code_meaning(int code) {
  switch (code) {
    case Success:
      return "success";
    case Warning:
      return "warning";
    case FatalError:
      return "fatal error";
    case CorruptData:
      return "corrupt data";
    case WriteError:
      return "write error";
    case OpenError:
      return "open error";
    case OutOfMemory:
      return "out of memory";
    case CreateError:
      return "create error";
    case UserBreak:
      return "cancelled";
    default:
      return "unknown";
  }
}

}  // namespace

bool open_run_log(RunContext& run, const char* path) {
  if (run.run_log != os::kInvalidHandle) os::close_file(run.run_log);
  run.run_log = os::open_log_file(path, nullptr);
  // A signal that ends the run still says so in the log.
  os::set_signal_log(run.run_log);
  return run.run_log != os::kInvalidHandle;
}

// One write a line, unbuffered: a run that ends by ExitProcess, _exit or a
// signal still leaves every line it wrote, each one whole.
void write_run_log(RunContext& run, const char* text, bool error) {
  if (run.run_log == os::kInvalidHandle) return;
  // The log's own texts are in the ANSI code page; the file is UTF-8, its
  // names in the platform's form as the console shows them.
  auto wide = std::make_unique<char16_t[]>(4096);
  auto utf8 = std::make_unique<char[]>(3 * 4096);
  narrow_to_wide(os::console_text(text).c_str(), wide.get(), 4096);
  wide_to_utf8(wide.get(), utf8.get(), 3 * 4096);
  std::string line = std::string(error ? "! " : "") + escaped_for_log(utf8.get()) + "\n";
  uint32_t written = 0;
  os::write_file(run.run_log, line.data(), uint32_t(line.size()), &written);
}

void log_failure(RunContext& run, const char* text) {
  write_run_log(run, text, true);
  std::string line = os::console_text(text) + "\n";
  os::write_console(true, line.c_str());
}

void log_exit_code(RunContext& run, int code) {
  char line[64];
  std::snprintf(line, sizeof line, "Exit code %d (%s)", code, exit_code_meaning(code));
  write_run_log(run, line, false);
  if (run.QuietMode) {
    char console[80];
    std::snprintf(console, sizeof console, "%s\n", line);
    os::write_console(code != Success, console);
  }
}

uint32_t ProgressPercent(uint32_t done, uint32_t total) {
  if (done > 1000000) done >>= 8, total >>= 8;
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
}

void FormatNumber(uint64_t value, char* out) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out[o++] = ',';
    out[o++] = digits[i];
  }
  out[o] = 0;
}

void CloseAfterFatal(RunContext& run) {
  run.InstallIsClose = true;
  run.ExtractionRunning = false;
  run.FatalWaiting = true;
  if (run.StartDialog) {
    FrontEnd& fe = run.front_end();
    fe.set_install_label(run.load_text(MsgClose));
    InstallOutcome outcome;
    outcome.error_count = run.ErrorCount;
    outcome.cancelled = run.CancelState != 0 || run.exit_code() == UserBreak;
    outcome.fatal = true;
    fe.installation_ended(outcome);
    fe.close_after_fatal(run.CommentLength == 0 && !run.LogStarted);
    // The user has read the log and closed the window (or nobody is there).
    run.CancelState = 2;
  }
}
