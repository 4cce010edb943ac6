/*
 * Tests the HTML helpers: IsHtml, which tells whether a text counts as HTML; TextToHtml, which
 * converts plain text in place behind a style block; HtmlToPlain, which returns a new plain-text
 * string; and BuildHtmlDocument, which wraps text into a document and reports where its charset
 * name sits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/html_text.h"

namespace {

// TextToHtml puts this style block before every converted text, so each expected result is kStyle
// followed by the converted body.
const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::string to_html(const std::string& text) {
  // TextToHtml rewrites the buffer in place and the text grows, so the buffer must be
  // HtmlBufferSize bytes, not just the text's size.
  std::vector<char> buffer(HtmlBufferSize(text.size()));
  // The size + 1 bytes copy the terminating NUL as well, so an empty text stays a valid string.
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  TextToHtml(buffer.data());
  return buffer.data();
}

std::string to_plain(const std::string& text) {
  // The result is a heap buffer that the caller frees with std::free once it has been copied.
  char* plain = HtmlToPlain(text.c_str());
  std::string r = plain;
  std::free(plain);
  return r;
}

}  // namespace

// A ">" may follow "</" after at most 17 characters: 17 digits pass, 18 do not.
TEST(IsHtml, ClosingTagWithinSeventeenCharacters) {
  struct Case {
    const char* text;
    bool html;
  } cases[] = {
      {"a</b>c", true},
      {"</>", true},                      // ">" as the 3rd character
      {"x</12345678901234567>", true},    // ">" as the 20th character
      {"x</123456789012345678>", false},  // one further
      {"<b>bold</b", false},
      {"<p><b>open only", false},
      {"", false},
      {"tail </", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHtml(c.text), c.html) << c.text;
}

// In these cases a single CRLF stays as it is, and a run of n line ends becomes n-1 "<br>". A run
// of n blanks becomes one blank and n-1 "&nbsp;".
TEST(TextToHtml, LineBreaksAndBlanks) {
  struct Case {
    const char* text;
    const char* html;
  } cases[] = {
      {"a\r\nb", "a\r\nb"},
      {"a\r\n\r\nb", "a<br>b"},
      {"a\r\n\r\n\r\nb", "a<br><br>b"},
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" a", " a"},
      {"  a", " &nbsp;a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_html(c.text), kStyle + c.html) << c.text;
}

TEST(TextToHtml, WorstCaseFitsTheBufferAndCapacityCuts) {
  std::string blanks(1000, ' ');
  std::string html = to_html(blanks);
  // 1000 blanks give one blank plus 999 six-byte "&nbsp;", which shows that HtmlBufferSize(1000)
  // holds the worst case.
  EXPECT_EQ(html.size(), kStyle.size() + 1 + 999 * 6);
  char small[70] = "a    b";
  // With an explicit capacity of 70, the output is cut to 69 characters plus the NUL, and the
  // style block still comes first.
  TextToHtml(small, sizeof small);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  EXPECT_EQ(std::string(small).substr(0, kStyle.size()), kStyle);
}

// Tags, style contents and blank runs go in every case; entities are dropped, and line ends read
// as blanks, only when IsHtml finds a closing tag.
TEST(HtmlToPlain, TagsBreaksEntitiesAndBlanks) {
  struct Case {
    const char* html;
    const char* plain;
  } cases[] = {
      {"one</p>two</p>", "one\r\n\r\ntwo\r\n\r\n"},
      {"one<BR>two", "one\r\ntwo"},
      {"a&amp;b</i>", "ab"},   // HTML: entity dropped
      {"a&amp;b", "a&amp;b"},  // plain: kept
      {"a<style>p{x:1}</style>b</i>", "ab"},
      {"a<STYLE>p</Style>b", "ab"},
      {"a    b", "a b"},
      {"a\r\nb</i>", "a b"},  // HTML: line end is a blank
      {"a\r\nb", "a\r\nb"},   // plain: kept
      {"\r\nx</i>", "x"},     // no blank at the start
      {"a <i>  </i> b", "a b"},
      {"a&verylongname_no_semicolon_here;b</i>", "a&verylongname_no_semicolon_here;b"},
      {"broken <tag", "broken "},
  };
  for (const auto& c : cases) EXPECT_EQ(to_plain(c.html), c.plain) << c.html;
}

TEST(HtmlDocument, WrapperHeadAndOwnHtmlTag) {
  struct Case {
    const char* text;
    bool utf8;
    const char* document;
  } cases[] = {
      {"<b>x</b>", false, "<html><b>x</b></html>"},
      {"   <HTML><b>x</b></HTML>", false, "<html><b>x</b></HTML>"},
      {"<b>x</b>", true,
       "<html><head><meta http-equiv=\"content-type\" content=\"text/html; "
       "charset=utf-8\"></head><b>x</b></html>"},
  };
  for (const auto& c : cases) {
    std::vector<char> block(HtmlBufferSize(std::strlen(c.text)));
    size_t charset = 0;
    size_t n = BuildHtmlDocument(c.text, c.utf8, block.data(), block.size(), &charset);
    EXPECT_EQ(std::string(block.data()), c.document);
    EXPECT_EQ(n, std::strlen(c.document));
    if (c.utf8) {
      // charset receives the offset of "utf-8" within the block.
      EXPECT_EQ(std::string(block.data() + charset, 5), "utf-8");
    }
  }
}

// This text has no closing tag, so it is converted by TextToHtml first, which puts the style block
// before "<html>".
TEST(HtmlDocument, PlainTextIsConvertedWithTheStyleFirst) {
  const char* text = "a  b\r\n\r\nc";
  std::vector<char> block(HtmlBufferSize(std::strlen(text)));
  size_t charset = 0;
  BuildHtmlDocument(text, true, block.data(), block.size(), &charset);
  std::string doc = block.data();
  EXPECT_EQ(doc.substr(0, kStyle.size() + 6), kStyle + "<html>");
  EXPECT_NE(doc.find("a &nbsp;b<br>c</html>"), std::string::npos);
  EXPECT_EQ(doc.substr(charset, 5), "utf-8");
}
