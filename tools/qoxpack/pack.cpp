#include "qoxpack/pack.h"

#include <algorithm>
#include <thread>

#include "archive/volume.h"
#include "crypto/crc32.h"
#include "qoxpack/compress.h"
#include "sys/names.h"
#include "sys/text.h"

namespace qoxpack {

namespace {

ServiceBlock comment_block(const std::vector<uint8_t>& comment, bool utf16, const PackOptions& options,
                           const MainOptions& main) {
  ServiceBlock cmt;
  cmt.name = "CMT";
  if (utf16) {
    std::u16string w = utf8_to_utf16(std::string(comment.begin(), comment.end()));
    for (char16_t c : w) {
      cmt.data.push_back(uint8_t(c));
      cmt.data.push_back(uint8_t(c >> 8));
    }
    cmt.service_flags = 0x01;
  } else {
    cmt.data = comment;
  }
  cmt.unpack_version = options.unpack_version;
  // Packed like the entries, never as part of a solid stream.
  PackOptions alone = options;
  alone.done = nullptr;
  std::vector<uint8_t> packed;
  if (compress_block(alone, cmt.data, nullptr, packed) && packed.size() < cmt.data.size()) {
    cmt.packed = std::move(packed);
    cmt.packed_given = true;
    cmt.method = 0x33;
  }
  if (main.encrypted_headers) cmt.password = options.password;
  return cmt;
}

// Entries [first, last) packed as one stream (solid) or one by one.
struct Run {
  size_t first, last;
};

std::vector<Run> plan_runs(const std::vector<Entry>& entries, bool solid) {
  std::vector<Run> runs;
  uint64_t run_bytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].directory || entries[i].data.empty()) {
      if (solid && !runs.empty()) runs.back().last = i + 1;
      continue;
    }
    if (!solid || runs.empty() || run_bytes >= kSolidRunBytes) {
      runs.push_back({i, i + 1});
      run_bytes = 0;
    }
    runs.back().last = i + 1;
    run_bytes += entries[i].data.size();
  }
  return runs;
}

void pack_run(std::vector<Entry>& entries, const Run& run, const PackOptions& options,
              CompressorState& state) {
  bool continuing = false;
  for (size_t i = run.first; i < run.last; ++i) {
    Entry& e = entries[i];
    if (e.directory || e.data.empty()) continue;
    std::vector<uint8_t> packed;
    if (compress_entry(options, e.data, state, options.solid && continuing, packed) &&
        packed.size() < e.data.size()) {
      e.packed = std::move(packed);
      e.packed_given = true;
      e.method = 0x33;
      e.solid = continuing;
      continuing = options.solid;
    } else {
      // Stored data never passes through the decoder, so a solid stream
      // cannot run across it: the next entry starts a new one.
      continuing = false;
    }
  }
}

// The extension of an entry's name, in lower case ("" for none or a name
// that starts with its only dot).
std::string sort_extension(const std::string& name) {
  size_t slash = name.find_last_of('\\');
  size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot <= leaf) return std::string();
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension;
}

}  // namespace

void order_for_solid(std::vector<Entry>& entries) {
  std::vector<std::string> extensions;
  std::vector<size_t> order(entries.size());
  extensions.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    order[i] = i;
    extensions.push_back(sort_extension(entries[i].name));
  }
  // Files of one folder stay together within an extension: on a tree of
  // sources that packs smaller than grouping equal file names first.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].directory != entries[b].directory) return entries[a].directory;
    if (entries[a].directory) return false;  // folders keep their order
    if (extensions[a] != extensions[b]) return extensions[a] < extensions[b];
    return entries[a].name < entries[b].name;
  });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

bool pack_archive(std::vector<Entry>& entries, const std::vector<uint8_t>& comment, bool comment_utf16,
                  const MainOptions& main, const PackOptions& options, uint64_t volume_size,
                  std::vector<std::vector<uint8_t>>& volumes, std::string& error) {
  (void)error;
  for (Entry& e : entries) {
    e.unpack_version = options.unpack_version;
    e.password = e.directory ? std::string() : options.password;
  }
  if (options.method != "store") {
    if (options.solid) order_for_solid(entries);
    std::vector<Run> runs = plan_runs(entries, options.solid);
    size_t threads = options.threads > 0 ? size_t(options.threads) : std::thread::hardware_concurrency();
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(runs.size(), 1));
    std::atomic<size_t> next{0};
    auto work = [&]() {
      CompressorState state;  // one encoder a thread, its memory reused from run to run
      for (size_t r; (r = next.fetch_add(1)) < runs.size();) pack_run(entries, runs[r], options, state);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  } else if (options.done) {
    for (const Entry& e : entries) options.done->fetch_add(e.data.size());
  }
  std::vector<ServiceBlock> leading;
  if (!comment.empty()) leading.push_back(comment_block(comment, comment_utf16, options, main));
  volumes = split_volumes(main, entries, leading, volume_size, options.first_volume_extra);
  return true;
}

