// The end of a Linux module's ELF image, for both ELF classes: the archive
// and the translations are searched behind it.
#include "archive/image_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "archive/archive.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "scripted_frontend.h"
#include "sys/disk_file.h"
#include "sys/error.h"

namespace {

struct Segment {
  uint64_t offset, size;
};

void put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A file of `size` bytes that starts with an ELF header of the given class:
// the section header table at `shoff` (shnum entries of the class's size) and
// the program headers right behind the ELF header, one per segment.
std::vector<uint8_t> elf_image(bool is64, size_t size, uint64_t shoff, uint16_t shnum,
                               const std::vector<Segment>& segments) {
  std::vector<uint8_t> b(size);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', uint8_t(is64 ? 2 : 1), 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  int word = is64 ? 8 : 4;
  uint64_t phoff = is64 ? 64 : 52, phentsize = is64 ? 56 : 32;
  put(b, 16, 2, 2);                            // e_type: executable
  put(b, 18, is64 ? 62 : 3, 2);                // e_machine: x86-64 or i386
  put(b, is64 ? 32 : 28, phoff, word);         // e_phoff
  put(b, is64 ? 40 : 32, shoff, word);         // e_shoff
  put(b, is64 ? 54 : 42, phentsize, 2);        // e_phentsize
  put(b, is64 ? 56 : 44, segments.size(), 2);  // e_phnum
  put(b, is64 ? 58 : 46, is64 ? 64 : 40, 2);   // e_shentsize
  put(b, is64 ? 60 : 48, shnum, 2);            // e_shnum
  for (size_t i = 0; i < segments.size(); ++i) {
    size_t ph = phoff + i * phentsize;
    put(b, ph, 1, 4);  // PT_LOAD
    put(b, ph + (is64 ? 8 : 4), segments[i].offset, word);
    put(b, ph + (is64 ? 32 : 16), segments[i].size, word);
  }
  return b;
}

class ImageEnd : public ::testing::Test {
 protected:
  RunContext run;
  void SetUp() override {
    char tmpl[] = "/tmp/qoximg.XXXXXX";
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
    std::string p = dir_ + "/module";
    qoxpack::write_file(p, bytes);
    return p;
  }
  int64_t end_of(const std::vector<uint8_t>& bytes) {
    DiskFile f(run, run.files);
    EXPECT_TRUE(f.open_file(write(bytes).c_str(), nullptr));
    f.seek(5, os::SeekBegin);
    int64_t end = image_end(f);
    EXPECT_EQ(f.tell(), 5) << "the position is kept";
    return end;
  }
  std::string dir_;
  ScriptedFrontEnd fe_;
};

}  // namespace

TEST_F(ImageEnd, BothClassesEndAtTheFurthestTableOrSegment) {
  struct Case {
    const char* what;
    bool is64;
    uint64_t shoff;
    uint16_t shnum;
    std::vector<Segment> segments;
    int64_t end;
  } cases[] = {
      {"32: section table last", false, 3000, 10, {{0, 2000}, {2000, 500}}, 3000 + 10 * 40},
      {"32: a segment past the section table", false, 1000, 5, {{0, 900}, {1200, 2600}}, 3800},
      {"32: no program headers", false, 2000, 3, {}, 2000 + 3 * 40},
      {"64: section table last", true, 3000, 10, {{0, 2000}, {2000, 500}}, 3000 + 10 * 64},
      {"64: a segment past the section table", true, 1000, 5, {{0, 900}, {1200, 2600}}, 3800},
      {"64: offsets above 4 GiB are cut to the file", true, uint64_t(1) << 33, 1, {}, 8000},
      {"32: a segment past the file is cut to the file", false, 1000, 1, {{0, 9000}}, 8000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(end_of(elf_image(c.is64, 8000, c.shoff, c.shnum, c.segments)), c.end) << c.what;
}

TEST_F(ImageEnd, AnythingElseStartsAtTheBeginning) {
  std::vector<uint8_t> elf32 = elf_image(false, 4000, 3000, 1, {});
  std::vector<uint8_t> big_endian = elf32;
  big_endian[5] = 2;
  std::vector<uint8_t> no_class = elf32;
  no_class[4] = 0;
  std::vector<uint8_t> not_elf = elf32;
  not_elf[1] = 'e';
  std::vector<uint8_t> cut_header = elf_image(true, 4000, 3000, 1, {});
  cut_header.resize(60);  // shorter than a 64-bit header
  std::vector<uint8_t> pe = {'M', 'Z', 0x90, 0};
  pe.resize(4000);
  std::vector<uint8_t> empty;
  for (const auto* bytes : {&big_endian, &no_class, &not_elf, &cut_header, &pe, &empty})
    EXPECT_EQ(end_of(*bytes), 0);
  EXPECT_EQ(end_of(elf32), 3040) << "the unchanged image is read";
}

// The module is larger than the signature search window: an archive behind
// it is found only when the search starts at the end of its image.
TEST_F(ImageEnd, ArchiveBehindALargeImageOfEitherClassIsFound) {
  qoxpack::ArchiveWriter w;
  qoxpack::Entry e;
  e.name = "a.txt";
  e.data = {'a'};
  w.add_file(e);
  w.add_end();
  constexpr size_t kImage = 0x90000;  // more than the 512 KiB window
  for (bool is64 : {false, true}) {
    uint64_t section_table = kImage - 16 * (is64 ? 64 : 40);
    std::vector<uint8_t> module =
        elf_image(is64, kImage, section_table, 16, {{0, 0x1000}, {0x1000, 0x7F000}});
    std::vector<uint8_t> file = qoxpack::build_installer(module, "", w.bytes(), 0);
    Archive arc(run, run.files);
    ASSERT_TRUE(arc.open_archive(write(file).c_str(), nullptr)) << (is64 ? "ELF64" : "ELF32");
    EXPECT_EQ(arc.archive_start, int64_t(kImage)) << (is64 ? "ELF64" : "ELF32");
  }
}
