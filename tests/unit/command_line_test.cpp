// The command line as typed -> what the module uses and what a setup program
// gets: Windows lines as the system hands them over, and Linux argument
// vectors through the line the Linux module builds from them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "platform/posix/argv_line.h"
#include "sys/report.h"
#include "sys/words.h"

namespace {

using Words = std::vector<std::string>;

Words split(const char* text) {
  Words words;
  for_each_word(text, [&](const std::string& w, const char*, const char*) { words.push_back(w); });
  return words;
}

RunState parsed(const std::string& line) {
  RunState state;
  parse_command_line(line.c_str(), state);
  return state;
}

RunState parsed_argv(const Words& args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return parsed(command_line_from_argv(int(argv.size()), argv.data()));
}

}  // namespace

// Every command line of the README, and the two spellings of a destination
// with blanks, as typed on Windows.
TEST(CommandLine, TypedLinesGiveTheModuleItsSwitchesAndSetupTheTail) {
  struct Case {
    const char* line;
    bool silent, quiet;
    const char* target;
    const char* log;
    const char* password;
    const char* setup;  // what a setup program gets
  } cases[] = {
      {"setup.exe /q /d=C:\\Apps\\Tool /log=C:\\Logs\\tool.log", true, true, "C:\\Apps\\Tool",
       "C:\\Logs\\tool.log", "", " /q /d=C:\\Apps\\Tool /log=C:\\Logs\\tool.log"},
      {"setup.exe /s /d=C:\\Program Files\\Tool", true, false, "C:\\Program Files\\Tool", "", "",
       " /s /d=C:\\Program Files\\Tool"},
      {"setup.exe /s /d=\"C:\\Program Files\\Tool\" /log=C:\\Logs\\tool.log", true, false,
       "C:\\Program Files\\Tool", "C:\\Logs\\tool.log", "",
       " /s /d=\"C:\\Program Files\\Tool\" /log=C:\\Logs\\tool.log"},
      {"\"setup.exe\" \"/d=C:\\Program Files\\Tool\" /s", true, false, "C:\\Program Files\\Tool", "", "",
       " /s"},
      {"./setup", false, false, "", "", "", ""},
      {"./setup /s", true, false, "", "", "", " /s"},
      // The rest of the line: blanks inside kept as typed, at its end dropped;
      // a lone "-" is a word of the name, not a switch.
      {"setup.exe /D=C:\\My  Tools - Copy  ", false, false, "C:\\My  Tools - Copy", "", "",
       " /D=C:\\My  Tools - Copy  "},
      // Only the last switch takes the rest: with a switch after it, the word.
      {"setup.exe /d=C:\\Program Files\\Tool /s", true, false, "C:\\Program", "", "",
       " /d=C:\\Program Files\\Tool /s"},
      {"setup.exe /d=C:\\Tool -s", true, false, "C:\\Tool", "", "", " /d=C:\\Tool -s"},
      // A password is never handed on, whatever its case or quoting, even when
      // the tail begins inside it.
      {"setup.exe /s /P=x /p=\"two words\" /x", true, false, "", "", "two words", " /s /x"},
      {"setup.exe \"/p=a /s\" /x", false, false, "", "", "a /s", " /x"},
      {"setup.exe /p=last", false, false, "", "", "last", ""},
  };
  for (const auto& c : cases) {
    RunState state = parsed(c.line);
    EXPECT_EQ(state.SilentSwitch, c.silent) << c.line;
    EXPECT_EQ(state.QuietMode, c.quiet) << c.line;
    EXPECT_STREQ(state.TargetPath, c.target) << c.line;
    EXPECT_STREQ(state.LogFilePath, c.log) << c.line;
    EXPECT_STREQ(state.GivenPassword, c.password) << c.line;
    EXPECT_STREQ(state.SetupSwitches, c.setup) << c.line;
  }
}