std::vector<std::vector<uint8_t>> split_volumes(const MainOptions& main, const std::vector<Entry>& entries,
                                                const std::vector<ServiceBlock>& leading,
                                                uint64_t volume_size, uint64_t first_volume_extra) {
  std::vector<std::vector<uint8_t>> volumes;
  ArchiveWriter w(main);
  for (const auto& s : leading) w.add_service(s);
  // What a volume's archive may take: the first shares its file with the
  // module. 0 leaves room for nothing but the volume's own headers.
  auto limit = [&]() -> uint64_t {
    uint64_t before = volumes.empty() ? first_volume_extra : 0;
    return volume_size > before ? volume_size - before : 0;
  };
  bool holds_data = false;  // the current volume has an entry or a part of one
  auto next_volume = [&]() {
    w.add_end(true);
    volumes.push_back(w.bytes());
    w = ArchiveWriter(main);
    holds_data = false;
  };
  constexpr size_t kEndBlock = 7 + 16 + 8;  // room kept for the end block
  for (const Entry& entry : entries) {
    std::vector<uint8_t> packed = entry.packed_given ? entry.packed : entry.data;
    bool encrypted = !entry.password.empty() && !entry.directory;
    if (!volume_size || entry.directory) {
      w.add_file(entry);
      for (const auto& s : entry.after) w.add_service(s);
      holds_data = true;
      continue;
    }
    // Encrypted data is split after encryption: the parts hold the ciphertext.
    Entry whole = entry;
    if (encrypted) {
      encrypt_data(entry.password, entry.salt ? entry.salt_bytes : nullptr, entry.unpack_version >= 36,
                   packed);
      whole.password.clear();
      whole.pre_encrypted = true;
    }
    size_t done = 0;
    bool first_part = true;
    for (;;) {
      Entry part = whole;
      part.packed_given = true;
      size_t header_guess = 64 + entry.name.size() * 3 + 64;
      uint64_t used = w.size() + header_guess + kEndBlock;
      // A header that would not fit goes to the next volume. Only a volume
      // with nothing in it yet takes a part regardless (one byte of data), so
      // that a module larger than the volume size still gets its archive.
      if (limit() <= used && holds_data) {
        next_volume();
        continue;
      }
      size_t room = limit() > used ? size_t(limit() - used) : 1;
      size_t left = packed.size() - done;
      size_t take = std::min(room, left);
      part.packed.assign(packed.begin() + long(done), packed.begin() + long(done + take));
      bool last = done + take == packed.size();
      if (!first_part) part.block.extra_flags |= 0x0001;
      if (!last) {
        part.block.extra_flags |= 0x0002;
        part.crc_set = true;
        part.crc_override = crc32_of(part.packed.data(), part.packed.size());
      }
      if (!first_part) part.solid = entry.solid;
      w.add_file(part);
      holds_data = true;
      done += take;
      first_part = false;
      if (last) {
        for (const auto& s : entry.after) w.add_service(s);
        break;
      }
      next_volume();
    }
    if (w.size() + kEndBlock >= limit()) next_volume();
  }
  w.add_end(false);
  volumes.push_back(w.bytes());
  return volumes;
}

namespace {

bool moved_extension(const std::string& extension) {
  // The module turns ".exe" and ".sfx" into ".qox" for the volumes after the
  // first and keeps ".qox"; any other dot belongs to the name itself.
  for (const char* known : {".exe", ".sfx", ".qox"})
    if (compare_no_case(extension.c_str(), known) == 0) return true;
  return false;
}

}  // namespace

std::string numbered_first_volume(const std::string& output) {
  size_t file = output.find_last_of('/') + 1;
  size_t dot = output.find_last_of('.');
  if (dot == std::string::npos || dot < file || !moved_extension(output.substr(dot))) dot = output.size();
  std::string stem = output.substr(0, dot);
  // A stem that already ends in ".partN" is numbered by the user.
  size_t digits = stem.find_last_not_of("0123456789") + 1;
  if (digits < stem.size() && digits >= file + 5 && stem.compare(digits - 5, 5, ".part") == 0) return output;
  return stem + ".part1" + output.substr(dot);
}

std::vector<std::string> volume_names(const std::string& first, size_t count, bool old_style,
                                      bool installer) {
  (void)installer;
  // The module steps the last number of the name, so a set of new-style
  // volumes carries its own number after the output's stem; digits the name
  // already holds (setup-1.2.exe) stay as they are.
  std::vector<std::string> names{count > 1 && !old_style ? numbered_first_volume(first) : first};
  char name[kNameSize];
  copy_bounded(name, names[0].c_str(), sizeof name);
  for (size_t i = 1; i < count; ++i) {
    next_volume_name(name, old_style);
    names.push_back(name);
  }
  return names;
}

}  // namespace qoxpack
