/*
 * Tests the name and path helpers: splitting a path into folder, name and extension, checking
 * wildcards, cutting archive names down to paths that stay inside the destination, repairing
 * output names, naming the next volume, and matching masks and names without regard to case. Small
 * helpers turn test strings into the forms the functions take. `expect_contained` checks the
 * containment properties of a result separately from its exact expected text. The tests share no
 * state, and each one works on its own buffers of `kNameSize`.
 */
#include "sys/names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/volume.h"
#include "sys/text.h"

namespace {

// Each byte becomes one `char16_t` with no UTF-8 decoding. ASCII input gives the true UTF-16 form,
// but each byte of a multibyte character becomes its own unit in 0x80–0xFF.
std::u16string widen(const std::string& s) {
  std::u16string w;
  for (unsigned char c : s) w += char16_t(c);
  return w;
}

// Builds a writable, NUL-terminated copy and gives it a `kNameSize` output buffer. The returned
// pointer is copied into a `std::string` before `out` goes out of scope.
std::string safe(const std::string& s) {
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back(0);
  char out[kNameSize];
  return safe_archive_path(buf.data(), out);
}

// The properties every result must have, whatever went in: nothing that
// reaches above the destination or outside it.
void expect_contained(const std::string& r, const std::string& input) {
  // `ASSERT` returns from the helper on failure, so the component walk below never runs on an
  // overlong result.
  ASSERT_LE(r.size(), kNameSize - 1) << input;
  // A leading separator would make the result absolute, and a colon in second place would give it
  // a drive prefix.
  EXPECT_FALSE(!r.empty() && is_separator(r[0])) << input << " -> " << r;
  EXPECT_FALSE(r.size() >= 2 && r[1] == ':') << input << " -> " << r;
  // Using `<=` visits the last component, including an empty one after a trailing separator.
  // `start = end + 1` then moves past `size()` and ends the loop. Example: "a\\.." splits into "a"
  // and "..", and ".." fails.
  size_t start = 0;
  while (start <= r.size()) {
    size_t end = r.find_first_of("\\/", start);
    if (end == std::string::npos) end = r.size();
    std::string part = r.substr(start, end - start);
    // Only the text before a colon is judged, so "..:stream" counts as "..". A component made only
    // of dots and blanks, holding at least one dot (for example "..." or ". ."), is flagged.
    std::string before_colon = part.substr(0, part.find(':'));
    bool dots_only = before_colon.find('.') != std::string::npos &&
                     before_colon.find_first_not_of(". ") == std::string::npos;
    EXPECT_FALSE(dots_only) << input << " -> " << r << " has component [" << part << "]";
    start = end + 1;
  }
}

}  // namespace

TEST(NextChar, StepsOverWholeUtf8Sequences) {
  // Offsets 1, 3, 6 and 10 are the running sums of the character lengths 1, 2, 3 and 4.
  const char* s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const char* p = next_char(s);
  EXPECT_EQ(p - s, 1);
  p = next_char(p);
  EXPECT_EQ(p - s, 3);
  p = next_char(p);
  EXPECT_EQ(p - s, 6);
  p = next_char(p);
  EXPECT_EQ(p - s, 10);
  EXPECT_EQ(*p, 'z');
  // A truncated sequence never swallows a separator or the terminator.
  EXPECT_EQ(next_char("\xE2\\x") - "\xE2\\x", 1);
  const char* lone = "\xC3";
  EXPECT_EQ(next_char(lone), lone + 1);
  // The lengths above are UTF-8 lengths; this checks that the lead-byte table reports UTF-8 mode.
  EXPECT_TRUE(lead_byte_table().utf8);
  // name_part must see the separator after a broken sequence.
  EXPECT_STREQ(name_part("\xE2\\file"), "file");
}