// Linux: what the shell hands over (typed with quotes where the value has
// blanks) reaches the module and the setup program argument by argument.
TEST(CommandLine, LinuxArgumentsAsTypedReachModuleAndSetup) {
  struct Case {
    Words argv;
    bool silent, quiet;
    const char* target;
    const char* log;
    Words setup;
  } cases[] = {
      {{"./setup", "--quiet", "--target", "/opt/tool", "--log", "/var/log/tool-install.log"},
       true,
       true,
       "/opt/tool",
       "/var/log/tool-install.log",
       {"/q", "/d=/opt/tool", "/log=/var/log/tool-install.log"}},
      {{"./setup"}, false, false, "", "", {}},
      {{"./setup", "/s"}, true, false, "", "", {"/s"}},
      // ./setup /s '/d=/opt/my tool'
      {{"./setup", "/s", "/d=/opt/my tool"}, true, false, "/opt/my tool", "", {"/s", "/d=/opt/my tool"}},
      // ./setup /s /d=/opt/my tool
      {{"./setup", "/s", "/d=/opt/my", "tool"},
       true,
       false,
       "/opt/my tool",
       "",
       {"/s", "/d=/opt/my", "tool"}},
      // The value of --target is its one argument, never the rest of the line.
      {{"./setup", "--target", "/opt/x", "extra", "/s"},
       true,
       false,
       "/opt/x",
       "",
       {"/d=/opt/x", "extra", "/s"}},
      {{"./setup", "--target=/opt/a b", "--log=l g"},
       false,
       false,
       "/opt/a b",
       "l g",
       {"/d=/opt/a b", "/log=l g"}},
      {{"./setup", "--target"}, false, false, "", "", {}},
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& a : c.argv) typed += "[" + a + "]";
    RunState state = parsed_argv(c.argv);
    EXPECT_EQ(state.SilentSwitch, c.silent) << typed;
    EXPECT_EQ(state.QuietMode, c.quiet) << typed;
    EXPECT_STREQ(state.TargetPath, c.target) << typed;
    EXPECT_STREQ(state.LogFilePath, c.log) << typed;
    EXPECT_EQ(split(state.SetupSwitches), c.setup) << typed << " -> " << state.SetupSwitches;
  }
}

// Blanks, quotes, backslashes, TABs and text beyond ASCII in the value of
// every switch arrive as given, in both spellings; none of them makes the run
// silent or leaks the password to the setup program.
TEST(CommandLine, LinuxArgumentsRoundTripWhateverTheyHold) {
  const char* values[] = {"a b",
                          "Se\"cret",
                          "\"",
                          "\"\"",
                          "C:\\dir\\",
                          "a\\\"b\\\\\"",
                          "x\ty",
                          "  lead and trail  ",
                          "\xC3\xBC\xE2\x82\xAC \xE6\x97\xA5",
                          "a /s b",
                          "-s",
                          "it's \"x\" /d=y"};
  for (const char* v : values) {
    std::string value = v;
    RunState state =
        parsed_argv({"./setup", "/x", "/d=" + value, "/p=" + value, "/log=" + value, "/o=" + value});
    EXPECT_STREQ(state.TargetPath, v) << v;
    EXPECT_STREQ(state.GivenPassword, v) << v;
    EXPECT_STREQ(state.LogFilePath, v) << v;
    EXPECT_FALSE(state.SilentSwitch) << v;
    EXPECT_EQ(split(state.SetupSwitches), (Words{"/x", "/d=" + value, "/log=" + value, "/o=" + value})) << v;

    state = parsed_argv({"./setup", "--target", value, "--log", value, "/o=" + value});
    EXPECT_STREQ(state.TargetPath, v) << v;
    EXPECT_STREQ(state.LogFilePath, v) << v;
    EXPECT_EQ(split(state.SetupSwitches), (Words{"/d=" + value, "/log=" + value, "/o=" + value})) << v;
  }
}

// The quoting and the splitter over many made-up arguments: every list of
// words comes back unchanged.
TEST(CommandLine, QuotedWordsSplitBackToThemselves) {
  const std::string alphabet = std::string("ab /-=\t\"\\") + "\xC3\xA9";
  std::mt19937 random(12345);
  for (int round = 0; round < 500; ++round) {
    Words words(1 + random() % 4);
    std::string line;
    for (auto& w : words) {
      size_t length = random() % 7;
      for (size_t i = 0; i < length; ++i) w += alphabet[random() % alphabet.size()];
      if (!line.empty()) line += ' ';
      line += quoted_word(w);
    }
    ASSERT_EQ(split(line.c_str()), words) << line;
  }
}

// Numbers without a text give an empty text; 134 to 137 are such numbers.
TEST(CommandLine, MessageIds134To137HoldNoText) {
  RunContext run;
  for (int id = 134; id <= 137; ++id) EXPECT_STREQ(run.LoadText(id), "") << id;
}
