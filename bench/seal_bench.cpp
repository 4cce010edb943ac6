// What the installer's seal costs: CRC-32 throughput in memory (beside zlib's
// and libdeflate's crc32 when they are linked), and on an installer of --size
// MB (1024 by default) the seal check alone, then the module's own runs: a
// listing with and without the seal (the difference is what every run pays
// first) and a plain extraction of the same installer.
//
//   seal_bench [--size MB] [--module PATH] [--dir FOLDER]
//
// The installer holds stored entries of incompressible bytes: the extraction
// is then as fast as it gets, so the check's share of a run is at its largest.
// The installer is written and sealed here (the Linux module and the seal
// record of qoxpack's writer), in FOLDER (default /tmp), and removed after.
// Speeds are per second of processor time; times are wall seconds with the
// processor seconds beside them (on a machine shared with other work the
// processor figures are the stable ones). "cold" is after the file's pages
// were dropped from the cache (posix_fadvise), so it shows the disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/seal.h"
#include "crypto/crc32.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "qoxpack/seal_writer.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
#define HAVE_ZLIB 1
#endif
#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define HAVE_LIBDEFLATE 1
#endif

namespace {

double wall() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double process_cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Best of 5 in MB per second of processor time (one thread: the process's).
template <typename Fn>
double best_mb_per_s(size_t bytes, Fn fn) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    double start = process_cpu();
    fn();
    double mb_s = double(bytes) / 1e6 / (process_cpu() - start);
    if (mb_s > best) best = mb_s;
  }
  return best;
}

class FdSource : public SealSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  int64_t length() override { return lseek(fd_, 0, SEEK_END); }
  size_t read_at(uint64_t position, uint8_t* buffer, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd_, buffer + done, size - done, off_t(position + done));
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

 private:
  int fd_;
};

struct Timing {
  double wall = 0, cpu = 0;
  int code = -1;
};

// A run of the module as a child, its wall and processor time.
Timing run_module(const std::string& installer, const std::vector<std::string>& args) {
  Timing t;
  std::fflush(stdout);
  double start = wall();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(installer.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  t.wall = wall() - start;
  t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  t.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

void drop_from_cache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// module + stored entries of 64 MiB until `size` bytes, sealed; written entry
// by entry so that the whole never sits in memory. False when the module has
// no seal record.
bool write_installer(const std::string& path, const std::vector<uint8_t>& module, uint64_t size) {
  size_t record = 0;
  if (qoxpack::find_seal_record(module, record) == qoxpack::SealPlace::None) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(module.data(), 1, module.size(), f);
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t archive = 0;
  auto flush = [&](qoxpack::ArchiveWriter& w) {
    std::vector<uint8_t>& b = w.mutable_bytes();
    crc = crc32_update(crc, b.data(), b.size());
    archive += b.size();
    std::fwrite(b.data(), 1, b.size(), f);
    b.clear();
  };
  qoxpack::ArchiveWriter w;
  flush(w);
  constexpr size_t kEntry = size_t(64) << 20;
  qoxpack::Entry e;
  e.data.resize(kEntry);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; module.size() + archive + kEntry <= size; ++i) {
    for (size_t k = 0; k + 8 <= kEntry; k += 8) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      std::memcpy(&e.data[k], &seed, 8);
    }
    e.name = "data\\part" + std::to_string(i) + ".bin";
    w.add_file(e);
    flush(w);
  }
  w.add_end();
  flush(w);
  Seal seal;
  seal.offset = module.size();
  seal.length = archive;
  seal.crc = ~crc;
  uint8_t bytes[kSealRecordSize];
  encode_seal(seal, bytes);
  std::fseek(f, long(record), SEEK_SET);
  std::fwrite(bytes, 1, sizeof bytes, f);
  bool ok = std::fclose(f) == 0;
  chmod(path.c_str(), 0755);
  return ok;
}

