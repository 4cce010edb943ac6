// The installer's seal: the record's form, the check against damaged and cut
// files, and qoxpack filling the record of an ELF and of a PE module.
#include "archive/seal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "qoxpack/pe_resources.h"
#include "qoxpack/seal_writer.h"
#include "sys/bytes.h"

using namespace qoxpack;

namespace {

// SealSource over a byte vector held by reference, so the vector must outlive the source. read_at
// copies what lies between the position and the end and returns that count, so a read near the end
// comes back short and one at or past the end returns 0. The EXPECT_LE makes any read that starts
// beyond the file fail the test.
class MemorySource : public SealSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  int64_t length() override { return int64_t(bytes_.size()); }
  size_t read_at(uint64_t position, uint8_t* buffer, size_t size) override {
    EXPECT_LE(position, bytes_.size()) << "the check read from beyond the file";
    if (position >= bytes_.size()) return 0;
    size_t n = std::min<uint64_t>(size, bytes_.size() - position);
    std::memcpy(buffer, bytes_.data() + position, n);
    return n;
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// Byte i is seed + 7*i cut to eight bits, e.g. seed 1 gives 1, 8, 15; the different seeds keep the
// three entries' data apart.
Entry file(const std::string& name, size_t size, uint8_t seed) {
  Entry e;
  e.name = name;
  for (size_t i = 0; i < size; ++i) e.data.push_back(uint8_t(seed + i * 7));
  return e;
}

// Three stored entries; `boundaries` gets the archive's size after each.
std::vector<uint8_t> three_entries(std::vector<size_t>* boundaries = nullptr) {
  ArchiveWriter w;
  for (int i = 0; i < 3; ++i) {
    // Names are f0, f1 and f2, 3000 bytes each; the boundaries are taken before add_end, so the
    // last one stops short of the end block.
    w.add_file(file(std::string("f") + char('0' + i), 3000, uint8_t(i)));
    if (boundaries) boundaries->push_back(w.size());
  }
  w.add_end();
  return w.bytes();
}

// A stand-in module (not an executable: the check only reads bytes) and the
// archive behind it, sealed as qoxpack seals.
constexpr size_t kModuleSize = 1000;
struct Sealed {
  std::vector<uint8_t> file;
  Seal seal;
};
// Puts 1000 bytes of 0xCC before the archive and seals exactly the range [1000, 1000 + archive
// size) with the CRC-32 of the archive alone, so the module's bytes and anything appended later
// stay outside the seal.
Sealed sealed(const std::vector<uint8_t>& archive) {
  Sealed s;
  s.file.assign(kModuleSize, 0xCC);
  s.file.insert(s.file.end(), archive.begin(), archive.end());
  s.seal.offset = kModuleSize;
  s.seal.length = archive.size();
  s.seal.crc = crc32_of(archive.data(), archive.size());
  return s;
}

// The source lives only for this call and refers to `file`, which the caller keeps alive.
SealCheck check(const Seal& seal, const std::vector<uint8_t>& file) {
  MemorySource source(file);
  return check_seal(seal, source);
}

}  // namespace

TEST(SealRecord, RoundTripsAndTellsTheUnsealedForms) {
  uint8_t record[kSealRecordSize];
  // Offset and length need more than 32 bits, so a record that kept only 32 of them would fail the
  // comparisons below.
  Seal in{0x123456789AULL, 0xFEDCBA9876ULL, 0xDEADBEEF}, out;
  encode_seal(in, record);
  ASSERT_TRUE(decode_seal(record, out));
  EXPECT_EQ(out.offset, in.offset);
  EXPECT_EQ(out.length, in.length);
  EXPECT_EQ(out.crc, in.crc);

  uint8_t zero[kSealRecordSize] = {};
  EXPECT_FALSE(decode_seal(zero, out)) << "the module as built carries no seal";
  uint8_t later[kSealRecordSize];
  std::memcpy(later, record, sizeof later);
  // The test treats byte 7 of the record as its version.
  later[7] = kSealVersion + 1;
  EXPECT_FALSE(decode_seal(later, out)) << "a version this module does not know is no seal to check";
  uint8_t other[kSealRecordSize];
  std::memcpy(other, record, sizeof other);
  // One flipped bit in the first byte must also make the record no seal, so more than the version
  // is checked.
  other[0] ^= 0x20;
  EXPECT_FALSE(decode_seal(other, out));
}

TEST(SealCheck, FindsOneFlippedByteAnywhereInTheArchive) {
  const std::vector<uint8_t> archive = three_entries();
  // The offsets assume a 7-byte signature and a 13-byte main header, which puts the first file
  // header at 20. Its size is the little-endian 16-bit value 5 bytes in, and the packed data
  // follows the header.
  const size_t first_header = 7 + 13;
  const size_t first_data = first_header + load_le16(&archive[first_header + 5]);
  struct Case {
    const char* where;
    size_t at;  // in the archive
  } cases[] = {
      {"signature", 0},
      {"main header", 7 + 4},
      {"file header (its name)", first_header + 32},
      {"packed data", first_data + 1500},
      {"last entry's last byte", archive.size() - 8},
      {"end block", archive.size() - 3},
  };
  Sealed s = sealed(archive);
  ASSERT_EQ(check(s.seal, s.file), SealCheck::Intact);
  for (const Case& c : cases) {
    // The lowest and the highest bit of each chosen byte are flipped, each in a separate copy, and
    // each must give Damaged.
    for (uint8_t flip : {0x01, 0x80}) {
      std::vector<uint8_t> damaged = s.file;
      damaged[kModuleSize + c.at] ^= flip;
      EXPECT_EQ(check(s.seal, damaged), SealCheck::Damaged) << c.where << ", bits " << int(flip);
    }
  }
  // The module's own bytes and what follows the archive are not sealed.
  std::vector<uint8_t> outside = s.file;
  // Byte 10 lies in the module, before the sealed range that starts at 1000.
  outside[10] ^= 1;
  outside.insert(outside.end(), 5000, 0x5A);  // a signature appended later
  // Intact here shows that only [offset, offset + length) is read.
  EXPECT_EQ(check(s.seal, outside), SealCheck::Intact);
}

TEST(SealCheck, RefusesCutFilesAndRecordsThatPointPastTheFile) {
  std::vector<size_t> boundaries;
  const std::vector<uint8_t> archive = three_entries(&boundaries);
  const Sealed s = sealed(archive);
  // kMax drives the overflow cases. kModuleSize + (kMax - kModuleSize + 1) and kMax + 1 both wrap
  // to 0 in 64 bits, so an end check done with a plain sum would find an end inside the file.
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    uint64_t file_size;  // the file cut to this size
    Seal seal;
  } cases[] = {
      {"cut at 60 %", kModuleSize + archive.size() * 6 / 10, s.seal},
      {"cut at the boundary after the first entry", kModuleSize + boundaries[0], s.seal},
      {"cut after the last entry, before the end block", kModuleSize + boundaries[2], s.seal},
      {"one byte short", s.file.size() - 1, s.seal},
      {"only the module", kModuleSize, s.seal},
      {"offset past the end", s.file.size(), {s.file.size() + 1, 0, 0}},
      {"length past the end", s.file.size(), {kModuleSize, kMax / 2, s.seal.crc}},
      {"offset + length wraps", s.file.size(), {kModuleSize, kMax - kModuleSize + 1, s.seal.crc}},
      {"offset at the top", s.file.size(), {kMax, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> cut(s.file.begin(), s.file.begin() + long(c.file_size));
    // Every case must give Incomplete, not Damaged, so a short file is told apart from changed
    // bytes. MemorySource fails the test if the check reads past the cut.
    EXPECT_EQ(check(c.seal, cut), SealCheck::Incomplete) << c.what;
  }
}

TEST(SealCheck, AReadThatStopsShortIsNoProof) {
  struct ShortReads : SealSource {
    // Claims 4 MiB while each read zero-fills the buffer but reports only half of it.
    int64_t length() override { return 1 << 22; }
    size_t read_at(uint64_t, uint8_t* buffer, size_t size) override {
      std::memset(buffer, 0, size);
      return size / 2;  // a read error half-way
    }
  } source;
  // The 2 MiB range lies well inside the claimed length, so only the short counts can make the
  // result Incomplete. The check must go by the count returned, not by what landed in the buffer.
  EXPECT_EQ(check_seal(Seal{0, 1 << 21, 0}, source), SealCheck::Incomplete);
}

// The test program links the module's core, so it carries the ELF section
// that the Linux module has: a real module image for qoxpack to seal.
TEST(SealWriter, FillsTheElfSectionOfAModule) {
  std::vector<uint8_t> module;
  // /proc/self/exe is the running test binary, read whole into memory.
  ASSERT_TRUE(read_file("/proc/self/exe", module));
  size_t at = 0;
  // find_seal_record reports the record's kind and sets `at` to its byte offset in the image.
  ASSERT_EQ(find_seal_record(module, at), SealPlace::Elf);
  EXPECT_EQ(std::vector<uint8_t>(module.begin() + long(at), module.begin() + long(at + kSealRecordSize)),
            std::vector<uint8_t>(kSealRecordSize, 0))
      << "the reserved record is zero";

  const std::vector<uint8_t> archive = three_entries();
  // The last argument places the archive 100 bytes past the module's end, and the decoded seal
  // must carry that offset, not module.size().
  std::vector<uint8_t> installer = build_installer(module, "", archive, module.size() + 100);
  Seal seal;
  ASSERT_TRUE(decode_seal(&installer[at], seal));
  EXPECT_EQ(seal.offset, module.size() + 100);
  EXPECT_EQ(seal.length, archive.size());
  MemorySource source(installer);
  // Intact means the archive really sits at the recorded offset with the recorded length and CRC.
  EXPECT_EQ(check_seal(seal, source), SealCheck::Intact);
  // Nothing but the record changed: the module still runs as it was built.
  std::memset(&installer[at], 0, kSealRecordSize);
  EXPECT_TRUE(std::equal(module.begin(), module.end(), installer.begin()));

  EXPECT_EQ(build_installer(module, "", {}), module) << "an empty archive leaves the module alone";
}

namespace {

// A PE32+ image of headers and one resource section (RVA 0x1000, file 0x200)
// holding `resources`, as qoxpack's resource writer lays it out.
std::vector<uint8_t> small_pe(const std::vector<Resource>& resources) {
  // 0x400 bytes: the headers take the first 0x200 and the resource section's raw data the second
  // 0x200.
  std::vector<uint8_t> f(0x400, 0);
  // In the PE layout, e_lfanew at 0x3C points to the signature at 0x40. The 20-byte file header
  // follows at 0x44 and the optional header at 0x58. The data directories start 112 bytes into the
  // optional header, and the section table follows the 240-byte optional header.
  constexpr size_t kFileHeader = 0x44, kOptional = 0x58, kDirectories = kOptional + 112,
                   kSections = kOptional + 240;
  f[0] = 'M', f[1] = 'Z';
  store_le32(&f[0x3C], 0x40);
  store_le32(&f[0x40], 0x00004550);
  store_le16(&f[kFileHeader], 0x8664);
  // One section, and an optional-header size of 240 that matches kSections.
  store_le16(&f[kFileHeader + 2], 1);
  store_le16(&f[kFileHeader + 16], 240);
  store_le16(&f[kOptional], 0x20B);
  // Section alignment 0x1000 and file alignment 0x200, then an image size of 0x2000 (a header page
  // plus the one section page) and a header size of 0x200.
  store_le32(&f[kOptional + 32], 0x1000);
  store_le32(&f[kOptional + 36], 0x200);
  store_le32(&f[kOptional + 56], 0x2000);
  store_le32(&f[kOptional + 60], 0x200);
  store_le32(&f[kOptional + 108], 16);
  // Directories are 8 bytes each, so +16 is the third one, the resource table: RVA 0x1000, size
  // 16.
  store_le32(&f[kDirectories + 16], 0x1000);
  store_le32(&f[kDirectories + 20], 16);
  std::memcpy(&f[kSections], ".rsrc", 5);
  // The .rsrc section header: virtual size 16 at RVA 0x1000, with 0x200 raw bytes at file offset
  // 0x200.
  store_le32(&f[kSections + 8], 16);
  store_le32(&f[kSections + 12], 0x1000);
  store_le32(&f[kSections + 16], 0x200);
  store_le32(&f[kSections + 20], 0x200);
  std::string error;
  // EXPECT rather than ASSERT, since a fatal assertion works only in a function that returns void.
  EXPECT_TRUE(write_resources(f, resources, error)) << error;
  return f;
}

// A resource of type kResourceData with a numeric id and `size` zero bytes. As the tests below
// show, the seal is filled into id 200 only when it holds exactly kSealRecordSize bytes.
Resource data_resource(uint32_t id, size_t size) {
  Resource r;
  r.type.id = kResourceData;
  r.name.id = id;
  r.language = 0x409;
  r.data.assign(size, 0);
  return r;
}

}  // namespace

TEST(SealWriter, FillsThePeResourceAndTheChecksumOfTheWholeFile) {
  // Id 199 has the record's size but is filled with 0xAB, so it differs from the zero-filled id
  // 200 and must come back unchanged.
  Resource other = data_resource(199, kSealRecordSize);
  other.data.assign(kSealRecordSize, 0xAB);
  const std::vector<uint8_t> module = small_pe({other, data_resource(200, kSealRecordSize)});
  const std::vector<uint8_t> archive = three_entries();
  // No offset is given, so the archive goes directly after the module, at module.size(), as the
  // checks below confirm.
  std::vector<uint8_t> installer = build_installer(module, "", archive);

  std::vector<Resource> read;
  std::string error;
  ASSERT_TRUE(read_resources(installer, read, error)) << error;
  // read[0] is id 199 and read[1] is id 200.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].data, other.data) << "only the seal's resource is filled";
  Seal seal;
  ASSERT_TRUE(decode_seal(read[1].data.data(), seal));
  EXPECT_EQ(seal.offset, module.size());
  EXPECT_EQ(seal.length, archive.size());
  EXPECT_EQ(seal.crc, crc32_of(archive.data(), archive.size()));
  // The PE checksum field sits 64 bytes into the optional header at 0x58. It must match
  // pe_checksum over the finished installer, archive included.
  const size_t checksum = 0x58 + 64;
  EXPECT_EQ(load_le32(&installer[checksum]), pe_checksum(installer, checksum));
  EXPECT_EQ(installer.size(), module.size() + archive.size());
}

TEST(SealWriter, LeavesAModuleWithoutARecordAsItWas) {
  const std::vector<uint8_t> archive = three_entries();
  struct Case {
    const char* what;
    std::vector<uint8_t> module;
  } cases[] = {
      {"PE without the resource", small_pe({data_resource(201, kSealRecordSize)})},
      {"PE whose resource has another size", small_pe({data_resource(200, kSealRecordSize + 8)})},
      {"no executable at all", std::vector<uint8_t>(3000, 0x7F)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = c.module;
    plain.insert(plain.end(), archive.begin(), archive.end());
    // The output must equal the module followed by the archive, byte for byte: no record is found,
    // so nothing inside the module changes and no error stops the build.
    EXPECT_EQ(build_installer(c.module, "", archive), plain) << c.what;
  }
}
