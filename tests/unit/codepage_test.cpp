#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "sys/text.h"

namespace {

// Selects the OEM code page for one test and restores the default after it.
class OemPage {
 public:
  explicit OemPage(const char* page) {
    if (page) setenv("QOXSFX_OEMCP", page, 1);
    else unsetenv("QOXSFX_OEMCP");
  }
  ~OemPage() { unsetenv("QOXSFX_OEMCP"); }
};

std::string to_ansi(const std::string& oem) {
  char out[kNameSize];
  oem_to_ansi(oem.c_str(), out);
  return out;
}

std::string to_oem(const std::string& ansi) {
  char out[kNameSize];
  ansi_to_oem(ansi.c_str(), out);
  return out;
}

}  // namespace

TEST(OemCodePage, KnownCharacters) {
  struct Case {
    const char* page;
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {nullptr, 0x81, "\xC3\xBC"},         // ü
      {nullptr, 0xE1, "\xC3\x9F"},         // ß
      {nullptr, 0x9E, "\xE2\x82\xA7"},     // ₧
      {nullptr, 0xFF, "\xC2\xA0"},         // no-break space
      {"437", 0xB0, "\xE2\x96\x91"},       // ░
      {"850", 0x9B, "\xC3\xB8"},           // ø
      {"850", 0xD5, "\xC4\xB1"},           // ı
      {"852", 0x85, "\xC5\xAF"},           // ů
      {"852", 0xA5, "\xC4\x85"},           // ą
      {"866", 0x80, "\xD0\x90"},           // А
      {"866", 0xEF, "\xD1\x8F"},           // я
      {"866", 0xF0, "\xD0\x81"},           // Ё
      {"866", 0xFC, "\xE2\x84\x96"},       // №
      {"1252", 0x81, "\xC3\xBC"},          // unsupported pages fall back to 437
  };
  for (const auto& c : cases) {
    OemPage page(c.page);
    std::string oem(1, char(c.byte));
    EXPECT_EQ(to_ansi(oem), c.utf8) << (c.page ? c.page : "default") << " " << int(c.byte);
    EXPECT_EQ(to_oem(c.utf8), oem) << (c.page ? c.page : "default") << " " << int(c.byte);
  }
}

TEST(OemCodePage, EveryByteRoundTrips) {
  for (const char* page : {"437", "850", "852", "866"}) {
    OemPage selected(page);
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    std::string utf8 = to_ansi(all);
    EXPECT_EQ(to_oem(utf8), all) << page;
  }
}

TEST(OemCodePage, UnknownAndMalformedBecomeQuestionMarks) {
  OemPage page(nullptr);
  EXPECT_EQ(to_oem("a\xE6\x97\xA5z"), "a?z");           // 日 is not in 437
  EXPECT_EQ(to_oem("\xF0\x9F\x98\x80"), "?");            // one mark per character
  EXPECT_EQ(to_oem("a\xFF\xC3" "b"), "a??b");            // malformed bytes, each one
  OemPage cyrillic("866");
  EXPECT_EQ(to_oem("\xC3\xBC"), "?");  // ü is not in 866
}

TEST(OemCodePage, InPlaceAndBounded) {
  OemPage page(nullptr);
  char buf[kNameSize] = "\x81" "ber\\\x84";  // über\ä
  oem_to_ansi(buf, buf);
  EXPECT_STREQ(buf, "\xC3\xBC" "ber\\\xC3\xA4");
  ansi_to_oem(buf, buf);
  EXPECT_STREQ(buf, "\x81" "ber\\\x84");

  // A result that does not fit is cut before a whole character.
  char small[4];
  oem_to_ansi("a\x81\x81", small, sizeof small);
  EXPECT_STREQ(small, "a\xC3\xBC");
  char tiny[3];
  ansi_to_oem("abc", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "ab");

  // 1023 OEM bytes grow past 1024 as UTF-8: the static form stays in bounds.
  std::string wide_text(1023, '\x81');
  const char* s = oem_to_ansi_static(wide_text.c_str());
  EXPECT_EQ(std::strlen(s), 1022u);
  EXPECT_EQ(std::string(s, 2), "\xC3\xBC");
}
