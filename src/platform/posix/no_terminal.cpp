#include "platform/posix/no_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The first argument of a run inside a terminal window: the folder after it
// is where that run leaves its exit code for the process that opened the
// window. A run that has it never opens another window.
constexpr char kMarker[] = "--qoxsfx-terminal-run=";

// Some terminal programs hand the command to a server and return at once;
// the run must have started in that time.
constexpr int kStartSeconds = 30;

// What a terminal's exit code says when it never ran anything.
constexpr int kNotStarted = -1;
// A terminal that returned at once, with no run started in it.
constexpr int kLost = -2;

// How each terminal program is told "run this command".
enum class Spelling {
  kDashE,      // -e PROGRAM ARGS...
  kDashDash,   // -- PROGRAM ARGS...
  kDashX,      // -x PROGRAM ARGS...
  kOneString,  // -e "PROGRAM ARGS..." (one string, split as a shell would)
  kBare,       // PROGRAM ARGS...
};

struct KnownTerminal {
  const char* name;
  Spelling spelling;
};

// Looked for in this order, after $TERMINAL.
constexpr KnownTerminal kCommonTerminals[] = {
    {"x-terminal-emulator", Spelling::kDashE},  // -e with separate words is its contract
    {"gnome-terminal", Spelling::kDashDash},   {"konsole", Spelling::kDashE},
    {"xfce4-terminal", Spelling::kDashX},      {"mate-terminal", Spelling::kDashX},
    {"lxterminal", Spelling::kOneString},      {"xterm", Spelling::kDashE},
};

// Other programs that $TERMINAL may name; any name not here takes -e.
constexpr KnownTerminal kOtherTerminals[] = {
    {"terminator", Spelling::kDashX},
    {"tilix", Spelling::kOneString},
    {"kitty", Spelling::kBare},
    {"foot", Spelling::kBare},
};

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Spelling spelling_of(const std::string& program) {
  std::string name = base_name(program);
  for (const auto& t : kCommonTerminals)
    if (name == t.name) return t.spelling;
  for (const auto& t : kOtherTerminals)
    if (name == t.name) return t.spelling;
  return Spelling::kDashE;
}

bool is_program(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A program by its name in PATH, or by an absolute path; empty when there is
// none. Relative names and relative PATH entries are never used: a file
// manager may start the installer in a folder that another user can write.
std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name[0] == '/' && is_program(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    if (is_program(candidate)) return candidate;
  }
  return "";
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Switches with which the run asks nobody anything (or only lists or tests):
// those runs stay where they were started.
bool asks_nobody(const char* arg) {
  for (const char* word : {"/q", "/s", "-s", "/l", "/t", "/?", "/help"})
    if (strcasecmp(arg, word) == 0) return true;
  for (const char* word : {"--quiet", "--list", "--test", "-h", "--help"})
    if (std::strcmp(arg, word) == 0) return true;
  return false;
}

bool can_open_tty() {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  close(tty);
  return true;
}

bool wants_terminal(int argc, char** argv) {
  if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || can_open_tty() || !has_display()) return false;
  for (int i = 1; i < argc; ++i)
    if (asks_nobody(argv[i])) return false;
  return true;
}

std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::vector<std::string> terminal_command(const std::string& terminal, const std::vector<std::string>& run) {
  std::vector<std::string> argv{terminal};
  Spelling spelling = spelling_of(terminal);
  switch (spelling) {
    case Spelling::kDashE:
      argv.push_back("-e");
      break;
    case Spelling::kDashDash:
      argv.push_back("--");
      break;
    case Spelling::kDashX:
      argv.push_back("-x");
      break;
    case Spelling::kOneString: {
      std::string line;
      for (const auto& word : run) line += (line.empty() ? "" : " ") + shell_quoted(word);
      argv.push_back("-e");
      argv.push_back(line);
      return argv;
    }
    case Spelling::kBare:
      break;
  }
  argv.insert(argv.end(), run.begin(), run.end());
  return argv;
}

