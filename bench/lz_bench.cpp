// Decompression speed of the LZ decoder against zlib and libdeflate, and the
// ratio of qoxpack's LZ encoder against gzip -9 and xz -6, on two corpora made
// on this machine: a tar of the system headers and a tar of shared libraries.
//
// Every decoder decodes from memory into memory and is timed alone: ours is
// constructed and its window allocated before the clock starts (zlib's and
// libdeflate's state allocation is as small as it is cheap), and its output
// is copied into a buffer, which no file extraction avoids either.
//
//   lz_bench [--quick] [--runs N] [--ours-only]
// --quick keeps the corpora and our compressed streams in the temporary
// directory between runs and skips the gzip/xz ratios, for repeated
// measurements while tuning; the best of N runs (default 5) is reported.
// --ours-only leaves the peers out, for profiling our decoder alone.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "qoxpack/lz_encoder.h"

namespace {

constexpr size_t kCorpusCap = 48u << 20;

class BufferIo : public DecoderIo {
 public:
  BufferIo(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) : packed_(packed), out_(out) {}
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = std::min(size_t(count), packed_.size() - pos_);
    std::memcpy(buf, packed_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    std::memcpy(out_.data() + written_, data, std::min(length, out_.size() - written_));
    written_ += length;
  }

 private:
  const std::vector<uint8_t>& packed_;
  std::vector<uint8_t>& out_;
  size_t pos_ = 0;
  size_t written_ = 0;
};

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decoding is timed in this thread's processor time: on a shared machine the
// wall time mostly measures the other processes.
double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::vector<uint8_t> readCapped(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  data.resize(kCorpusCap);
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  return data;
}

size_t commandOutputSize(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  char buf[65536];
  size_t total = 0, n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) total += n;
  pclose(p);
  return total;
}

struct Options {
  bool quick = false;
  bool oursOnly = false;
  int runs = 5;
};
Options gOptions;

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool fileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

template <typename F>
double bestOf(F run) {
  double best = 1e9;
  for (int i = 0; i < gOptions.runs; ++i) {
    double t = cpuSeconds();
    run();
    best = std::min(best, cpuSeconds() - t);
  }
  return best;
}

void benchCorpus(const char* name, const std::string& path) {
  std::vector<uint8_t> data = readCapped(path);
  if (data.empty()) {
    std::printf("%s: corpus not available\n", name);
    return;
  }
  double mb = double(data.size()) / 1e6;

  std::string packedPath = path + ".qox";
  std::vector<uint8_t> ours;
  double oursCompress = 0;
  if (gOptions.quick) ours = readCapped(packedPath);
  if (ours.empty()) {
    double t = seconds();
    ours = lzCompress(data.data(), data.size());
    oursCompress = seconds() - t;
    if (gOptions.quick) writeFile(packedPath, ours);
  }

  std::vector<uint8_t> out(data.size());
  bool oursOk = true, zlibOk = true, deflOk = true;
  double oursTime = 1e9;
  for (int i = 0; i < gOptions.runs; ++i) {
    std::fill(out.begin(), out.end(), 0);
    BufferIo io(ours, out);
    Decoder d(io);
    d.initialise();
    d.setWantedSize(int64_t(data.size()));
    double t = cpuSeconds();
    d.decode(29, false);
    oursTime = std::min(oursTime, cpuSeconds() - t);
    oursOk = oursOk && out == data;
  }
  std::vector<uint8_t> zlibPacked, deflPacked;
  double zlibTime = 0, deflTime = 0;
  if (!gOptions.oursOnly) {
    uLongf zlibSize = compressBound(uLong(data.size()));
    zlibPacked.resize(zlibSize);
    compress2(zlibPacked.data(), &zlibSize, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION);
    zlibPacked.resize(zlibSize);

    libdeflate_compressor* dc = libdeflate_alloc_compressor(6);
    deflPacked.resize(libdeflate_deflate_compress_bound(dc, data.size()));
    deflPacked.resize(
        libdeflate_deflate_compress(dc, data.data(), data.size(), deflPacked.data(), deflPacked.size()));
    libdeflate_free_compressor(dc);

    zlibTime = bestOf([&] {
      uLongf n = uLongf(out.size());
      zlibOk = zlibOk && uncompress(out.data(), &n, zlibPacked.data(), uLong(zlibPacked.size())) == Z_OK;
    });
    libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
    deflTime = bestOf([&] {
      deflOk = deflOk && libdeflate_deflate_decompress(dd, deflPacked.data(), deflPacked.size(), out.data(),
                                                       out.size(), nullptr) == LIBDEFLATE_SUCCESS;
    });
    libdeflate_free_decompressor(dd);
  }
  // The capped prefix is what every coder sees.
  size_t gzipSize = 0, xzSize = 0;
  std::string capped = path + ".capped";
  if (!gOptions.quick && writeFile(capped, data)) {
    gzipSize = commandOutputSize("gzip -9 -c '" + capped + "'");
    xzSize = commandOutputSize("xz -6 -c '" + capped + "'");
    std::remove(capped.c_str());
  }

  auto pct = [&](size_t n) { return 100.0 * double(n) / double(data.size()); };
  std::printf("\n%s: %.1f MB (ours compressed in %.1f s; best of %d)\n", name, mb, oursCompress,
              gOptions.runs);
  std::printf("  %-22s %10s %12s\n", "decoder", "MB/s out", "size %");
  std::printf("  %-22s %10.0f %11.2f%%%s\n", "qox LZ", mb / oursTime, pct(ours.size()),
              oursOk ? "" : "  MISMATCH");
  if (zlibTime > 0)
    std::printf("  %-22s %10.0f %11.2f%%%s\n", "zlib inflate (lvl 6)", mb / zlibTime, pct(zlibPacked.size()),
                zlibOk ? "" : "  FAILED");
  if (deflTime > 0)
    std::printf("  %-22s %10.0f %11.2f%%%s\n", "libdeflate (lvl 6)", mb / deflTime, pct(deflPacked.size()),
                deflOk ? "" : "  FAILED");
  if (gzipSize) std::printf("  %-22s %10s %11.2f%%\n", "gzip -9", "-", pct(gzipSize));
  if (xzSize) std::printf("  %-22s %10s %11.2f%%\n", "xz -6", "-", pct(xzSize));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      gOptions.quick = true;
    } else if (std::strcmp(argv[i], "--ours-only") == 0) {
      gOptions.oursOnly = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      gOptions.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: lz_bench [--quick] [--runs N] [--ours-only]\n");
      return 2;
    }
  }
  const std::string headers = "/tmp/qox_lz_bench_include.tar";
  const std::string libs = "/tmp/qox_lz_bench_libs.tar";
  bool cached = gOptions.quick && fileExists(headers) && fileExists(libs);
  if (!cached && std::system(("tar cf " + headers + " -C / usr/include 2>/dev/null").c_str()) != 0)
    std::printf("(tar of the headers reported problems)\n");
  if (!cached &&
      std::system(
          ("cd /usr/lib/x86_64-linux-gnu && find . -maxdepth 1 -type f -name '*.so*' | sort | head -400 | "
           "tar cf " +
           libs + " -T - 2>/dev/null")
              .c_str()) != 0)
    std::printf("(tar of the libraries reported problems)\n");
  benchCorpus("headers tar", headers);
  benchCorpus("libraries tar", libs);
  if (!gOptions.quick) {
    std::remove(headers.c_str());
    std::remove(libs.c_str());
  }
  return 0;
}
