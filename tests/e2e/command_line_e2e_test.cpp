// The command line of the real module, natively and under wine: what a run
// given these arguments does (where it installs, which log it writes, whether
// it needed a password, a window or a terminal) and what its setup program
// gets. The setup program records its arguments: a shell script on Linux,
// tests/wine/setup_probe.cpp under wine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

using Words = std::vector<std::string>;

// The Windows setup stand-in, built once for the whole test program.
const std::string& windows_probe() {
  static TempDir folder;
  static std::string path = [] {
    std::string out = folder / "probe.exe";
    std::string command = "x86_64-w64-mingw32-g++ -O2 -s -static -mwindows -o '" + out + "' '" +
                          QOX_SOURCE_DIR "/tests/wine/setup_probe.cpp' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// The setup program as an archive entry, and the script line that runs it.
qoxpack::Entry setup_entry() {
  if (under_wine()) {
    std::string bytes;
    read_text(windows_probe(), bytes);
    return file_entry("probe.exe", bytes);
  }
  qoxpack::Entry e =
      file_entry("setup.sh",
                 "#!/bin/sh\nfor a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done >>\"$PROBE_LOG\"\n"
                 "echo end=1 >>\"$PROBE_LOG\"\n");
  e.host_os = 3;
  e.attributes = 0100755;
  return e;
}

std::vector<uint8_t> installer_archive(const std::string& password) {
  std::string script = under_wine() ? "Setup=probe.exe\n" : "Setup=setup.sh\n";
  qoxpack::MainOptions main;
  qoxpack::PackOptions options;
  options.method = "store";
  options.password = password;
  std::vector<qoxpack::Entry> entries = {file_entry("a.txt", "a"), setup_entry()};
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, bytes_of(script), false, main, options, 0, volumes, error))
      << error;
  return volumes.empty() ? std::vector<uint8_t>() : volumes[0];
}

// The arguments the setup program recorded, once it has written its last
// line (under wine it is not waited for); null when it never ran.
bool setup_arguments(const std::string& probe_log, Words* args, int wait_ms) {
  std::string text;
  for (int waited = 0;; waited += 100) {
    if (read_text(probe_log, text) && text.find("end=1") != std::string::npos) break;
    if (waited >= wait_ms) return false;
    usleep(100000);
  }
  args->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("arg=", 0) == 0) args->push_back(line.substr(4));
    start = end + 1;
  }
  return true;
}

// Runs the installer with exactly `args` (the harness would add a log file of
// its own), in `cwd`, without a terminal; the output is stdout and stderr.
// A run that has not ended after two minutes is killed.
RunResult run_as_given(const std::string& installer, const Words& args, const std::string& cwd,
                       const std::map<std::string, std::string>& env) {
  RunResult r;
  TempDir scratch;
  std::string out_file = scratch / "out";
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!std::freopen(out_file.c_str(), "w", stdout) || !std::freopen("/dev/null", "r", stdin)) _exit(126);
    dup2(fileno(stdout), 2);
    setsid();
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    exec_installer(installer, args);
  }
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
    if (waited >= 120000) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(50000);
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  settle_after_headless_wine_run(env);
  read_text(out_file, r.output);
  return r;
}

std::string slashes(std::string path) {
  if (under_wine())
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

}  // namespace