// Starts a program by its absolute path; stdin from /dev/null when asked,
// stderr to `err` when that is not -1. The process id, or -1.
pid_t spawn(const std::vector<std::string>& args, bool null_stdin, int err = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (null_stdin) {
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, STDIN_FILENO);
    }
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void pause_briefly() {
  timespec t{0, 100 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

// The exit code that a run in a terminal window left: its lock is held while
// the run goes on; a run that ended without writing one (its window closed)
// was cancelled.
int code_left_in(int fd) {
  while (flock(fd, LOCK_SH) != 0)
    if (errno != EINTR) break;
  char text[16] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 255;
  char* end = nullptr;
  long code = std::strtol(text, &end, 10);
  return end != text && code >= 0 && code <= 255 ? int(code) : 255;
}

// Runs `run` in the terminal program and waits for its exit code in the
// folder `dir`; kNotStarted when the terminal failed, kLost when it returned
// and no run came.
int run_in(const std::string& terminal, const std::vector<std::string>& run, int dir) {
  pid_t pid = spawn(terminal_command(terminal, run), false);
  if (pid < 0) return kNotStarted;
  bool ended = false;
  int status = 0;
  double deadline = 0;
  for (;;) {
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      deadline = seconds_now() + kStartSeconds;
    }
    int fd = openat(dir, "status", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      int code = code_left_in(fd);
      close(fd);
      return code;  // a terminal still open (waiting for Enter) is left to its user
    }
    if (ended) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kNotStarted;
      if (seconds_now() > deadline) return kLost;
    }
    pause_briefly();
  }
}

// The run that this process waits for: a signal meant for this process ends
// or interrupts that run, as it would the installer started directly.
volatile sig_atomic_t waited_run = 0;

void pass_on(int signal) {
  if (waited_run > 0) kill(pid_t(waited_run), signal);
}

void pass_signals_on(pid_t run, std::initializer_list<int> signals) {
  waited_run = run;
  struct sigaction action = {};
  action.sa_handler = pass_on;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : signals) sigaction(signal, &action, nullptr);
}

std::string module_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

// Shows `text` in the first of the desktop's message tools that works.
void show_reason(const std::string& title, const std::string& text) {
  std::vector<std::vector<std::string>> tools;
  if (std::string p = find_program("zenity"); !p.empty())
    tools.push_back({p, "--error", "--no-markup", "--title=" + title, "--text=" + text});
  if (std::string p = find_program("kdialog"); !p.empty())
    tools.push_back({p, "--title", title, "--error", text});
  if (std::string p = find_program("notify-send"); !p.empty()) tools.push_back({p, "--", title, text});
  for (const auto& tool : tools) {
    pid_t pid = spawn(tool, true);
    if (pid > 0 && wait_for(pid) == 0) return;
  }
}

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

// No terminal could be had: the run goes on here as it always did (a script
// that asks nothing still installs), its complaints kept to be shown in a
// window when it fails. The parent ends with the run's exit code.
RunArguments run_here_and_show_why(const std::string& why, const std::string& title, int argc, char** argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {argc, argv};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return {argc, argv};
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return {argc, argv};
  }
  pass_signals_on(pid, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  // Read until the run ends, not until every holder of the pipe has closed it:
  // a program that the run started may keep it open for long after.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string said;
  auto take = [&] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      ssize_t written = write(STDERR_FILENO, buf, size_t(n));
      (void)written;
      said.append(buf, size_t(n));
      if (said.size() > 4000) said.erase(0, said.size() - 2000);
    }
  };
  int status = 0;
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) take();
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = 255 << 8;
      break;
    }
  }
  take();
  close(pipe_fds[0]);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  if (code != 0) {
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (said.empty()) said = "The installer ended with exit code " + std::to_string(code) + ".";
    show_reason(title, why + "\n\n" + said);
  }
  std::fflush(nullptr);
  _exit(code);
}

