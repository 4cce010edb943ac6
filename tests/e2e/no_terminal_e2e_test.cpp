// The Linux installer started from a file manager: no terminal, a display.
// It runs itself again in the desktop's terminal program and ends with that
// run's exit code, or says why it cannot in the desktop's message tool. The
// terminals and tools here are shell scripts on a PATH of their own that
// write down how they were called.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/pty.h"

using namespace e2e;

namespace {

// How a fake terminal finds the command it was given, and how it runs it.
enum class Fake {
  kAfterOption,  // "-e", "-x" or "--", then the command's words: runs them
  kOneString,    // "-e" and one shell command line: runs it
  kAtOnce,       // like kAfterOption, but returns at once and runs them in the background
  kBare,         // the command's words alone
};

void write_script(const std::string& path, const std::string& body) {
  std::string text = "#!/bin/sh\n" + body;
  qoxpack::write_file(path, std::vector<uint8_t>(text.begin(), text.end()), true);
  chmod(path.c_str(), 0755);
}

// A program that appends its arguments, one a line, and a line "--end" to
// `record`, then does `then`.
void write_recorder(const std::string& path, const std::string& record, const std::string& then = "") {
  write_script(path, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                         "'; done\nprintf -- '--end\\n' >> '" + record + "'\n" + then);
}

void write_fake_terminal(const std::string& path, const std::string& record, Fake kind) {
  switch (kind) {
    case Fake::kAfterOption:
      write_recorder(path, record, "shift\nexec \"$@\"\n");
      break;
    case Fake::kOneString:
      write_recorder(path, record, "eval \"$2\"\n");
      break;
    case Fake::kAtOnce:
      write_recorder(path, record, "shift\n\"$@\" &\nexit 0\n");
      break;
    case Fake::kBare:
      write_recorder(path, record, "exec \"$@\"\n");
      break;
  }
}

std::vector<std::string> lines_of(const std::string& path) {
  std::string text;
  read_text(path, text);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  size_t n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

// A desktop session as a file manager passes it on: a display, no terminal,
// and only `bin` on PATH.
std::map<std::string, std::string> desktop(const std::string& bin, const std::string& terminal = "") {
  return {{"DISPLAY", ":77"}, {"WAYLAND_DISPLAY", ""}, {"TERMINAL", terminal}, {"PATH", bin}};
}

class NoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_wine() || runner()) GTEST_SKIP() << "fake terminals run the native module";
    mkdir(bin.c_str(), 0755);
    mkdir(cwd.c_str(), 0755);
  }
  // An installer that asks nothing: it installs one file into `dest`.
  std::string silent_installer() {
    return write_installer(dir,
                           scripted_archive("Silent=1\nPath=" + dest + "\n", {file_entry("f.txt", "f")}));
  }
  // An installer that asks where to install: without a terminal that is 255.
  std::string asking_installer() {
    return write_installer(dir, scripted_archive("Path=" + dest + "\n", {file_entry("f.txt", "f")}));
  }

  TempDir dir;
  std::string bin = dir / "bin";
  std::string cwd = dir / "cwd";
  std::string dest = dir / "dest";
  std::string record = dir / "record";
};

}  // namespace

// Each terminal with its own spelling of "run this"; the run in it installs,
// gets the user's arguments as given, and does not open another window
// (the fake gives it no terminal either).
TEST_F(NoTerminal, RunsInTheTerminalProgramAndEndsWithItsCode) {
  struct Case {
    const char* name;
    Fake fake;
    const char* option;  // what comes before the command, or null
  } cases[] = {
      {"xterm", Fake::kAfterOption, "-e"},          {"x-terminal-emulator", Fake::kAfterOption, "-e"},
      {"gnome-terminal", Fake::kAtOnce, "--"},      {"konsole", Fake::kAfterOption, "-e"},
      {"xfce4-terminal", Fake::kAfterOption, "-x"}, {"mate-terminal", Fake::kAtOnce, "-x"},
      {"lxterminal", Fake::kOneString, "-e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + dest + "' '" + record + "' '" + bin + "'/*").c_str());
    write_fake_terminal(bin + "/" + c.name, record, c.fake);
    RunResult r = run_installer(silent_installer(), {"two words", "it's"}, cwd, desktop(bin));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(text_of(dest + "/f.txt"), "f");
    std::vector<std::string> args = lines_of(record);
    EXPECT_EQ(count_of(args, "--end"), 1u) << "one window, no loop";
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], c.option);
    std::string all;
    for (const auto& a : args) all += a + "\n";
    if (c.fake == Fake::kOneString) {
      EXPECT_NE(all.find("'two words' 'it'\\''s'"), std::string::npos) << all;
    } else {
      EXPECT_EQ(args[1], dir / "setup");
      EXPECT_NE(all.find("\ntwo words\nit's\n"), std::string::npos) << all;
    }
  }
}

