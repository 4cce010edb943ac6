// Runs a program on a pseudo-terminal as a user at a terminal would: the
// test reads what the program writes to the screen and types at it. Every
// wait is bounded; a child still running at the end is killed.
#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace pty_test {

// The screen's text without colour and cursor sequences. A carriage return
// that does not end a line starts the line again, as a redrawn prompt or a
// moving progress bar does on the screen.
inline std::string strip_ansi(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\033' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    if (s[i] == '\r') {
      size_t next = s.find_first_not_of('\r', i);
      if (next != std::string::npos && s[next] != '\n') {
        size_t line = out.rfind('\n');
        out.resize(line == std::string::npos ? 0 : line + 1);
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

inline long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

class PtyChild {
 public:
  PtyChild() = default;
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Starts argv[0] with the arguments in `cwd`, with `env` added to the
  // environment, on a terminal of `columns` columns.
  bool start(const std::vector<std::string>& args, const std::string& cwd,
             const std::map<std::string, std::string>& env, int columns = 80) {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  // Reads what the program wrote until `text` appears on the screen (colour
  // removed) after the point the last wait reached; false after `timeout_ms`.
  bool wait_for(const std::string& text, int timeout_ms = 10000) {
    long deadline = now_ms() + timeout_ms;
    for (;;) {
      std::string plain = strip_ansi(screen_);
      if (seen_ > plain.size()) {  // the line was drawn again: search it from its start
        size_t line = plain.rfind('\n');
        seen_ = line == std::string::npos ? 0 : line + 1;
      }
      size_t at = plain.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      long left = deadline - now_ms();
      if (left <= 0 || !read_some(int(left))) return false;
    }
  }

  void type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
      ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  // Waits for the program to end, reading the screen meanwhile; its exit code,
  // or -1 after `timeout_ms` (the program is then killed).
  int wait_exit(int timeout_ms = 20000) {
    long deadline = now_ms() + timeout_ms;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        while (read_some(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      long left = deadline - now_ms();
      if (left <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      if (!read_some(left < 50 ? int(left) : 50)) usleep(10000);
    }
  }

  const std::string& raw_screen() const { return screen_; }
  std::string screen() const { return strip_ansi(screen_); }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the program has closed the terminal
    screen_.append(buf, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace pty_test
