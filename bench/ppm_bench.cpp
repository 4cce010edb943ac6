// PPM decoding speed at orders 4, 8 and 16 with 16 and 64 MB of model memory, on a text
// corpus made from the system headers; encoding speed and peak memory alongside.
// Speeds are in MB of plain text per second of processor time. Beside our decoder, the
// C decoder of the same model from Debian's python3-ppmd decodes the same text (its own
// encoding of it), when the package is installed (see ppmd_peer.h).
//
//   ppm_bench [megabytes of corpus, default 20] [header directory, default /usr/include]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "decode/ppm_model.h"
#include "ppmd_peer.h"
#include "qoxpack/ppm_encoder.h"

namespace {

std::vector<uint8_t> makeCorpus(size_t want, const char* dir) {
  std::vector<uint8_t> corpus;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator() && corpus.size() < want; it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    auto ext = it->path().extension();
    if (ext != ".h" && ext != ".hpp") continue;
    std::ifstream f(it->path(), std::ios::binary);
    corpus.insert(corpus.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (corpus.size() > want) corpus.resize(want);
  return corpus;
}

// Processor time of this process: the machine may be shared, and the coder is one thread.
double cpuSeconds() {
  return double(std::clock()) / CLOCKS_PER_SEC;
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 20;
  const char* dir = argc > 2 ? argv[2] : "/usr/include";
  const std::vector<uint8_t> corpus = makeCorpus(megabytes << 20, dir);
  if (corpus.empty()) {
    std::printf("no corpus found under %s\n", dir);
    return 1;
  }
  const double mb = double(corpus.size()) / (1 << 20);
  std::printf("corpus: %.1f MB of headers from %s\n", mb, dir);
  peer::Ppmd peerLib;
  const bool havePeer = peerLib.load();
  if (!havePeer) std::printf("python3-ppmd not found: no peer column\n");
  std::printf("%5s %6s %10s %8s %12s %12s %12s %9s %9s %14s\n", "order", "memory", "packed", "ratio",
              "encode MB/s", "decode MB/s", "peer MB/s", "ours/peer", "restarts", "peak RSS MB");
  for (int memory : {16, 64}) {
    for (int order : {4, 8, 16}) {
      PpmEncoder enc;
      std::vector<uint8_t> packed;
      double t0 = cpuSeconds();
      enc.startBlock({.order = order, .memoryMb = memory}, packed);
      enc.putBytes(corpus.data(), corpus.size());
      enc.endFile();
      double encodeTime = cpuSeconds() - t0;

      PpmModel model;
      uint32_t escape = 2;
      ppm::MemorySource src{packed.data(), packed.size()};
      std::vector<uint8_t> out;
      out.reserve(corpus.size());
      t0 = cpuSeconds();
      bool ok = model.startBlock(src, escape);
      while (ok) {
        int c = model.decodeSymbol(src);
        if (c < 0)
          ok = false;
        else if (uint32_t(c) != escape)
          out.push_back(uint8_t(c));
        else if (model.decodeSymbol(src) == 1)
          out.push_back(uint8_t(c));
        else
          break;
      }
      double decodeTime = cpuSeconds() - t0;
      bool same = ok && out == corpus;

      double peerTime = 0;
      if (havePeer) {
        std::vector<uint8_t> peerPacked = peerLib.encode(corpus, order, uint32_t(memory) << 20);
        std::vector<uint8_t> peerOut;
        t0 = cpuSeconds();
        bool peerOk = peerLib.decode(peerPacked, order, uint32_t(memory) << 20, corpus.size(), peerOut);
        peerTime = cpuSeconds() - t0;
        same = same && peerOk && peerOut == corpus;
      }
      std::printf("%5d %4dMB %10zu %7.2f%% %12.2f %12.2f %12.2f %9.2f %9u %14.1f%s\n", order, memory,
                  packed.size(), 100.0 * double(packed.size()) / double(corpus.size()), mb / encodeTime,
                  mb / decodeTime, havePeer ? mb / peerTime : 0.0, havePeer ? peerTime / decodeTime : 0.0,
                  model.restarts, double(peakKb()) / 1024, same ? "" : "  MISMATCH");
    }
  }
  return 0;
}