// A terminal that returns at once: the opener waits for the run in it, and
// its exit code is the run's, a failure included.
TEST_F(NoTerminal, WaitsForTheRunWhenTheTerminalReturnsAtOnce) {
  write_fake_terminal(bin + "/gnome-terminal", record, Fake::kAtOnce);
  // A destination below a file cannot be made.
  qoxpack::write_file(dir / "plain", {'x'}, true);
  std::string installer = write_installer(
      dir, scripted_archive("Silent=1\nPath=" + (dir / "plain/sub") + "\n", {file_entry("f", "f")}));
  int direct = run_installer(installer, {"/q"}, cwd).code;
  ASSERT_NE(direct, 0);
  ASSERT_NE(direct, 255);
  RunResult r = run_installer(installer, {}, cwd, desktop(bin));
  EXPECT_EQ(r.code, direct) << r.output;
  EXPECT_EQ(count_of(lines_of(record), "--end"), 1u);
}

// The window as a user sees it, from a terminal that returns at once and
// starts the command later (here the test starts it on a pseudo-terminal):
// the questions are asked and answered there, the opener ends with the run's
// code as soon as the run has ended, and the window stays until Enter.
TEST_F(NoTerminal, TheRunInTheWindowAsksItsQuestions) {
  write_recorder(bin + "/gnome-terminal", record);
  std::string installer = asking_installer();
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "window closed");
    std::system(("rm -rf '" + dest + "' '" + record + "'").c_str());
    RunResult opener;
    std::thread waiting([&] { opener = run_installer(installer, {}, cwd, desktop(bin)); });
    // A failed assertion leaves the test with the opener still waiting (30 s
    // at most for a run that never starts).
    struct Joiner {
      std::thread& t;
      ~Joiner() {
        if (t.joinable()) t.join();
      }
    } joiner{waiting};
    std::vector<std::string> args;
    for (int i = 0; i < 200 && count_of(args, "--end") == 0; ++i) {
      usleep(50000);
      args = lines_of(record);
    }
    ASSERT_EQ(count_of(args, "--end"), 1u);
    ASSERT_EQ(args[0], "--");
    args.erase(args.begin());
    args.pop_back();
    {
      pty_test::PtyChild window;
      ASSERT_TRUE(window.start(args, cwd, {}));
      ASSERT_TRUE(window.wait_for("Destination folder: ")) << window.screen();
      if (answered) {
        window.type("\r");
        ASSERT_TRUE(window.wait_for("Press Enter to close this window.")) << window.screen();
        waiting.join();  // the opener has its code while the window still waits
        EXPECT_EQ(opener.code, 0) << opener.output;
        window.type("\r");
        EXPECT_EQ(window.wait_exit(), 0) << window.screen();
        EXPECT_EQ(text_of(dest + "/f.txt"), "f");
      } else {
        kill(window.pid(), SIGHUP);
        waiting.join();
        EXPECT_EQ(opener.code, 255) << opener.output;
      }
    }
  }
}

// $TERMINAL comes first; a name it gives that we do not know takes -e.
TEST_F(NoTerminal, TerminalVariableComesFirst) {
  write_fake_terminal(bin + "/xterm", dir / "xterm-record", Fake::kAfterOption);
  write_fake_terminal(bin + "/myterm", record, Fake::kAfterOption);
  write_fake_terminal(bin + "/kitty", dir / "kitty-record", Fake::kBare);
  for (std::string terminal : {std::string("myterm"), bin + "/myterm"}) {
    std::system(("rm -rf '" + dest + "' '" + record + "'").c_str());
    RunResult r = run_installer(silent_installer(), {}, cwd, desktop(bin, terminal));
    EXPECT_EQ(r.code, 0) << r.output;
    std::vector<std::string> args = lines_of(record);
    ASSERT_FALSE(args.empty()) << terminal;
    EXPECT_EQ(args[0], "-e");
  }
  std::system(("rm -rf '" + dest + "'").c_str());
  RunResult r = run_installer(silent_installer(), {}, cwd, desktop(bin, "kitty"));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(lines_of(dir / "kitty-record").at(0), dir / "setup");
  EXPECT_FALSE(exists(dir / "xterm-record"));

  // A terminal program that fails hands over to the next one.
  write_recorder(bin + "/broken", dir / "broken-record", "exit 1\n");
  std::system(("rm -rf '" + dest + "'").c_str());
  r = run_installer(silent_installer(), {}, cwd, desktop(bin, "broken"));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(exists(dir / "broken-record"));
  EXPECT_EQ(count_of(lines_of(dir / "xterm-record"), "--end"), 1u);
}

