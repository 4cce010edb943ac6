#include "extract/service_blocks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "extract/extract.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "qoxpack/ntfs_blocks.h"
#include "scripted_frontend.h"
#include "sys/error.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> le(const std::u16string& s) {
  std::vector<uint8_t> v;
  for (char16_t c : s) {
    v.push_back(uint8_t(c));
    v.push_back(uint8_t(c >> 8));
  }
  return v;
}

StreamPath stream_path(const std::u16string& host, const std::u16string& name,
                       std::u16string* out = nullptr) {
  char16_t path[kStreamPathSize];
  std::vector<uint8_t> bytes = le(name);
  StreamPath r = make_stream_path(host.c_str(), bytes.data(), bytes.size(), path);
  if (out) *out = path;
  return r;
}

TEST(StreamPath, OneCharacterHostGetsADotPrefix) {
  std::u16string out;
  ASSERT_EQ(stream_path(u"a", u":s", &out), StreamPath::Ok);
  EXPECT_EQ(out, u".\\a:s");
  ASSERT_EQ(stream_path(u"ab", u":s", &out), StreamPath::Ok);
  EXPECT_EQ(out, u"ab:s");
  ASSERT_EQ(stream_path(u"sub\\f.txt", u":s:$DATA", &out), StreamPath::Ok);
  EXPECT_EQ(out, u"sub\\f.txt:s:$DATA");
}

// Each of these would make the path name another file (or the host's own
// data) instead of a stream of the host.
TEST(StreamPath, NamesThatLeaveTheHostAreRefused) {
  const std::u16string bad[] = {
      u"s",                         // no colon: "hosts", a sibling file
      u"",                          // the host itself
      u":",                         // likewise
      u"::$DATA",                   // the host's unnamed stream: its contents
      u":..\\..\\evil",             // a path
      u":a/b",                      // a path with the other separator
      u":s:x",                      // a second colon without a stream type
      u":s:$",                      // an empty type
      u":s:$DATA:x",                // a third part
      u":s:$DA\\TA",                // a separator in the type
      std::u16string(u":s\0x", 4),  // a NUL cuts the name short
  };
  for (const auto& name : bad) {
    std::u16string out = u"?";
    EXPECT_EQ(stream_path(u"host.txt", name, &out), StreamPath::Unsafe) << fs::path(name).string();
    EXPECT_TRUE(out.empty());
  }
}

TEST(StreamPath, LengthLimitCountsPrefixHostAndName) {
  // Path and name together must stay below 0x402 units.
  std::u16string name = u":" + std::u16string(9, u's');                                   // 10 units
  EXPECT_EQ(stream_path(std::u16string(1015, u'h'), name), StreamPath::Ok);               // 1025
  EXPECT_EQ(stream_path(std::u16string(1016, u'h'), name), StreamPath::TooLong);          // 1026
  EXPECT_EQ(stream_path(u"ab", u":" + std::u16string(1022, u's')), StreamPath::Ok);       // 2 + 1023
  EXPECT_EQ(stream_path(u"ab", u":" + std::u16string(1023, u's')), StreamPath::TooLong);  // 2 + 1024
  // ".\" counts: a one-character host takes three units.
  EXPECT_EQ(stream_path(u"a", u":" + std::u16string(1022, u's')), StreamPath::TooLong);  // 3 + 1023
  EXPECT_EQ(stream_path(u"a", u":" + std::u16string(1021, u's')), StreamPath::Ok);       // 3 + 1022
  // An odd byte count drops the last byte.
  std::vector<uint8_t> bytes = le(u":s");
  bytes.push_back('x');
  char16_t path[kStreamPathSize];
  ASSERT_EQ(make_stream_path(u"ab", bytes.data(), bytes.size(), path), StreamPath::Ok);
  EXPECT_EQ(std::u16string(path), u"ab:s");
}

TEST(SecurityDescriptor, OffsetsMustStayInside) {
  std::vector<uint8_t> sd = qoxpack::everyone_security_descriptor();
  EXPECT_TRUE(valid_self_relative_descriptor(sd.data(), sd.size()));
  EXPECT_FALSE(valid_self_relative_descriptor(sd.data(), sd.size() - 1));  // DACL cut short
  EXPECT_FALSE(valid_self_relative_descriptor(sd.data(), 19));
  auto broken = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = sd;
    b[at] = value;
    return valid_self_relative_descriptor(b.data(), b.size());
  };
  EXPECT_FALSE(broken(0, 2));      // revision
  EXPECT_FALSE(broken(3, 0x00));   // absolute form: holds pointers, not offsets
  EXPECT_FALSE(broken(4, 0xF0));   // owner beyond the end
  EXPECT_FALSE(broken(21, 16));    // owner SID with 16 sub-authorities
  EXPECT_FALSE(broken(46, 0xFF));  // ACL size beyond the end
  EXPECT_TRUE(broken(2, 0x00));    // no DACL present: its offset is not looked at
}

// Off the NT family the blocks are passed over: no stream file appears, and a
// block whose data would fail its CRC does not touch the exit code.
TEST(ServiceBlocks, PassedOverOffTheNtFamily) {
  RunContext run;
  std::string tmpl = (fs::temp_directory_path() / "qox_svc_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path root = tmpl;

  qoxpack::ArchiveWriter w;
  qoxpack::Entry host;
  host.name = "host.txt";
  host.data = {'h', 'o', 's', 't'};
  w.add_file(host);
  qoxpack::ServiceBlock bad_crc = qoxpack::acl_block(qoxpack::everyone_security_descriptor());
  bad_crc.packed = bad_crc.data;
  bad_crc.packed[0] ^= 1;
  bad_crc.packed_given = true;
  w.add_service(bad_crc);
  w.add_service(qoxpack::stream_block(u":s", {'s', 't', 'm'}));
  w.add_service(qoxpack::stream_block(u":..\\..\\evil", {'x'}));
  w.add_end();
  std::string arc = (root / "a.qox").string();
  ASSERT_TRUE(qoxpack::write_file(arc, w.bytes()));
  fs::create_directory(root / "out");

  ScriptedFrontEnd fe;
  ScopedFrontEnd scope(run, &fe);
  std::string old = fs::current_path().string();
  ASSERT_EQ(chdir((root / "out").c_str()), 0);
  run.reset_error_state();
  {
    ExtractCommand cmd;
    cmd.masks.add_string("*");
    cmd.archives.add_string(arc.c_str());
    cmd.restore_security = true;
    ExtractionContext ctx(run, run.files);
    extract_archives(ctx, cmd);
  }
  int code = run.exit_code();
  ASSERT_EQ(chdir(old.c_str()), 0);

  EXPECT_EQ(code, Success);
  std::set<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
  EXPECT_EQ(names, (std::set<std::string>{"a.qox", "out", "out/host.txt"}));
  for (const auto& line : fe.log) EXPECT_NE(line.rfind("! ", 0), 0u) << line;
  fs::remove_all(root);
}

}  // namespace
