// The block reader on archives built by the writer, and on hand-made header
// bytes where a field must hold a particular value.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "crypto/crc32.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "scripted_frontend.h"
#include "sys/error.h"

using qoxpack::ArchiveWriter;
using qoxpack::Entry;

namespace {

class ArchiveReader : public ::testing::Test {
 protected:
  RunContext run;
  void SetUp() override {
    char tmpl[] = "/tmp/qoxarc.XXXXXX";
    dir_ = mkdtemp(tmpl);
    run = RunState{};
    run.reset_error_state();
    run.set_front_end(&fe_);
  }
  void TearDown() override {
    run.set_front_end(nullptr);
    run = RunState{};
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string write(const std::vector<uint8_t>& bytes) {
    std::string p = dir_ + "/a.qox";
    qoxpack::write_file(p, bytes);
    return p;
  }
  std::string dir_;
  ScriptedFrontEnd fe_;
};

// A file block with exactly the given name field and flags, built by hand.
std::vector<uint8_t> file_block(uint16_t flags, const std::vector<uint8_t>& name, uint32_t unpacked_low,
                                const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> h = {0, 0, 0x74, uint8_t(flags), uint8_t(flags >> 8), 0, 0};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
  };
  put32(0);             // packed size
  put32(unpacked_low);  // unpacked size
  h.push_back(2);       // host OS
  put32(0);             // file CRC
  put32(0x21);          // DOS time: 1980-00-00 00:01:02
  h.push_back(29);      // unpack version
  h.push_back(0x30);    // stored
  h.push_back(uint8_t(name.size()));
  h.push_back(uint8_t(name.size() >> 8));
  put32(0x20);  // attributes
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), tail.begin(), tail.end());
  h[5] = uint8_t(h.size());
  h[6] = uint8_t(h.size() >> 8);
  uint16_t crc = qoxpack::header_crc(h.data(), h.size());
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  return h;
}

}  // namespace

TEST_F(ArchiveReader, HandMadeFieldsDecodeAsStated) {
  ArchiveWriter w;
  // Encoded Unicode name: high byte 0x04, flags 0x40 (mode 1), then 0x10 gives U+0410.
  w.append_raw(file_block(0x0200, {'A', 0, 0x04, 0x40, 0x10}, 5));
  // Unpacked size field 0xFFFFFFFF without large sizes: the size was not given.
  w.append_raw(file_block(0, {'u'}, 0xFFFFFFFFu));
  // Extended time masks: 0x8000 alone keeps the DOS time; 0xC000 adds one second;
  // 0xB000 takes three fraction bytes.
  w.append_raw(file_block(0x1000, {'t'}, 0, {0x00, 0x80}));
  w.append_raw(file_block(0x1000, {'t'}, 0, {0x00, 0xC0}));
  w.append_raw(file_block(0x1000, {'t'}, 0, {0x00, 0xB0, 0x01, 0x02, 0x03}));
  w.add_end();
  Archive arc(run, run.files);
  ASSERT_TRUE(arc.open_archive(write(w.bytes()).c_str(), nullptr));
  ASSERT_GT(arc.read_header(), 0);
  EXPECT_EQ(arc.file.wide_name[0], 0x0410);
  EXPECT_EQ(arc.file.wide_name[1], 0);
  arc.seek_next_block();
  ASSERT_GT(arc.read_header(), 0);
  EXPECT_EQ(arc.file.unpacked_size, 0x7FFFFFFF00000000LL);
  arc.seek_next_block();
  struct Expected {
    int second, fraction;
  } times[] = {{2, 0}, {3, 0}, {2, 0x030201}};
  for (const auto& t : times) {
    ASSERT_GT(arc.read_header(), 0);
    EXPECT_EQ(arc.file.modified.year, 1980);
    EXPECT_EQ(arc.file.modified.minute, 1);
    EXPECT_EQ(arc.file.modified.second, t.second);
    EXPECT_EQ(arc.file.modified.fraction, t.fraction);
    arc.seek_next_block();
  }
  EXPECT_EQ(run.exit_code(), 0);
}