// Puts the record back to zero (no seal) or to what it held.
void set_record(const std::string& path, size_t at, const uint8_t* bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0 || pwrite(fd, bytes, kSealRecordSize, off_t(at)) != ssize_t(kSealRecordSize))
    std::perror(path.c_str());
  if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t size_mb = 1024;
  std::string module_path = QOX_MODULE_PATH, dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
      size_mb = std::strtoull(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc)
      module_path = argv[++i];
    else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: seal_bench [--size MB] [--module PATH] [--dir FOLDER]\n");
      return 2;
    }
  }

  // CRC-32 in memory, 64 MiB, best of 5.
  std::vector<uint8_t> buffer(size_t(64) << 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 2654435761u >> 13);
  // Ours on the path the module takes here, then on the tables alone.
  volatile uint32_t sink = 0;
  const uint32_t expected = crc32_of(buffer.data(), buffer.size());
  auto ours = [&] {
    return best_mb_per_s(buffer.size(), [&] { sink = sink + crc32_of(buffer.data(), buffer.size()); });
  };
  std::printf("CRC-32 in memory (processor time): ours %.0f MB/s (%s)", ours(),
              crc32_hardware_available() ? "clmul" : "tables");
  if (crc32_hardware_available()) {
    crc32_use_hardware(false);
    std::printf(", ours on tables %.0f MB/s", ours());
    crc32_use_hardware(true);
  }
#ifdef HAVE_ZLIB
  double peer = best_mb_per_s(buffer.size(),
                              [&] { sink = sink + uint32_t(crc32(0, buffer.data(), uInt(buffer.size()))); });
  std::printf(", zlib %.0f MB/s%s", peer,
              uint32_t(crc32(0, buffer.data(), uInt(buffer.size()))) == expected ? "" : " (DIFFERS)");
#endif
#ifdef HAVE_LIBDEFLATE
  double deflate_peer =
      best_mb_per_s(buffer.size(), [&] { sink = sink + libdeflate_crc32(0, buffer.data(), buffer.size()); });
  std::printf(", libdeflate %.0f MB/s%s", deflate_peer,
              libdeflate_crc32(0, buffer.data(), buffer.size()) == expected ? "" : " (DIFFERS)");
#endif
  std::printf("\n");
  buffer = {};

  std::vector<uint8_t> module;
  if (!qoxpack::read_file(module_path, module)) {
    std::fprintf(stderr, "cannot read the module %s\n", module_path.c_str());
    return 1;
  }
  std::string installer = dir + "/seal_bench_setup." + std::to_string(getpid());
  std::string target = dir + "/seal_bench_target." + std::to_string(getpid());
  if (!write_installer(installer, module, size_mb << 20)) {
    std::fprintf(stderr, "cannot write %s (or the module has no seal record)\n", installer.c_str());
    return 1;
  }
  int fd = open(installer.c_str(), O_RDONLY);
  FdSource source(fd);
  double mb = double(source.length()) / 1e6;
  std::printf("installer: %.0f MB, stored entries of 64 MiB\n", mb);

  uint8_t record[kSealRecordSize];
  size_t record_at = 0;
  qoxpack::find_seal_record(module, record_at);
  source.read_at(record_at, record, sizeof record);
  Seal seal;
  decode_seal(record, seal);
  for (const char* cache : {"cold", "warm"}) {
    if (std::strcmp(cache, "cold") == 0) drop_from_cache(installer);
    double start = wall(), cpu = process_cpu();
    SealCheck result = check_seal(seal, source);
    double w = wall() - start, c = process_cpu() - cpu;
    std::printf("seal check alone, %s: %.2f s (%.2f s processor, %.0f MB/s)%s\n", cache, w, c, mb / w,
                result == SealCheck::Intact ? "" : "  (NOT INTACT)");
  }
  close(fd);

  // The module: a listing reads only the headers, so with and without the
  // seal it shows what the check adds to every run.
  const uint8_t zero[kSealRecordSize] = {};
  Timing sealed_list = run_module(installer, {"/l"});
  set_record(installer, record_at, zero);
  Timing plain_list = run_module(installer, {"/l"});
  set_record(installer, record_at, record);
  std::printf("module /l, warm: sealed %.2f s (%.2f s processor), unsealed %.2f s (%.2f s processor)\n",
              sealed_list.wall, sealed_list.cpu, plain_list.wall, plain_list.cpu);
  Timing install = run_module(installer, {"/q", "/d=" + target});
  std::printf("module /q extraction, sealed, warm: %.2f s (%.2f s processor), exit code %d\n", install.wall,
              install.cpu, install.code);
  std::string remove = "rm -rf '" + target + "'";
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", target.c_str());
  unlink(installer.c_str());
  return sealed_list.code == 0 && plain_list.code == 0 && install.code == 0 ? 0 : 1;
}