// Runs the installer again in the first terminal program that takes it, and
// ends with that run's exit code.
RunArguments open_terminal(int argc, char** argv) {
  std::string module = module_path();
  if (module.empty()) return {argc, argv};
  std::string title = base_name(module);

  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/QoxSFXterm.XXXXXX";
  int dir = -1;
  if (mkdtemp(folder.data())) dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    say("No folder for the exit code of a run in a terminal window can be made in " + folder + ".");
    return run_here_and_show_why("This installer could not open a terminal window.", title, argc, argv);
  }

  std::vector<std::string> run{module, kMarker + folder};
  for (int i = 1; i < argc; ++i) run.push_back(argv[i]);

  std::vector<std::string> names;
  if (const char* t = std::getenv("TERMINAL"); t && *t) names.push_back(t);
  for (const auto& t : kCommonTerminals) names.push_back(t.name);
  std::vector<std::string> tried;
  int code = kNotStarted;
  std::string lost_in;
  for (const auto& name : names) {
    std::string program = find_program(name);
    if (program.empty()) continue;
    bool seen = false;
    for (const auto& t : tried) seen = seen || t == program;
    if (seen) continue;
    tried.push_back(program);
    code = run_in(program, run, dir);
    if (code == kLost) lost_in = program;
    if (code != kNotStarted) break;
  }
  unlinkat(dir, "starting", 0);
  unlinkat(dir, "status", 0);
  close(dir);
  rmdir(folder.c_str());

  if (code >= 0) {
    std::fflush(nullptr);
    _exit(code);
  }
  if (code == kLost) {
    std::string why = "The terminal program " + lost_in +
                      " returned, and the installer did not start in it within " +
                      std::to_string(kStartSeconds) + " seconds.";
    say(why);
    show_reason(title, why);
    std::fflush(nullptr);
    _exit(255);
  }
  return run_here_and_show_why(
      "No terminal program was found to run this installer in (looked for $TERMINAL, x-terminal-emulator, "
      "gnome-terminal, konsole, xfce4-terminal, mate-terminal, lxterminal and xterm).",
      title, argc, argv);
}

// The run in its terminal window: it leaves its exit code, under a lock held
// until then, in the folder named by the marker (only one of ours: made by
// this user, for nobody else), and keeps the window open until it is read.
RunArguments run_in_window(const char* folder, int argc, char** argv) {
  int status_fd = -1;
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (dir >= 0 && fstat(dir, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
    status_fd = openat(dir, "starting", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (status_fd >= 0 && (flock(status_fd, LOCK_EX) != 0 || renameat(dir, "starting", dir, "status") != 0)) {
      unlinkat(dir, "starting", 0);
      close(status_fd);
      status_fd = -1;
    }
  }
  if (dir >= 0) close(dir);

  // Ctrl+C reaches the installer, which asks whether to cancel; this waiting
  // process stays.
  struct sigaction ignore = {};
  struct sigaction old_int = {};
  struct sigaction old_quit = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid <= 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (pid == 0 && status_fd >= 0) close(status_fd);
    return {argc, argv};  // without a child the code is not reported: the opener counts the run cancelled
  }
  pass_signals_on(pid, {SIGTERM});
  int code = wait_for(pid);
  if (status_fd >= 0) {
    std::string text = std::to_string(code) + "\n";
    ssize_t written = write(status_fd, text.data(), text.size());
    (void)written;
    close(status_fd);
  }
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    std::fputs("\nPress Enter to close this window.", stdout);
    std::fflush(stdout);
    int c;
    do c = std::getchar();
    while (c != '\n' && c != EOF);
  }
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

RunArguments settle_terminal(int argc, char** argv) {
  constexpr size_t marker_size = sizeof kMarker - 1;
  if (argc > 1 && std::strncmp(argv[1], kMarker, marker_size) == 0) {
    const char* folder = argv[1] + marker_size;
    argv[1] = argv[0];
    return run_in_window(folder, argc - 1, argv + 1);
  }
  if (wants_terminal(argc, argv)) return open_terminal(argc, argv);
  return {argc, argv};
}
