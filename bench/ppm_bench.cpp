// PPM decoding speed at orders 4, 8 and 16 with 16 and 64 MB of model memory, on a text
// corpus made from the system headers; encoding speed and peak memory alongside.
// Speeds are in MB of plain text per second of processor time. Beside our decoder, the
// C decoder of the same model from Debian's python3-ppmd decodes the same text (its own
// encoding of it), when the package is installed (see ppmd_peer.h). Our model's memory
// is on huge pages where the system offers them; --peer-large-pages gives the peer the
// same memory, to compare the two models' code alone.
//
//   ppm_bench [--runs N, default 3] [--ours-only] [--peer-large-pages]
//             [megabytes of corpus, default 20] [header directory, default /usr/include]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Decodes our packing of the corpus; false when it does not come back unchanged.
bool decodeOurs(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& corpus, uint32_t& restarts) {
  PpmModel model;
  uint32_t escape = 2;
  ppm::MemorySource src{packed.data(), packed.size()};
  std::vector<uint8_t> out;
  out.reserve(corpus.size());
  bool ok = model.startBlock(src, escape);
  while (ok) {
    int c = model.decodeSymbol(src);
    if (c < 0)
      ok = false;
    else if (uint32_t(c) != escape)
      out.push_back(uint8_t(c));
    else if (model.decodeSymbol(src) == ppm::kEscapeLiteral)
      out.push_back(uint8_t(c));
    else
      break;
  }
  restarts = model.restarts;
  return ok && out == corpus;
}

}  // namespace

int main(int argc, char** argv) {
  // The machine may be shared: each decoder runs `runs` times, the two taking turns,
  // and the fastest run of each counts.
  int runs = 3;
  bool oursOnly = false;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--ours-only") == 0)
      oursOnly = true;
    else if (std::strcmp(argv[i], "--peer-large-pages") == 0)
      peer::Ppmd::largePages = true;
    else
      args.push_back(argv[i]);
  }
  size_t megabytes = args.size() > 0 ? size_t(std::atoi(args[0])) : 20;
  const char* dir = args.size() > 1 ? args[1] : "/usr/include";
  const std::vector<uint8_t> corpus = makeCorpus(megabytes << 20, dir);
  if (corpus.empty()) {
    std::printf("no corpus found under %s\n", dir);
    return 1;
  }
  const double mb = double(corpus.size()) / (1 << 20);
  std::printf("corpus: %.1f MB of headers from %s, best of %d runs\n", mb, dir, runs);
  peer::Ppmd peerLib;
  const bool havePeer = !oursOnly && peerLib.load();
  if (!havePeer && !oursOnly) std::printf("python3-ppmd not found: no peer column\n");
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
      std::vector<uint8_t> peerPacked;
      if (havePeer) peerPacked = peerLib.encode(corpus, order, uint32_t(memory) << 20);

      double decodeTime = 1e30, peerTime = 1e30;
      uint32_t restarts = 0;
      bool same = true;
      for (int run = 0; run < runs; ++run) {
        t0 = cpuSeconds();
        same = decodeOurs(packed, corpus, restarts) && same;
        decodeTime = std::min(decodeTime, cpuSeconds() - t0);
        if (havePeer) {
          std::vector<uint8_t> peerOut;
          t0 = cpuSeconds();
          bool peerOk = peerLib.decode(peerPacked, order, uint32_t(memory) << 20, corpus.size(), peerOut);
          peerTime = std::min(peerTime, cpuSeconds() - t0);
          same = same && peerOk && peerOut == corpus;
        }
      }
      std::printf("%5d %4dMB %10zu %7.2f%% %12.2f %12.2f %12.2f %9.2f %9u %14.1f%s\n", order, memory,
                  packed.size(), 100.0 * double(packed.size()) / double(corpus.size()), mb / encodeTime,
                  mb / decodeTime, havePeer ? mb / peerTime : 0.0, havePeer ? peerTime / decodeTime : 0.0,
                  restarts, double(peakKb()) / 1024, same ? "" : "  MISMATCH");
    }
  }
  return 0;
}