// Encoded names with every mode, the units worked out by hand. The narrow name "abcdef"
// is the base that the copying mode reads from, at the unit's own position.
TEST_F(ArchiveReader, EncodedUnicodeNamesInEveryMode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> encoded;  // after the narrow name and its zero byte
    std::u16string wide;
  } cases[] = {
      // High byte 0x04; flags 00 00 00 00: bytes taken as they are.
      {"byte", {0x04, 0x00, 'x', 'y'}, u"xy"},
      // Flags 01: the byte with the high byte above it.
      {"byte and high byte", {0x04, 0x40, 0x10}, u"\u0410"},
      // Flags 10: two bytes, low one first.
      {"two bytes", {0x04, 0x80, 0x34, 0x12}, u"\u1234"},
      // Flags 00 11: 'Q', then a copy of 0 + 2 base bytes from position 1.
      {"copy", {0x04, 0x30, 'Q', 0x00}, u"Qbc"},
      // Flags 11: a run of 0x81 & 0x7F + 2 = 3 base bytes plus 5, under the high byte.
      {"run with correction", {0x04, 0xC0, 0x81, 0x05}, u"\u0466\u0467\u0468"},
      // The correction is added modulo 256: 'a' + 0xF0 = 0x51.
      {"correction wraps", {0x04, 0xC0, 0x80, 0xF0}, u"\u0451\u0452"},
      // Flags 01 10 11 00 in one byte: 0x0410, 0x1234, a run of 2 from position 2, 'z'.
      {"all modes", {0x04, 0x6C, 0x10, 0x34, 0x12, 0x80, 0x01, 'z'}, u"\u0410\u1234\u0464\u0465z"},
  };
  ArchiveWriter w;
  for (const Case& c : cases) {
    std::vector<uint8_t> field = {'a', 'b', 'c', 'd', 'e', 'f', 0};
    field.insert(field.end(), c.encoded.begin(), c.encoded.end());
    w.append_raw(file_block(0x0200, field, 0));
  }
  w.add_end();
  Archive arc(run, run.files);
  ASSERT_TRUE(arc.open_archive(write(w.bytes()).c_str(), nullptr));
  for (const Case& c : cases) {
    ASSERT_GT(arc.read_header(), 0) << c.what;
    EXPECT_STREQ(arc.file.name, "abcdef") << c.what;
    EXPECT_EQ(std::u16string(arc.file.wide_name), c.wide) << c.what;
    arc.seek_next_block();
  }
}

TEST_F(ArchiveReader, CommentBlockAfterTheMainHeaderIsSeenByTheLookAhead) {
  ArchiveWriter w;
  qoxpack::ServiceBlock cmt;
  cmt.name = "CMT";
  cmt.data = {'x'};
  w.add_service(cmt);
  w.add_file(Entry{});
  w.add_end();
  Archive arc(run, run.files);
  ASSERT_TRUE(arc.open_archive(write(w.bytes()).c_str(), nullptr));
  EXPECT_TRUE(arc.has_comment);
  EXPECT_FALSE(arc.main.flags & kMainOldComment);
  // The look-ahead leaves the reader at the first block.
  ASSERT_GT(arc.read_header(), 0);
  EXPECT_EQ(arc.current_type, BlockService);
}

TEST_F(ArchiveReader, BadMainHeaderCrcFailsOpenButIsTolerated) {
  qoxpack::MainOptions m;
  m.block.corrupt_crc = true;
  ArchiveWriter w(m);
  w.add_end();
  std::string p = write(w.bytes());
  Archive strict(run, run.files);
  EXPECT_FALSE(strict.open_archive(p.c_str(), nullptr));
  ASSERT_EQ(fe_.log.size(), 2u);
  EXPECT_EQ(fe_.log[0], "! The archive header is corrupt");
  EXPECT_EQ(fe_.log[1], "! The archive is either in unknown format or damaged");
  Archive tolerant(run, run.files);
  ASSERT_TRUE(tolerant.open_file(p.c_str(), nullptr));
  EXPECT_TRUE(tolerant.is_archive(true));
}

TEST_F(ArchiveReader, ServiceBlockWithBadCrcGetsItsNameMarked) {
  ArchiveWriter w;
  qoxpack::ServiceBlock s;
  s.name = "XYZ";
  s.block.corrupt_crc = true;
  w.add_service(s);
  w.add_end();
  Archive arc(run, run.files);
  ASSERT_TRUE(arc.open_archive(write(w.bytes()).c_str(), nullptr));
  ASSERT_GT(arc.read_header(), 0);
  EXPECT_STREQ(arc.service.name, "XYZ- ???");
  EXPECT_TRUE(arc.broken);
  EXPECT_EQ(run.exit_code(), 1);
}