// No terminal program: the run goes on here, and what it said on the way out
// is shown by the first message tool there is. Programs in the current folder
// or in a relative PATH entry are never run (the folder may be another user's).
TEST_F(NoTerminal, WithoutATerminalTheMessageToolSaysWhy) {
  mkdir((cwd + "/rel").c_str(), 0755);
  write_fake_terminal(cwd + "/rel/xterm", dir / "planted", Fake::kAfterOption);
  write_fake_terminal(cwd + "/xterm", dir / "planted", Fake::kAfterOption);
  write_recorder(bin + "/zenity", record);
  write_recorder(bin + "/kdialog", dir / "kdialog-record");
  auto env = desktop("rel:.:" + bin, "xterm");
  RunResult r = run_installer(asking_installer(), {}, cwd, env);
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_FALSE(exists(dir / "planted"));
  EXPECT_FALSE(exists(dir / "kdialog-record"));
  std::vector<std::string> args = lines_of(record);
  ASSERT_GE(args.size(), 3u) << r.output;
  EXPECT_EQ(args[0], "--error");
  std::string all;
  for (const auto& a : args) all += a + "\n";
  EXPECT_NE(all.find("No terminal program was found"), std::string::npos) << all;
  EXPECT_NE(all.find("needs a terminal to ask its questions"), std::string::npos) << all;
  EXPECT_NE(r.output.find("needs a terminal to ask its questions"), std::string::npos) << r.output;

  // A run that asks nothing still installs, and nothing is shown.
  std::system(("rm -f '" + record + "'").c_str());
  r = run_installer(silent_installer(), {}, cwd, env);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(exists(dest + "/f.txt"));
  EXPECT_FALSE(exists(record));
}

// The message tools in their order, each with its own words.
TEST_F(NoTerminal, MessageToolsInTurn) {
  write_recorder(bin + "/kdialog", record);
  write_recorder(bin + "/notify-send", dir / "notify-record");
  EXPECT_EQ(run_installer(asking_installer(), {}, cwd, desktop(bin)).code, 255);
  std::vector<std::string> args = lines_of(record);
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "--title");
  EXPECT_EQ(args[1], "setup");
  EXPECT_EQ(args[2], "--error");
  EXPECT_FALSE(exists(dir / "notify-record"));

  // A tool that fails hands over to the next one.
  write_script(bin + "/kdialog", "exit 1\n");
  EXPECT_EQ(run_installer(asking_installer(), {}, cwd, desktop(bin)).code, 255);
  args = lines_of(dir / "notify-record");
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "setup");

  // None at all: the reason on stderr only, as without a display.
  std::system(("rm -f '" + bin + "'/*").c_str());
  RunResult r = run_installer(asking_installer(), {}, cwd, desktop(bin));
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.output.find("needs a terminal to ask its questions"), std::string::npos) << r.output;
}

// Runs that stay where they were started: no display, or switches with
// which the run asks nobody.
TEST_F(NoTerminal, StaysWithoutADisplayOrWhenAskingNobody) {
  write_fake_terminal(bin + "/xterm", record, Fake::kAfterOption);
  struct Case {
    std::vector<std::string> args;
    const char* display;
    int code;
  } cases[] = {
      {{}, "", 255}, {{"/q"}, ":77", 0}, {{"--quiet"}, ":77", 0}, {{"/S"}, ":77", 0}, {{"/l"}, ":77", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no display" : c.args[0]);
    auto env = desktop(bin);
    env["DISPLAY"] = c.display;
    std::system(("rm -rf '" + dest + "'").c_str());
    RunResult r = run_installer(asking_installer(), c.args, cwd, env);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_FALSE(exists(record));
  }
}