// Every path goes through `name_part`, `folder_part` and `strip_name`. The folder keeps its
// trailing separator; stripping drops it unless a root remains ("C:\\" stays as it is).
TEST(PathSplitting, TableOfCases) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
    const char* stripped;
  } cases[] = {
      {"a\\b\\c", "c", "a\\b\\", "a\\b"},
      {"dir\\file", "file", "dir\\", "dir"},
      {"C:\\file", "file", "C:\\", "C:\\"},
      {"\\file", "file", "\\", "\\"},
      {"C:file", "file", "C:", "C:"},
      {"file", "file", "", ""},
      {"C:", "", "C:", "C:"},
      {"\\\\server", "server", "\\\\", "\\"},
      {"a/b\\c", "c", "a/b\\", "a/b"},
      {"C:\\a\\b", "b", "C:\\a\\", "C:\\a"},
      {"dir\\", "", "dir\\", "dir"},
      {"\xC3\xA9:x", "\xC3\xA9:x", "", ""},  // a two-byte first character is no drive
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name_part(c.path), c.name) << c.path;
    char out[kNameSize];
    folder_part(c.path, out);
    EXPECT_STREQ(out, c.folder) << c.path;
    char buf[kNameSize];
    // `strip_name` edits in place, so each path is copied into a `kNameSize` buffer first.
    std::strcpy(buf, c.path);
    strip_name(buf);
    EXPECT_STREQ(buf, c.stripped) << c.path;
    std::u16string w = widen(c.path);
    // The é case is skipped for the wide form, because `widen` would split its two bytes into two
    // separate units.
    if (c.path[0] != '\xC3') {
      EXPECT_EQ(std::u16string(name_part(w.c_str())), widen(c.name)) << c.path;
    }
  }
}

TEST(PathSplitting, ExtensionsAndLastChar) {
  // `find_extension` looks only in the last component, so "dir.d\\name" gives `nullptr`.
  // `has_extension` ignores case and compares the whole extension, so "txt2" is rejected.
  EXPECT_STREQ(find_extension("archive.tar.gz"), ".gz");
  EXPECT_EQ(find_extension("dir.d\\name"), nullptr);
  EXPECT_STREQ(find_extension("dir.d\\name.txt"), ".txt");
  EXPECT_TRUE(has_extension("a\\b.TXT", "txt"));
  EXPECT_FALSE(has_extension("a\\b.txt2", "txt"));
  EXPECT_FALSE(has_extension("a.b\\c", "b\\c"));
  const char* empty = "";
  // `last_char` returns the start of the final character: offset 2 for the two-byte é, and the
  // string itself when it is empty.
  EXPECT_EQ(last_char(empty), empty);
  const char* s = "ab\xC3\xA9";
  EXPECT_EQ(last_char(s), s + 2);
}

TEST(Wildcards, NarrowAndWide) {
  EXPECT_TRUE(has_wildcards("a*.txt", nullptr));
  // An empty wide name counts as absent, so the narrow name decides here.
  EXPECT_TRUE(has_wildcards("a?", u""));
  EXPECT_FALSE(has_wildcards("abc", nullptr));
  // The wide name decides when it is there.
  EXPECT_FALSE(has_wildcards("a?b", u"a\u00e9b"));
  EXPECT_TRUE(has_wildcards("ab", u"a*b"));
}

// Each case is checked through the buffer form and the pointer form. Because the pointer form only
// points into the input, every expected output here is a suffix of its input.
TEST(SafeArchivePath, ExamplesOfTheRule) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\dir\\file", "dir\\file"},
      {"\\\\srv\\share\\a\\b", "a\\b"},
      {"..\\..\\x", "x"},
      {"a\\..\\..\\b", "b"},
      {"./x/../y", "y"},
      {"...\\x", "x"},
      {"..", ""},
      {"C:..\\x", "x"},
      {"D:", ""},
      {"\\\\srv", "srv"},
      {".profile", ".profile"},
      {"dir\\file", "dir\\file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe(c.in), c.out) << c.in;
    // Without an output buffer: a pointer into the name.
    const char* p = safe_archive_path(c.in);
    EXPECT_STREQ(p, c.out) << c.in;
    // The returned pointer may sit at the terminator, which is the empty result, hence `<=`.
    EXPECT_TRUE(p >= c.in && p <= c.in + std::strlen(c.in));
  }
}