TEST(CommandLineRuns, WhatTheModuleUsesAndWhatSetupGets) {
  if (under_wine() && windows_probe().empty()) GTEST_FAIL() << "cannot build tests/wine/setup_probe.cpp";
  TempDir dir;
  // A place as the module is told it, and as this test finds it.
  auto at = [&](const std::string& name) { return module_path(dir / name); };
  // The destination reaches the module whole (tests/unit/command_line_test.cpp), but on
  // Linux a backslash in it is a separator and a TAB becomes "_", as in every created name.
  const std::string weird = "d e\"s \xC3\xBC";
  const std::string weird_log = "l e\"\t\\\xC3\xBC";
  struct Case {
    const char* what;
    bool native_only;
    Words args;
    const char* password;  // the archive's
    bool headless;         // no display: the run needs neither window nor terminal
    int code;
    std::string installed;  // the folder (under dir) that gets a.txt, "" none
    std::string log;        // the log file (under dir) that ends with the exit code, "" none
    bool setup_runs;
    Words setup;             // what the setup program gets
    const char* shown = "";  // in the output
  } cases[] = {
      {"README: setup.exe /q /d=C:\\Apps\\Tool /log=C:\\Logs\\tool.log",
       false,
       {"/q", "/d=" + at("Apps/Tool"), "/log=" + at("Logs/tool.log")},
       "",
       true,
       0,
       "Apps/Tool",
       "Logs/tool.log",
       true,
       {"/q", "/d=" + at("Apps/Tool"), "/log=" + at("Logs/tool.log")}},
      {"README: ./setup --quiet --target /opt/tool --log /var/log/tool-install.log",
       true,
       {"--quiet", "--target", dir / "opt/tool", "--log", dir / "Logs/tool-install.log"},
       "",
       true,
       0,
       "opt/tool",
       "Logs/tool-install.log",
       true,
       {"/q", "/d=" + dir / "opt/tool", "/log=" + dir / "Logs/tool-install.log"}},
      {"README: ./setup /s (the current folder)", false, {"/s"}, "", false, 0, "cwd", "", true, {"/s"}},
      {"/d= with blanks, quoted",
       false,
       {"/s", "/d=" + at("Program Files/Tool")},
       "",
       false,
       0,
       "Program Files/Tool",
       "",
       true,
       {"/s", "/d=" + at("Program Files/Tool")}},
      // A folder of its own: the one of the case before would ask about replacing a.txt.
      {"/d= with blanks, unquoted as the last switch",
       false,
       {"/s", "/d=" + at("Other"), slashes("Files/Tool")},
       "",
       false,
       0,
       "Other Files/Tool",
       "",
       true,
       {"/s", "/d=" + at("Other"), slashes("Files/Tool")}},
      {"a password is used, never handed on",
       false,
       {"/q", "/p=se cret", "/d=" + at("enc"), "/x"},
       "se cret",
       true,
       0,
       "enc",
       "",
       true,
       {"/q", "/d=" + at("enc"), "/x"}},
      {"/? shows the usage, exit code 0 without an extraction",
       false,
       {"/d=" + at("never"), "/?"},
       "",
       true,
       0,
       "",
       "",
       false,
       {},
       "/d=PATH"},
      {"/l lists, exit code 0 without an extraction",
       false,
       {"/l", "/d=" + at("never")},
       "",
       true,
       0,
       "",
       "",
       false,
       {},
       "a.txt"},
      {"every argument as given: blanks, quotes, backslashes, TABs, non-ASCII",
       true,
       {"/q", "/d=" + dir / weird, "/p=Se\"cr\\et\tx", "/log=" + dir / weird_log, "/x=a\\\"b\tc d"},
       "Se\"cr\\et\tx",
       true,
       0,
       weird,
       weird_log,
       true,
       {"/q", "/d=" + dir / weird, "/log=" + dir / weird_log, "/x=a\\\"b\tc d"}},
  };
  mkdir((dir / "Logs").c_str(), 0755);
  mkdir((dir / "cwd").c_str(), 0755);
  for (const auto& c : cases) {
    if (c.native_only && under_wine()) continue;
    SCOPED_TRACE(c.what);
    std::string probe_log = dir / "probe.log";
    unlink(probe_log.c_str());
    std::string setup = write_installer(dir, installer_archive(c.password));
    std::map<std::string, std::string> env = {{"PROBE_LOG", module_path(probe_log)}};
    if (c.headless) env["DISPLAY"] = "";
    RunResult r = run_as_given(setup, c.args, dir / "cwd", env);
    EXPECT_EQ(r.code, c.code) << r.output;
    if (!c.installed.empty()) {
      std::string text;
      EXPECT_TRUE(read_text(dir / (c.installed + "/a.txt"), text) && text == "a") << c.installed;
    }
    EXPECT_FALSE(exists(dir / "never"));
    if (!c.log.empty()) {
      std::string text;
      EXPECT_TRUE(read_text(dir / c.log, text) && text.find("Exit code 0 (success)\n") != std::string::npos)
          << text;
    }
    Words got;
    bool ran = setup_arguments(probe_log, &got, c.setup_runs ? 20000 : 0);
    EXPECT_EQ(ran, c.setup_runs);
    if (ran) {
      EXPECT_EQ(got, c.setup);
    }
    if (c.password[0]) {
      EXPECT_EQ(r.output.find(c.password), std::string::npos) << r.output;
    }
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
    // The next case starts from a clean current folder.
    std::system(("rm -rf '" + dir / "cwd" + "'/*").c_str());
  }
}
