// qoxpack on a terminal: the progress line lives on stderr only while packing
// runs and is wiped before the summary; --quiet leaves the terminal alone.
#include <fcntl.h>
#include <termios.h>

#include <cstdlib>

#include "qoxpack_support.h"

namespace {

class QoxpackTerminal : public QoxpackTest {
 protected:
  // Runs qoxpack with stderr on a pseudo-terminal and returns what reached it.
  std::string packOnTerminal(std::vector<std::string> args, std::string* out) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::FILE* err = fdopen(slave, "w");
    std::FILE* outFile = std::tmpfile();
    std::vector<const char*> argv{"qoxpack"};
    for (const auto& a : args) argv.push_back(a.c_str());
    code = qoxpack::run_qoxpack(int(argv.size()), argv.data(), outFile, err);
    std::fflush(err);
    *out = read_stream(outFile);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
    std::fclose(err);
    close(master);
    return seen;
  }
  int code = -1;
};

TEST_F(QoxpackTerminal, ProgressLineIsWipedAndQuietWritesNothing) {
  put("in/a.txt", std::string(20000, 'a'));
  std::string out;
  std::string seen = packOnTerminal({"t.qox", "in/"}, &out);
  EXPECT_EQ(code, 0);
  // Whatever progress was drawn, the line ends blank, with the cursor at its
  // start, and the summary (on stdout) is not mixed into it.
  ASSERT_GE(seen.size(), 42u);
  EXPECT_EQ(seen.substr(seen.size() - 42), "\r" + std::string(40, ' ') + "\r");
  EXPECT_EQ(seen.find('\n'), std::string::npos);
  EXPECT_EQ(out.rfind("t.qox: 1 files, 0 folders", 0), 0u) << out;

  seen = packOnTerminal({"--quiet", "q.qox", "in/"}, &out);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen + out, "");
  extract("q.qox");
  EXPECT_EQ(get("x/a.txt"), std::string(20000, 'a'));
}

}  // namespace
