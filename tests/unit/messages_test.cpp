#include "ui/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/crc32.h"
#include "ui/run_state.h"

namespace {

// "***messages***" built at run time, so this file's own data holds no marker.
std::string marker() {
  return std::string(3, '*') + "messages" + std::string(3, '*');
}
const std::string kSignature = std::string("Qox!\x1a\x07", 6);

class MessageBlock : public ::testing::Test {
 protected:
  RunContext run;
  std::string path_;
  void SetUp() override {
    char name[] = "/tmp/qox_messages_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override {
    free_message_block();
    DetectDirection();
    unlink(path_.c_str());
  }
  // Writes `before` bytes of filler, then `content`, and loads the file.
  bool load(const std::string& content, size_t before = 100) {
    std::string data(before, 'x');
    data += content;
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return LoadMessageBlock(run, run.files, path_.c_str());
  }
  std::string translate(const char* text, const char* context, char kind) {
    char out[256];
    Translate(text, out, sizeof out, context, kind);
    return out;
  }
};

}  // namespace

TEST(Messages, EnglishTextsAndRotatingBuffers) {
  RunContext run;
  free_message_block();
  EXPECT_STREQ(run.LoadText(MsgClose), "Close");
  EXPECT_STREQ(run.LoadText(122), "");
  EXPECT_STREQ(run.LoadText(140), "");
  const char* first = run.LoadText(MsgError);
  const char* results[8];
  for (auto& r : results) r = run.LoadText(MsgBytes);
  EXPECT_NE(results[6], first);
  EXPECT_EQ(results[7], first);  // the ninth call reuses the first buffer
  EXPECT_STREQ(first, "bytes");
}

TEST_F(MessageBlock, TranslatesByKeyOfKindContextAndText) {
  ASSERT_TRUE(
      load(marker() + "\r\n28968711=\"Schliessen\"\r\n50a17ae8=\"RTL\"\n" + std::string(1, '\0') + "junk"));
  EXPECT_STREQ(run.LoadText(MsgClose), "Schliessen");
  EXPECT_STREQ(run.LoadText(MsgError), "Error");  // no entry: English
  DetectDirection();
  EXPECT_TRUE(is_right_to_left());
  // The same text as a dialog text has another key.
  EXPECT_EQ(translate("Close", "STARTDLG", '$'), "Close");
}

TEST_F(MessageBlock, EntryLineForms) {
  ASSERT_TRUE(load(marker() + "\n"
                              "28968711=\"a \\\"quoted\\\" word\" trailing\n"
                              "\n\n"));
  EXPECT_STREQ(run.LoadText(MsgClose), "a \"quoted\" word");

  ASSERT_TRUE(load(marker() + "\n28968711=\"no closing quote\nnext"));
  EXPECT_STREQ(run.LoadText(MsgClose), "no closing quote");

  ASSERT_TRUE(load(marker() + "\n28968711=\"line\\none\\ttab\\\\back\\x\"\n"));
  EXPECT_STREQ(run.LoadText(MsgClose), "line\none\ttab\\back\\x");

  ASSERT_TRUE(load(marker() + "\n28968711=Close-no-quote\n2896871=\"short\"\n"));
  EXPECT_STREQ(run.LoadText(MsgClose), "Close");
}

TEST_F(MessageBlock, UpperCaseKeyNeverMatches) {
  // The key of kind "$", context "LTR", text "LTR" in upper case.
  ASSERT_TRUE(load(marker() + "\n50A17AE8=\"RTL\"\n"));
  DetectDirection();
  EXPECT_FALSE(is_right_to_left());
  DetectDirection(true);  // the platform's own "RTL" dialog
  EXPECT_TRUE(is_right_to_left());
}

TEST_F(MessageBlock, OutputIsCutToTheBuffer) {
  ASSERT_TRUE(load(marker() + "\n28968711=\"" + std::string(400, 'y') + "\"\n"));
  EXPECT_EQ(std::strlen(run.LoadText(MsgClose)), 255u);
  char small[5];
  Translate("Close", small, sizeof small, nullptr, 's');
  EXPECT_STREQ(small, "yyyy");
}

TEST_F(MessageBlock, SearchWindowsAndTheArchiveSignature) {
  // A marker across the boundary of the first 8 KiB window is found.
  EXPECT_TRUE(load(marker() + "\n28968711=\"X\"\n", 8192 - 5));
  EXPECT_STREQ(run.LoadText(MsgClose), "X");
  free_message_block();
  // After the archive signature it is not looked for.
  EXPECT_FALSE(load(kSignature + std::string(50, 'z') + marker() + "\n28968711=\"X\"\n"));
  EXPECT_STREQ(run.LoadText(MsgClose), "Close");
  // Nor is a marker without its two leading asterisks.
  EXPECT_FALSE(load(marker().substr(2) + "\n28968711=\"X\"\n" + std::string(100, 'p')));
  // A missing file leaves no block.
  EXPECT_FALSE(LoadMessageBlock(run, run.files, "/nonexistent/qox/module"));
}

TEST_F(MessageBlock, dialog_scale_factors) {
  auto key = [](const char* kind_and_context) {
    char k[16];
    std::snprintf(k, sizeof k, "%08x", crc32_of(kind_and_context, std::strlen(kind_and_context)));
    return std::string(k);
  };
  int h = 0, v = 0;
  ASSERT_TRUE(load(marker() + "\n" + key("$STARTDLG") + "=\"120*110\"\n" + key("$LICENSEDLG") + "=\"130\"\n" +
                   std::string(20, '\0')));
  EXPECT_TRUE(dialog_scale_factors("STARTDLG", &h, &v));
  EXPECT_EQ(h, 120);
  EXPECT_EQ(v, 110);
  EXPECT_FALSE(dialog_scale_factors("LICENSEDLG", &h, &v));
  EXPECT_EQ(h, 100);
  EXPECT_EQ(v, 100);
  struct Case {
    const char* text;
    bool scaled;
    int h, v;
  } cases[] = {{"120*110", true, 120, 110},
               {"100*100", false, 100, 100},
               {"*", true, 0, 0},
               {"90", false, 100, 100},
               {"-5*7x", true, 0, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_scale_factors(c.text, &h, &v), c.scaled) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
    EXPECT_EQ(v, c.v) << c.text;
  }
}