// Names an archive may carry to reach outside the destination. Each result is
// checked for the expected text and for the containment properties.
TEST(SafeArchivePath, HostileNamesStayInside) {
  // Every hostile name is checked in three ways: narrow, wide with a buffer, and wide without one.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"..\\x", "x"},
      {"../x", "x"},
      {"..\\..\\..\\etc\\passwd", "etc\\passwd"},
      {"a/../../b", "b"},
      {"a\\../..\\b", "b"},
      {"a\\..", ""},  // trailing "..": the folder's parent
      {"a/b/..", ""},
      {"a\\..\\", ""},
      {"a\\b\\..\\..\\..\\c", "c"},
      {"\\..\\x", "x"},
      {"/../x", "x"},
      {"a\\..\\.\\..\\b", "b"},
      {"...", ""},
      {".", ""},
      {"", ""},
      {"\\", ""},
      {"/", ""},
      {"//", ""},
      {"\\etc\\passwd", "etc\\passwd"},
      {"/etc/passwd", "etc/passwd"},
      {"C:\\Windows\\x", "Windows\\x"},
      {"C:/Windows/x", "Windows/x"},
      {"c:x", "x"},
      {"C:", ""},
      {"C:\\..\\..\\x", "x"},
      {"..\\C:\\x", "x"},
      {"D:\\\\srv\\share\\x", "x"},
      {"\\\\srv\\share\\a", "a"},
      {"\\\\srv\\share", "srv\\share"},
      {"\\\\?\\C:\\x", "x"},
      {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
      {"//srv/share/a", "srv/share/a"},
      {"\\/\\/x", "x"},
      {"a\\...\\b", "b"},  // dots only: Windows may trim it to nothing
      {"a\\.. \\b", "b"},  // trailing blanks are trimmed by Windows too
      {"a\\. .\\b", "b"},
      {"a\\.. ", ""},
      {"a\\..:stream\\b", "b"},  // ".." before a stream name
      {"a\\.\\b", "b"},
      {"a/.../", ""},
      {". ..\\x", "x"},
      {"x\\C:\\y", "x\\C:\\y"},  // a colon inside is no root
      {"a\\.profile", "a\\.profile"},
      {"a..b\\c..", "a..b\\c.."},
      {"a\x01"
       "b\\c",
       "a\x01"
       "b\\c"},  // control characters are for the name checks
      {"..\\\x01", "\x01"},
      {"\x7f\\..\\x", "x"},
      {"\xC3\xA9\\..\\x", "x"},
  };
  for (const auto& c : cases) {
    std::string r = safe(c.in);
    EXPECT_EQ(r, c.out) << "[" << c.in << "]";
    // This checks containment independently of `c.out`, so an escaping result fails even if its
    // expected text were written wrong.
    expect_contained(r, c.in);
    // The wide form follows the same rule.
    std::u16string w = widen(c.in);
    char16_t wout[kNameSize];
    EXPECT_EQ(std::u16string(safe_archive_path(w.c_str(), wout)), widen(c.out)) << "[" << c.in << "]";
    EXPECT_EQ(std::u16string(safe_archive_path(w.c_str())), widen(c.out)) << "[" << c.in << "]";
  }
}

TEST(SafeArchivePath, OverlongNamesAreCutSafely) {
  // Cutting at 1023 bytes leaves «...\..» at the end: that must not survive.
  std::string cut_to_dots = std::string(1020, 'a') + "\\..x";
  // 1020 'a' plus "\\..x" is 1024 bytes, and the cut leaves "aaa…\\..". That trailing ".." cancels
  // the folder before it, so the result is empty.
  EXPECT_EQ(safe(cut_to_dots), "");
  std::u16string wide_cut = widen(cut_to_dots);
  char16_t wout[kNameSize];
  EXPECT_EQ(std::u16string(safe_archive_path(wide_cut.c_str(), wout)), u"");

  // 800 "a/../" pairs make 4001 bytes, far past `kNameSize`; each pair cancels, and only "z"
  // remains.
  std::string deep;
  for (int i = 0; i < 800; ++i) deep += "a/../";
  deep += "z";
  EXPECT_EQ(safe(deep), "z");

  // 600 two-byte characters are 1200 bytes. The largest whole-character length within 1023 bytes
  // is 1022, which is 511 characters.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
  std::string r = safe(accents);
  EXPECT_EQ(r.size(), 1022u);  // whole characters only
  expect_contained(r, "accents");

  // A surrogate pair is not split by the cut.
  std::u16string pairs;
  // U+1F600 takes two UTF-16 units. 1022 units are 511 whole pairs, whereas 1023 would end on half
  // a pair.
  for (int i = 0; i < 600; ++i) pairs += u"\U0001F600";
  safe_archive_path(pairs.c_str(), wout);
  EXPECT_EQ(wide_length(wout), 1022u);

  // In place, the buffer itself receives the result.
  char buf[kNameSize] = "C:\\..\\dir\\f";
  // Input and output may be the same buffer, and the function returns that buffer.
  EXPECT_EQ(safe_archive_path(buf, buf), buf);
  EXPECT_STREQ(buf, "dir\\f");
}

