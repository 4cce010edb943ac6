// Packing speed and ratio of qoxpack's writer at several levels beside gzip -6
// and xz -6, on corpora made on this machine: incompressible bytes, a tar of
// shared libraries and a tar of the system headers, each packed as one entry;
// the same libraries as separate files, solid, which shows the packing
// threads at work; and a tree of source code (bench/make_source_corpus.sh: the
// compiler's C++ headers and Python's standard library) as separate files,
// solid, beside the peers on a tar of the same files.
//
// Speeds are input megabytes per second of processor time (ours: the whole
// process, all threads; the peers: the child process) and of wall time. On a
// machine shared with other work, the processor figures are the stable ones.
//
//   pack_bench [--levels 1,6,9] [--no-peers] [--corpus random,libs,headers,files,sources]
//
// --corpus picks the corpora to run (all of them by default); "files" is the
// libraries as separate files at level 6, solid and not; "sources" is the
// source tree at each of --levels, solid.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "qoxpack/folder_scan.h"
#include "qoxpack/pack.h"

namespace {

constexpr size_t kCorpusCap = 72u << 20;

double wall() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double process_cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double children_cpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
  double ratio, cpu_mbs, wall_mbs;
};

void print(const char* corpus, const char* tool, double mb, const Figures& f) {
  std::printf("  %-18s %-10s %7.1f MB %8.2f %% %10.1f %10.1f\n", corpus, tool, mb, f.ratio, f.cpu_mbs,
              f.wall_mbs);
  std::fflush(stdout);
}

Figures peer(const std::string& command, const std::string& path, size_t size) {
  double c = children_cpu(), w = wall();
  FILE* p = popen((command + " -c '" + path + "'").c_str(), "r");
  size_t total = 0, n;
  char buf[65536];
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) total += n;
  if (p) pclose(p);
  double mb = double(size) / 1e6;
  return {100.0 * double(total) / double(size), mb / (children_cpu() - c), mb / (wall() - w)};
}

Figures ours(std::vector<qoxpack::Entry> entries, int level, bool solid) {
  uint64_t size = 0;
  for (const auto& e : entries) size += e.data.size();
  qoxpack::MainOptions main;
  main.solid = solid;
  qoxpack::PackOptions options;
  options.level = level;
  options.solid = solid;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  double c = process_cpu(), w = wall();
  qoxpack::pack_archive(entries, {}, false, main, options, 0, volumes, error);
  double cpu = process_cpu() - c, elapsed = wall() - w;
  double mb = double(size) / 1e6;
  return {100.0 * double(volumes[0].size()) / double(size), mb / cpu, mb / elapsed};
}

std::vector<uint8_t> read_capped(const std::string& path) {
  std::vector<uint8_t> data(kCorpusCap);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  return data;
}

void bench(const char* name, const std::string& path, const std::vector<int>& levels, bool peers) {
  std::vector<uint8_t> data = read_capped(path);
  if (data.empty()) {
    std::printf("  %-18s not available\n", name);
    return;
  }
  // The peers read exactly the bytes we pack.
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  double mb = double(data.size()) / 1e6;
  qoxpack::Entry entry;
  entry.name = "corpus";
  entry.data = data;
  for (int level : levels) {
    std::string tool = "qox -" + std::to_string(level);
    print(name, tool.c_str(), mb, ours({entry}, level, false));
  }
  if (!peers) return;
  print(name, "gzip -6", mb, peer("gzip -6", path, data.size()));
  print(name, "xz -6", mb, peer("xz -6 -T1", path, data.size()));
}

// The source tree as separate files, solid, at each level; the peers pack a
// tar of the same files in the same order as the folder scan.
void sources(const std::string& dir, const std::vector<int>& levels, bool peers) {
  const std::string tree = dir + "/sources", tar = dir + "/sources.tar";
  if (std::system(("bash '" QOX_SOURCE_DIR "/bench/make_source_corpus.sh' '" + tree + "'").c_str()) != 0) {
    std::printf("  %-18s not available\n", "source tree");
    return;
  }
  std::vector<qoxpack::Entry> files;
  std::string error;
  qoxpack::scan_path(tree, "", {}, files, error);
  uint64_t size = 0;
  for (const auto& e : files) size += e.data.size();
  double mb = double(size) / 1e6;
  for (int level : levels) {
    std::string tool = "qox -" + std::to_string(level) + " solid";
    print("source tree, files", tool.c_str(), mb, ours(files, level, true));
  }
  if (!peers) return;
  std::system(("cd '" + tree + "' && find . -type f | LC_ALL=C sort | tar cf '" + tar + "' -T -").c_str());
  print("source tree, tar", "gzip -6", mb, peer("gzip -6", tar, size));
  print("source tree, tar", "xz -6", mb, peer("xz -6 -T1", tar, size));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> levels{1, 3, 6, 9};
  bool peers = true;
  std::string corpora = "random,libs,headers,files,sources";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--levels") == 0 && i + 1 < argc) {
      levels.clear();
      for (const char* p = argv[++i]; *p; ++p)
        if (*p >= '1' && *p <= '9') levels.push_back(*p - '0');
    } else if (std::strcmp(argv[i], "--no-peers") == 0) {
      peers = false;
    } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      corpora = argv[++i];
    } else {
      std::fprintf(
          stderr,
          "usage: pack_bench [--levels 1,6,9] [--no-peers] [--corpus random,libs,headers,files,sources]\n");
      return 2;
    }
  }
  const std::string dir = "/tmp/qox_pack_bench";
  const std::string random = dir + "/random.bin", libs = dir + "/libs.tar", headers = dir + "/headers.tar";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/libs").c_str());
  {
    std::mt19937_64 rng(1);
    std::vector<uint64_t> noise((16u << 20) / 8);
    for (auto& v : noise) v = rng();
    FILE* f = std::fopen(random.c_str(), "wb");
    std::fwrite(noise.data(), 8, noise.size(), f);
    std::fclose(f);
  }
  // About 70 MB of shared libraries, as a tar and as the files themselves.
  std::system(
      ("cd /usr/lib/x86_64-linux-gnu && find . -maxdepth 1 -type f -name '*.so*' -printf '%s %p\\n' | "
       "sort -k2 | awk '{ if (s + $1 < 70000000) { s += $1; print $2 } }' > " +
       dir + "/libs.list && tar cf " + libs + " -T " + dir + "/libs.list && tar xf " + libs + " -C " + dir +
       "/libs")
          .c_str());
  std::system(("tar cf " + headers + " -C / usr/include 2>/dev/null").c_str());

  std::printf("  %-18s %-10s %10s %10s %10s %10s\n", "corpus", "tool", "input", "ratio", "cpu MB/s",
              "wall MB/s");
  auto wanted = [&](const char* name) {
    return ("," + corpora + ",").find(std::string(",") + name + ",") != std::string::npos;
  };
  if (wanted("random")) bench("random bytes", random, levels, peers);
  if (wanted("libs")) bench("libraries tar", libs, levels, peers);
  if (wanted("headers")) bench("headers tar", headers, levels, peers);
  if (wanted("files")) {
    std::vector<qoxpack::Entry> files;
    std::string error;
    qoxpack::scan_path(dir + "/libs", "", {}, files, error);
    // The peers' figures for these files are those of the libraries tar above.
    uint64_t size = 0;
    for (const auto& e : files) size += e.data.size();
    print("libraries, files", "qox -6 solid", double(size) / 1e6, ours(files, 6, true));
    print("libraries, files", "qox -6", double(size) / 1e6, ours(files, 6, false));
  }
  if (wanted("sources")) sources(dir, levels, peers);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