// Strict repair also replaces control characters and the characters <>|". Lenient repair replaces
// only '?', '*' and a colon outside the second position. The empty name is invalid and stays
// empty.
TEST(OutputNames, ValidityAndRepair) {
  struct Case {
    const char* name;
    bool valid;
    const char* strict;
    const char* lenient;
  } cases[] = {
      {"C:x", true, "C:x", "C:x"},
      {"a:b", true, "a:b", "a:b"},
      {"ab:c", false, "ab_c", "ab_c"},
      {"a:b*c", false, "a:b_c", "a:b_c"},
      {"", false, "", ""},
      {"a\x01"
       "b",
       false, "a_b",
       "a\x01"
       "b"},
      {"a<b>c|d\"e", false, "a_b_c_d_e", "a<b>c|d\"e"},
      {"what?", false, "what_", "what_"},
      {"plain name.txt", true, "plain name.txt", "plain name.txt"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_output_name(c.name), c.valid) << c.name;
    char buf[kNameSize];
    std::strcpy(buf, c.name);
    fix_output_name(buf, true);
    EXPECT_STREQ(buf, c.strict) << c.name;
    std::strcpy(buf, c.name);
    fix_output_name(buf, false);
    EXPECT_STREQ(buf, c.lenient) << c.name;
  }
}

// Names that would act on a terminal (ESC sequences, BEL, the C1 controls of
// UTF-8) are made plain; letters of any script, including the bytes that
// share a lead byte with the C1 range, stay.
TEST(OutputNames, ControlCharactersAreReplaced) {
  // A two-byte C1 control (0xC2 0x80 to 0xC2 0x9F) becomes a single '_', so "csi\xC2\x9B2J" loses
  // one byte. 0xC2 0xA0 shares the lead byte but is kept, and so is a lone trailing 0xC2.
  const struct {
    const char* name;
    const char* replaced;
  } cases[] = {
      {"\x1b[31mred.txt", "_[31mred.txt"},
      {"bell\x07\x7f.txt", "bell__.txt"},
      {"csi\xC2\x9B"
       "2J.txt",
       "csi_2J.txt"},
      {"a\xC2\x80\xC2\x9F"
       "b",
       "a__b"},
      {"\xC2\xA0nbsp \xC3\xA9t\xC3\xA9", "\xC2\xA0nbsp \xC3\xA9t\xC3\xA9"},
      {"cut\xC2", "cut\xC2"},
      {"dir\\sub\\x.txt", "dir\\sub\\x.txt"},
  };
  for (const auto& c : cases) {
    char buf[kNameSize];
    std::strcpy(buf, c.name);
    replace_control_chars(buf);
    EXPECT_STREQ(buf, c.replaced) << c.name;
  }
}

TEST(PathForms, SlashesDrivesRoots) {
  char path[] = "a/b/c";
  char out[8];
  // "a\\b\\c" needs 6 bytes with its terminator, so 8 fits and 5 gives an empty string. The source
  // is left unchanged.
  EXPECT_STREQ(slashes_to_backslashes(path, out, sizeof out), "a\\b\\c");
  EXPECT_STREQ(path, "a/b/c");
  char small[5];
  EXPECT_STREQ(slashes_to_backslashes(path, small, sizeof small), "");  // does not fit
  EXPECT_STREQ(slashes_to_backslashes(path), "a\\b\\c");

  EXPECT_TRUE(is_drive_path("c:\\x"));
  EXPECT_TRUE(is_drive_path("Z:"));
  // A drive path needs a letter before the colon, so "1:\\" is refused.
  EXPECT_FALSE(is_drive_path("1:\\"));
  EXPECT_FALSE(is_drive_path("\\\\s\\x"));

  struct Case {
    const char* path;
    const char* root;
  } cases[] = {
      {"c:\\dir\\x", "c:\\"},
      {"D:", "D:\\"},
      {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv", ""},
      {"dir\\x", ""},
  };
  for (const auto& c : cases) {
    // Prefilling "junk" shows that `path_root` writes the empty result rather than leaving the
    // buffer as it was. "D:" gains a backslash, and a server with no share gives no root.
    char root[kNameSize] = "junk";
    path_root(c.path, root);
    EXPECT_STREQ(root, c.root) << c.path;
  }
}

TEST(VersionSuffix, NarrowAndWide) {
  // The number after ';' is returned either way; the flag decides whether the suffix is cut off.
  // "a;b" returns 0 but is still cut at ';'.
  char name[kNameSize] = "file.txt;3";
  EXPECT_EQ(take_version_suffix(name, nullptr, false), 3u);
  EXPECT_STREQ(name, "file.txt;3");
  EXPECT_EQ(take_version_suffix(name, nullptr, true), 3u);
  EXPECT_STREQ(name, "file.txt");

  char other[kNameSize] = "a;b";
  EXPECT_EQ(take_version_suffix(other, nullptr, true), 0u);
  EXPECT_STREQ(other, "a");

  char plain[kNameSize] = "a;";
  // With a wide name given, the number (12) comes from it, and both names are cut at ';'.
  char16_t wide[kNameSize] = u"a;12";
  EXPECT_EQ(take_version_suffix(plain, wide, true), 12u);
  EXPECT_EQ(std::u16string(wide), u"a");
  EXPECT_STREQ(plain, "a");

  char none[kNameSize] = "x.y";
  EXPECT_EQ(take_version_suffix(none, nullptr, true), 0u);
  EXPECT_STREQ(none, "x.y");
}

TEST(VolumeNumber, LastDigitOfTheVolumeNumber) {
  struct Case {
    const char* name;
    size_t offset;
  } cases[] = {
      {"name.part07.qox", 10}, {"name.r05", 7}, {"a.vol1of2", 5}, {"vol1of2", 6},
      {"x.part1.qox", 6},      {"123", 2},      {"abc", 0},       {"dir.1\\vol2of3", 12},
  };
  // For "name.part07.qox", offset 10 is the '7'. "abc" has no digits and gives its own start.
  for (const auto& c : cases) EXPECT_EQ(size_t(volume_number_end(c.name) - c.name), c.offset) << c.name;
}

// Expected names worked out by hand from the numbering rules, not produced by the code.
TEST(NextVolumeName, BothStylesWithTheirCarries) {
  // Old style: a non-digit extension keeps its first letter (lowercased) plus "00", or 'q' when
  // there is none. "exe" and "SFX" become "q00", and non-digits after the first letter restart at
  // "00". Carries run 99→next letter and 999→'A'. New style bumps the part number and ends in
  // ".qox".
  struct Case {
    const char* name;
    bool old_style;
    const char* next;
  } cases[] = {
      // Old style: the extension becomes the counter.
      {"setup.exe", true, "setup.q00"},
      {"SETUP.SFX", true, "SETUP.q00"},
      {"setup", true, "setup.q00"},
      {"setup.", true, "setup.q00"},
      {"setup.txt", true, "setup.t00"},
      {"setup.q9x", true, "setup.q00"},
      {"setup.q00", true, "setup.q01"},
      {"setup.q09", true, "setup.q10"},
      {"setup.q99", true, "setup.r00"},
      {"setup.x99", true, "setup.y00"},
      {"setup.A99", true, "setup.B00"},
      {"setup.999", true, "setup.A00"},
      {"setup.q999", true, "setup.r000"},
      {"dir.v1\\setup", true, "dir.v1\\setup.q00"},
      // New style: the volume number grows, gaining a digit when it must.
      {"setup.part1.exe", false, "setup.part2.qox"},
      {"setup.part09.qox", false, "setup.part10.qox"},
      {"setup.part99.qox", false, "setup.part100.qox"},
      {"setup.part199.qox", false, "setup.part200.qox"},
      {"99.qox", false, "100.qox"},
      {"a.vol1of2.qox", false, "a.vol2of2.qox"},
      {"dir.7\\part9", false, "dir.7\\part10.qox"},
  };
  for (const Case& c : cases) {
    // Zero-filling leaves room for names that grow, such as "setup" → "setup.q00" or "part99" →
    // "part100".
    char name[kNameSize] = {};
    std::strcpy(name, c.name);
    next_volume_name(name, c.old_style);
    EXPECT_STREQ(name, c.next) << c.name << (c.old_style ? " (old style)" : " (new style)");
  }
}

// Matching ignores case, including é/É. "*." matches a name with no dot or a trailing dot, "name."
// matches "name", '?' takes one whole UTF-8 character, and "**" rejects the empty name.
TEST(WildcardMatch, TableOfCases) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "abc", true},
      {"*.*", "a.b", true},
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"**", "", false},
      {"*.", "abc", true},
      {"*.", "abc.", true},
      {"*.", "a.b", false},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "TXT", false},
      {"*.txt", "a.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"A?C", "abc", true},
      {"abc?", "abc", false},
      {"name.", "name", true},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"*b*", "abc", true},
      {"?", "\xC3\xA9", true},
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", true},
      {"*.t?t", "a.b.txt", true},
      {"r*.exe", "setup.exe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

// A mask with no folder matches the last component at any depth, while a folder mask covers that
// folder and everything below it, but not "docsx". "*" skips components starting with "__qox_" in
// any case, yet naming one explicitly still matches it.
TEST(MaskMatch, TableOfCases) {
  struct Case {
    const char* mask;
    const char* path;
    bool match;
  } cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "docs\\sub\\a.txt", true},
      {"*.txt", "a.doc", false},
      {"docs\\*.txt", "docs\\a.txt", true},
      {"docs\\*.txt", "docs\\sub\\a.txt", true},
      {"docs\\*.txt", "other\\a.txt", false},
      {"readme.txt", "readme.txt", true},
      {"readme.txt", "docs\\readme.txt", false},
      {"docs", "docs", true},
      {"docs", "docs\\a\\b.txt", true},
      {"docs", "docsx\\a", false},
      {"docs\\", "docs\\a.txt", true},
      {"DOCS\\A.TXT", "docs\\a.txt", true},
      {"*", "__qox_tmp", false},
      {"*", "dir\\__QOX_x", false},
      {"*", "__qo", true},
      {"__qox_x", "__qox_x", true},
      {"d*\\*.txt", "docs\\a.txt", true},
      {"d*\\*.txt", "x\\a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_match(c.mask, c.path), c.match) << c.mask << " vs " << c.path;
}

TEST(CompareNoCase, FoldsAsciiLatinGreekCyrillic) {
  EXPECT_EQ(compare_no_case("Readme.TXT", "readme.txt"), 0);
  EXPECT_LT(compare_no_case("a", "b"), 0);
  EXPECT_GT(compare_no_case("b", "A"), 0);
  EXPECT_LT(compare_no_case("ab", "abc"), 0);
  // With a count, only that many leading characters are compared, so "abc" against "ABC" is equal.
  EXPECT_EQ(compare_no_case("abcX", "ABCy", 3), 0);
  EXPECT_EQ(compare_no_case("ab", "AB", 10), 0);  // a count past the end stops at it
  EXPECT_EQ(compare_no_case("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);  // été / ÉTÉ
  EXPECT_EQ(compare_no_case("\xC5\x82\xC3\xB3"
                            "d\xC5\xBA",
                            "\xC5\x81\xC3\x93"
                            "D\xC5\xB9"),
            0);                                                                           // łódź / ŁÓDŹ
  EXPECT_EQ(compare_no_case("\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"), 0);  // αβγ / ΑΒΓ
  EXPECT_EQ(compare_no_case("\xD0\xB4\xD0\xBE\xD0\xBC", "\xD0\x94\xD0\x9E\xD0\x9C"), 0);  // дом / ДОМ
  // ё and Ё have different lead bytes (0xD1 and 0xD0), so folding crosses lead-byte blocks.
  EXPECT_EQ(compare_no_case("\xD1\x91", "\xD0\x81"), 0);                                  // ё / Ё
  EXPECT_NE(compare_no_case("\xC3\xA9", "e"), 0);
  EXPECT_NE(compare_no_case("\xC3\xA9", "\xC3\xA8"), 0);
  // Malformed bytes compare by themselves.
  EXPECT_EQ(compare_no_case("\xFF"
                            "a",
                            "\xFF"
                            "A"),
            0);
  EXPECT_NE(compare_no_case("\xFE", "\xFF"), 0);
}

TEST(PlainAscii, NarrowAndWide) {
  EXPECT_TRUE(is_plain_ascii("Setup files~1.txt"));
  // The tab is rejected while the blank and '~' pass, and the empty string counts as plain.
  EXPECT_FALSE(is_plain_ascii("tab\there"));
  EXPECT_FALSE(is_plain_ascii("\xC3\xA9"));
  EXPECT_TRUE(is_plain_ascii(u"abc"));
  EXPECT_FALSE(is_plain_ascii(u"\u00e9"));
  EXPECT_TRUE(is_plain_ascii(""));
}
