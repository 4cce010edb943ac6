/*
 * Turns a command line into an archive or installer on disk, or into a report on an installer
 * script. Cli::parse fills an Options value and reports Go, Done or Usage, and Cli::run then takes
 * one of two paths: script checking, or Cli::pack. Packing collects entries from each PATH plus
 * the --acl and --stream additions, then checks the names and reads and checks the comment script.
 * It then edits the installer module, runs pack_archive on a worker thread while the calling
 * thread draws progress, and writes each volume, wrapping the first in the installer when --sfx is
 * given. Results reach the caller only as exit codes and text on the two streams.
 */
#include "qoxpack/cli.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qoxpack/archive_writer.h"
#include "qoxpack/compress.h"
#include "qoxpack/entry_checks.h"
#include "qoxpack/folder_scan.h"
#include "qoxpack/installer.h"
#include "qoxpack/ntfs_blocks.h"
#include "qoxpack/pack.h"
#include "qoxpack/pe_edits.h"
#include "qoxpack/script_check.h"

namespace qoxpack {

namespace {

// Printed to the output stream by -h and --help, after which parse returns Done and nothing is
// packed.
constexpr char kUsage[] =
    "usage: qoxpack [options] OUTPUT PATH...\n"
    "       qoxpack --check-script FILE [PATH...]\n"
    "  Each PATH (file or folder) is stored under its own name; a folder given with a\n"
    "  trailing '/' has its contents stored at the top level.\n"
    "options:\n"
    "  --sfx MODULE        write an installer: MODULE followed by the archive\n"
    "  --offset N          place the archive at file offset N (installer)\n"
    "  --icon FILE.ico     replace the installer's icon\n"
    "  --version-info K=V  set the string K of the installer's version resource\n"
    "                      (repeatable; FileVersion and ProductVersion a.b.c.d\n"
    "                      set the version numbers too)\n"
    "  --elevation LEVEL   the execution level the installer asks for: asInvoker,\n"
    "                      highestAvailable (the module's default) or\n"
    "                      requireAdministrator\n"
    "  --translations FILE key=text lines put into the module's translation block\n"
    "  --comment FILE      the installer script (archive comment), checked first\n"
    "  --comment-utf16     store the comment as UTF-16 (automatic for UTF-8 text\n"
    "                      beyond ASCII)\n"
    "  --comment-utf8      store the comment as UTF-8 behind a byte-order mark\n"
    "  --no-script-check   store the comment without checking it\n"
    "  --check-script FILE check an installer script and exit; with PATHs, also\n"
    "                      warn of files it runs or links to that they lack\n"
    "  --strict            names that differ only in case, and files the script\n"
    "                      names that the archive lacks, are errors, not warnings\n"
    "  --method M          store | lz | ppm (default lz)\n"
    "  -1 .. -9            LZ level: -1 fastest, -9 smallest (default -6)\n"
    "  --threads N         packing threads (default: one per core)\n"
    "  --filter F          filter every file: x86, x86jump, ia64, upper, delta:N,\n"
    "                      audio:N (channels), rgb:N (bytes a row)\n"
    "  --no-auto-filters   no x86 filter on executables\n"
    "  --ppm-order N       PPM model order 2..64 (default 6)\n"
    "  --ppm-memory MB     PPM model memory 1..256 (default 16)\n"
    "  --unpack-version V  unpack version 29 or 36 (default 29)\n"
    "  --solid             solid archive\n"
    "  --password P        encrypt the data with P\n"
    "  --encrypt-headers   encrypt the headers too (needs --password)\n"
    "  --windows-attributes store Windows attributes instead of Unix permissions\n"
    "  --utf8-names        store Unicode names as UTF-8\n"
    "  --follow-links      store what symbolic links point to (default: skip them)\n"
    "  --volume-size N     split into volumes of N bytes (suffix k, m or g; at\n"
    "                      least 64k), the module counted in the first; a module\n"
    "                      larger than that makes a first volume of the module,\n"
    "                      the headers and one byte of data. Named OUTPUT.part1.exe,\n"
    "                      .part2.qox...; OUTPUT without .exe, .sfx or .qox gets\n"
    "                      .part1, .part2... at the end\n"
    "  --old-volume-names  volumes named .q00, .q01, ... instead of .part2.qox, ...\n"
    "  --acl ENTRY         follow ENTRY (archive name) with a security descriptor\n"
    "                      granting Everyone full access\n"
    "  --stream ENTRY,NAME,FILE  follow ENTRY with the stream NAME (e.g. :s:$DATA)\n"
    "                      holding the contents of FILE\n"
    "  -q, --quiet         print nothing but errors\n"
    "  -h, --help          this text\n"
    "  --version           qoxpack's version\n";

// The smallest --volume-size that parse accepts: 65536 bytes, which is also what "64k" parses to.
constexpr uint64_t kMinVolumeSize = 64 * 1024;

// Everything parse gathers, with no checks across options; the checks that span several options
// are done at the end of parse. pack then copies some fields between the nested option groups
// before packing.
struct Options {
  PackOptions pack;
  ScanOptions scan;
  MainOptions main;
  std::string sfx, comment_file, translations_file, output, check_file, icon_file;
  std::vector<std::pair<std::string, std::string>> version_info;
  std::string elevation;
  uint64_t offset = 0, volume_size = 0;
  bool comment_utf16 = false, old_volume_names = false, quiet = false, check_comment = true;
  bool comment_utf8 = false, strict = false;
  std::vector<std::string> paths, acl_entries, stream_specs;
};

// A whole decimal (or 0x hexadecimal) number in [low, high]; sizes may end in
// k, m or g (binary multiples).
bool parse_number(const std::string& text, uint64_t low, uint64_t high, bool size_suffix, uint64_t& value) {
  // The first character must be a digit, so a sign, a space or an empty text fails here before
  // strtoull could accept it.
  if (text.empty() || !std::isdigit(uint8_t(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoull read a 0x prefix as hexadecimal; end is left on the first character it
  // did not take.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // errno is nonzero when the value is out of range for strtoull, for example more than twenty
  // decimal digits.
  if (errno) return false;
  // Only one suffix letter is allowed, and it must be the last character. For example "64k" gives
  // v = 64 and shift 10.
  if (size_suffix && *end) {
    int shift = std::strchr("kK", *end)   ? 10
                : std::strchr("mM", *end) ? 20
                : std::strchr("gG", *end) ? 30
                                          : -1;
    // This rejects a value whose shift would lose high bits. With shift 30, any v above 2^34 - 1
    // fails, because v << 30 would not fit in 64 bits.
    if (shift < 0 || end[1] || v > (~0ull >> shift)) return false;
    v <<= shift;
    ++end;
  }
  // Anything left after the number, or after the suffix, makes the whole text invalid. The bounds
  // are checked only after the suffix has been applied.
  if (*end || v < low || v > high) return false;
  value = v;
  return true;
}

// Each line of the form key=text becomes a pair, split at the first '=', so the text may contain
// more '='. Lines with no '=', and lines starting with '#', are skipped. It returns false only
// when the file cannot be read.
bool parse_translations(const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<uint8_t> raw;
  if (!read_file(path, raw)) return false;
  std::string text(raw.begin(), raw.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // This drops the carriage return of a CRLF line ending, so files with Windows line ends give
    // the same keys and texts.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    // Since eq was found, the line is not empty, so line[0] is in range. "a=b=c" gives the key "a"
    // and the text "b=c".
    if (eq != std::string::npos && line[0] != '#') out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  return true;
}

// This class holds the two streams and the state shared across calls: quiet_ is set by run after
// parsing, and script_warnings_ is left by load_script for run to report.
class Cli {
 public:
  Cli(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  int run(int argc, const char* const* argv);

 private:
  // Go means proceed. Done means help or the version was printed, so run returns 0. Usage means
  // usage_message_ holds the reason, so run returns 2.
  enum ParseResult { Go, Done, Usage };
  ParseResult parse(int argc, const char* const* argv, Options& o);
  // Exit code 2 is kept for command-line mistakes, and failure returns 1 for input and output
  // errors, as cli.h describes.
  int usage_error(const std::string& message) {
    std::fprintf(err_, "qoxpack: %s\nTry 'qoxpack --help' for more information.\n", message.c_str());
    return 2;
  }
  int failure(const std::string& message) {
    std::fprintf(err_, "qoxpack: %s\n", message.c_str());
    return 1;
  }
  // With --quiet, warnings are dropped, but failures are still printed.
  void warn(const std::string& message) {
    if (!quiet_) std::fprintf(err_, "qoxpack: warning: %s\n", message.c_str());
  }
  // Reads and checks a script; false (with the problems written) when it has
  // any. With the entries, files it names that they lack are warnings (errors
  // when strict).
  bool load_script(const std::string& path, bool check, std::string& text,
                   const std::vector<Entry>* entries = nullptr, bool strict = false);
  // The entries for PATH... (and --acl, --stream); false after a failure.
  bool collect_entries(Options& o, std::vector<Entry>& entries);
  // Entries one case-blind file system takes for one file; false when that
  // is an error (strict).
  bool check_names(const std::vector<Entry>& entries, bool strict);
  int pack(Options& o);

  // Normal output such as help, the version, script results and the summary goes to out_. Messages
  // and the progress line go to err_.
  std::FILE* out_;
  std::FILE* err_;
  // This is copied from Options by run, after parsing. Warnings raised during parse would
  // therefore not yet see --quiet, but warnings raised while scanning or loading would.
  bool quiet_ = false;
  // This is the number of warnings shown by the last load_script call. Strict mode makes it zero,
  // because there the warnings count as errors.
  size_t script_warnings_ = 0;
  // This is written by parse, and by its value and number helpers, just before they return Usage.
  std::string usage_message_;
};

Cli::ParseResult Cli::parse(int argc, const char* const* argv, Options& o) {
  // After "--", every argument is taken as a name, even one that starts with '-'.
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      (o.output.empty() ? o.output : o.paths.emplace_back()) = a;
      continue;
    }
    // This takes the next argument as the option's value and moves i past it. A value may itself
    // begin with '-'.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        usage_message_ = a + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    auto number = [&](uint64_t low, uint64_t high, bool size, uint64_t& into) {
      std::string text;
      if (!value(text)) return false;
      if (parse_number(text, low, high, size, into)) return true;
      usage_message_ =
          a + ": \"" + text + "\" is not " +
          (size ? "a size of at least " + std::to_string(low) + " bytes (it may end in k, m or g)"
                : "a number from " + std::to_string(low) + " to " + std::to_string(high));
      return false;
    };
    std::string text;
    uint64_t n = 0;
    if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, out_);
      return Done;
    } else if (a == "--version") {
      std::fprintf(out_, "qoxpack %s\n", kQoxpackVersion);
      return Done;
    } else if (a.size() == 2 && a[1] >= '1' && a[1] <= '9') {
      o.pack.level = a[1] - '0';
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--sfx") {
      if (!value(o.sfx)) return Usage;
    } else if (a == "--offset") {
      // The offset may run from 0 up to and including 2^32.
      if (!number(0, 1ull << 32, false, o.offset)) return Usage;
    } else if (a == "--translations") {
      if (!value(o.translations_file)) return Usage;
    } else if (a == "--comment") {
      if (!value(o.comment_file)) return Usage;
    } else if (a == "--comment-utf16") {
      o.comment_utf16 = true;
    } else if (a == "--comment-utf8") {
      o.comment_utf8 = true;
    } else if (a == "--icon") {
      if (!value(o.icon_file)) return Usage;
    } else if (a == "--version-info") {
      if (!value(text)) return Usage;
      size_t eq = text.find('=');
      // A '=' at position 0 would give an empty key, so "=x" is rejected, while "K=" sets K to an
      // empty text.
      if (eq == 0 || eq == std::string::npos) {
        usage_message_ = "--version-info: \"" + text + "\" is not KEY=VALUE";
        return Usage;
      }
      o.version_info.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    } else if (a == "--elevation") {
      if (!value(o.elevation)) return Usage;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--no-script-check") {
      o.check_comment = false;
    } else if (a == "--check-script") {
      if (!value(o.check_file)) return Usage;
    } else if (a == "--method") {
      if (!value(text)) return Usage;
      if (text != "store" && text != "lz" && text != "ppm") {
        usage_message_ = "--method: unknown method \"" + text + "\" (store, lz or ppm)";
        return Usage;
      }
      o.pack.method = text;
    } else if (a == "--threads") {
      if (!number(1, 256, false, n)) return Usage;
      o.pack.threads = int(n);
    } else if (a == "--filter") {
      FilterSpec spec;
      if (!value(text)) return Usage;
      if (!parse_filter(text, spec)) {
        usage_message_ = "--filter: unknown filter \"" + text + "\"";
        return Usage;
      }
      o.pack.filters.push_back(spec);
    } else if (a == "--no-auto-filters") {
      o.pack.auto_filters = false;
    } else if (a == "--ppm-order") {
      if (!number(2, 64, false, n)) return Usage;
      o.pack.ppm_order = int(n);
    } else if (a == "--ppm-memory") {
      if (!number(1, 256, false, n)) return Usage;
      o.pack.ppm_memory_mb = int(n);
    } else if (a == "--unpack-version") {
      if (!value(text)) return Usage;
      if (text != "29" && text != "36") {
        usage_message_ = "--unpack-version: \"" + text + "\" is not 29 or 36";
        return Usage;
      }
      // By this point the text is known to be "29" or "36", so atoi cannot fail.
      o.pack.unpack_version = uint8_t(std::atoi(text.c_str()));
    } else if (a == "--solid") {
      o.main.solid = true;
    } else if (a == "--password") {
      if (!value(o.pack.password)) return Usage;
      if (o.pack.password.empty()) {
        usage_message_ = "--password: the password is empty";
        return Usage;
      }
    } else if (a == "--encrypt-headers") {
      o.main.encrypted_headers = true;
    } else if (a == "--windows-attributes") {
      o.scan.unix_modes = false;
    } else if (a == "--utf8-names") {
      o.scan.utf8_names = true;
    } else if (a == "--follow-links") {
      o.scan.follow_links = true;
    } else if (a == "--volume-size") {
      if (!number(kMinVolumeSize, ~0ull, true, o.volume_size)) return Usage;
    } else if (a == "--old-volume-names") {
      o.old_volume_names = true;
    } else if (a == "--acl") {
      // The new list element is created first and then filled in place. If the value is missing,
      // parse returns Usage and the half-made element is never used.
      if (!value(o.acl_entries.emplace_back())) return Usage;
    } else if (a == "--stream") {
      if (!value(o.stream_specs.emplace_back())) return Usage;
    } else {
      usage_message_ = "unknown option " + a;
      return Usage;
    }
  }
  // Script checking needs neither an output nor paths, so none of the checks below apply to it.
  if (!o.check_file.empty()) return Go;
  if (o.output.empty()) {
    usage_message_ = "no output name given";
    return Usage;
  }
  if (o.paths.empty()) {
    usage_message_ = "no input path given after the output name " + o.output;
    return Usage;
  }
  // Without --sfx there is no module, so options that only edit the module are refused rather than
  // ignored.
  if (o.sfx.empty() && (!o.icon_file.empty() || !o.version_info.empty() || !o.elevation.empty())) {
    usage_message_ = "--icon, --version-info and --elevation change the module: they need --sfx";
    return Usage;
  }
  if (o.comment_utf8 && o.comment_utf16) {
    usage_message_ = "--comment-utf8 and --comment-utf16 exclude each other";
    return Usage;
  }
  // Headers are encrypted with the data password; pack copies it into the main options.
  if (o.main.encrypted_headers && o.pack.password.empty()) {
    usage_message_ = "--encrypt-headers needs --password";
    return Usage;
  }
  return Go;
}

bool Cli::load_script(const std::string& path, bool check, std::string& text, const std::vector<Entry>* entries,
                      bool strict) {
  std::vector<uint8_t> raw;
  if (!read_file(path, raw)) {
    failure("cannot read " + path);
    return false;
  }
  text.assign(raw.begin(), raw.end());
  // strip_bom runs before the check, so a byte-order mark in the file does not reach check_script.
  // With --comment-utf8, pack puts one back afterwards.
  strip_bom(text);
  if (!check) return true;
  std::vector<std::string> names;
  if (entries)
    for (const Entry& e : *entries) names.push_back(entry_name_utf8(e));
  std::vector<ScriptProblem> warnings;
  std::vector<ScriptProblem> problems = check_script(text, entries ? &names : nullptr, &warnings);
  // Quiet mode hides warnings unless strict mode makes them errors. Clearing them here also leaves
  // script_warnings_ at zero.
  if (quiet_ && !strict) warnings.clear();
  // One list in line order; strict makes the warnings problems.
  struct Line {
    const ScriptProblem* p;
    bool warning;
  };
  std::vector<Line> shown;
  for (const auto& p : problems) shown.push_back({&p, false});
  for (const auto& w : warnings) shown.push_back({&w, !strict});
  // A stable sort keeps problems ahead of warnings on the same line, because problems were added
  // first.
  std::stable_sort(shown.begin(), shown.end(), [](const Line& a, const Line& b) { return a.p->line < b.p->line; });
  for (const Line& l : shown)
    std::fprintf(err_, "%s:%zu: %s%s\n", path.c_str(), l.p->line, l.warning ? "warning: " : "",
                 l.p->message.c_str());
  // In strict mode the warnings were shown as errors, so none are left to report as warnings.
  script_warnings_ = strict ? 0 : warnings.size();
  // The result is false when there are problems, or when strict mode finds any warning. Without
  // entries, only problems count.
  return problems.empty() && (!strict || warnings.empty());
}

bool Cli::collect_entries(Options& o, std::vector<Entry>& entries) {
  // The scanner reports through this callback, so its warnings follow --quiet like the others.
  o.scan.warn = [this](const std::string& w) { warn(w); };
  for (const auto& p : o.paths) {
    std::string error;
    // "dir/" stores the contents of dir at the top level: path becomes "dir" and base stays empty.
    // "a/dir" stores under base "dir".
    bool contents = p.size() > 1 && p.back() == '/';
    // find_last_not_of removes every trailing slash, so "dir//" also becomes "dir".
    std::string path = contents ? p.substr(0, p.find_last_not_of('/') + 1) : p;
    std::string base;
    if (!contents) {
      size_t slash = p.find_last_of('/');
      base = slash == std::string::npos ? p : p.substr(slash + 1);
    }
    // The comma expression prints the error and then returns false, stopping at the first PATH
    // that fails.
    if (!scan_path(path, base, o.scan, entries, error)) return failure(error), false;
  }
  for (const auto& name : o.acl_entries)
    if (!attach_after(entries, name, acl_block(everyone_security_descriptor())))
      return failure("--acl: no entry " + name), false;
  for (const auto& spec : o.stream_specs) {
    // c2 is searched for only after a first comma exists. A spec with fewer than two commas leaves
    // c2 at npos, which fails below.
    size_t c1 = spec.find(','), c2 = c1 == std::string::npos ? c1 : spec.find(',', c1 + 1);
    std::vector<uint8_t> data;
    if (c2 == std::string::npos || !read_file(spec.substr(c2 + 1), data))
      return failure("--stream " + spec + ": expected ENTRY,NAME,FILE with a readable FILE"), false;
    // For "app.exe,:s:$DATA,extra.bin", the entry is "app.exe", the stream name is ":s:$DATA" and
    // the file read is "extra.bin". Any further commas stay in the file name.
    std::u16string stream_name = utf8_to_utf16(spec.substr(c1 + 1, c2 - c1 - 1));
    if (!attach_after(entries, spec.substr(0, c1), stream_block(stream_name, data)))
      return failure("--stream: no entry " + spec.substr(0, c1)), false;
  }
  return true;
}

bool Cli::check_names(const std::vector<Entry>& entries, bool strict) {
  // Each clash is a pair of entry names. same_bytes marks two identical names, as opposed to names
  // that differ only in letter case.
  std::vector<NameClash> clashes = case_clashes(entries);
  auto shown = [](std::string name) {
    // Entry names are shown with '/' even where they are stored with backslashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  };
  for (const NameClash& c : clashes) {
    std::string text =
        c.same_bytes ? "two entries are named " + shown(c.first) + ": extracting one overwrites the other"
                     : shown(c.first) + " and " + shown(c.second) +
                           " differ only in letter case: on Windows extracting one overwrites the other";
    // In strict mode every clash is still printed before the false result, so one run lists them
    // all.
    if (strict)
      failure(text);
    else
      warn(text);
  }
  return !strict || clashes.empty();
}

// This uses decimal megabytes: 1500000 bytes prints as "1.5 MB".
std::string megabytes(uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(n) / 1e6);
  return text;
}

int Cli::pack(Options& o) {
  auto started = std::chrono::steady_clock::now();
  std::vector<Entry> entries;
  // Entries are collected before the script is loaded, so the script check can warn about files it
  // names that the archive lacks.
  if (!collect_entries(o, entries)) return 1;
  if (!check_names(entries, o.strict)) return 1;

  std::vector<uint8_t> comment;
  bool comment_utf16 = o.comment_utf16;
  if (!o.comment_file.empty()) {
    std::string text;
    if (!load_script(o.comment_file, o.check_comment, text, &entries, o.strict)) return 1;
    // The mark is added after load_script has stripped any copy, so the comment starts with
    // exactly one.
    if (o.comment_utf8) text.insert(0, "\xEF\xBB\xBF");
    comment.assign(text.begin(), text.end());
    // Either flag asks for UTF-16. Otherwise wants_utf16 decides, unless --comment-utf8 was given.
    comment_utf16 = comment_utf16 || (!o.comment_utf8 && wants_utf16(text));
  }

  std::vector<uint8_t> module;
  std::string translations;
  if (!o.sfx.empty() && !read_file(o.sfx, module)) return failure("cannot read " + o.sfx);
  ModuleEdits edits;
  edits.version = o.version_info;
  edits.elevation = o.elevation;
  if (!o.icon_file.empty() && !read_file(o.icon_file, edits.icon))
    return failure("cannot read " + o.icon_file);
  if (!o.icon_file.empty() && edits.icon.empty()) return failure(o.icon_file + " is empty");
  // The if-initializer keeps error scoped to this one call.
  if (std::string error; !edit_module(module, edits, error)) return failure(o.sfx + ": " + error);
  if (!o.translations_file.empty()) {
    std::vector<std::pair<std::string, std::string>> t;
    if (!parse_translations(o.translations_file, t)) return failure("cannot read " + o.translations_file);
    translations = translation_block(t);
  }

  if (o.main.encrypted_headers) {
    o.main.header_password = o.pack.password;
    o.main.encrypt_version = o.pack.unpack_version;
  }
  o.pack.solid = o.main.solid;
  // The installer built with an empty archive gives the bytes the first volume carries ahead of
  // the archive, so volume splitting can count the module in the first volume.
  if (!o.sfx.empty()) o.pack.first_volume_extra = build_installer(module, translations, {}, o.offset).size();
  o.main.new_numbering = !o.old_volume_names;
  uint64_t total = 0;
  for (const Entry& e : entries) total += e.data.size();
  // The compressors add each chunk they finish to this counter; the progress line reads it from
  // the other thread.
  std::atomic<uint64_t> done{0};
  o.pack.done = &done;

  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  bool packed = false;
  std::atomic<bool> finished{false};
  // The lambda captures by reference. packed, error and volumes are read only after join, and
  // finished is atomic because the polling loop reads it while the thread runs.
  std::thread packer([&] {
    packed = pack_archive(entries, comment, comment_utf16, o.main, o.pack, o.volume_size, volumes, error);
    finished = true;
  });
  // Progress is drawn only on a terminal, so redirected error output stays free of carriage-return
  // lines.
  bool progress = !o.quiet && isatty(fileno(err_));
  for (int polls = 0; progress;) {
    // The progress line is redrawn while the packing thread works; the join
    // below waits for it in any case.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (finished) break;
    // The loop polls every 100 ms but redraws every fifth poll, so the line changes about twice a
    // second.
    if (++polls % 5 != 0) continue;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(err_, "\r%s / %s  %.1f MB/s ", megabytes(done.load()).c_str(), megabytes(total).c_str(),
                 double(done.load()) / 1e6 / seconds);
    std::fflush(err_);
  }
  packer.join();
  // This blanks the 40 columns the progress line used, so the summary or an error starts on a
  // clean line.
  if (progress) std::fprintf(err_, "\r%*s\r", 40, "");
  if (!packed) return failure(error);

  std::vector<std::string> names = volume_names(o.output, volumes.size(), o.old_volume_names, !o.sfx.empty());
  uint64_t written = 0;
  for (size_t v = 0; v < volumes.size(); ++v) {
    std::vector<uint8_t> data =
        v == 0 && !o.sfx.empty() ? build_installer(module, translations, volumes[0], o.offset) : volumes[v];
    if (!write_file(names[v], data, v == 0 && !o.sfx.empty())) return failure("cannot write " + names[v]);
    // written counts archive bytes only, so the ratio leaves out the module. For example, 10 MB
    // packed to 4 MB prints 40.0 %.
    written += volumes[v].size();
  }
  // A module larger than the volume size makes the first volume exceed it, as the usage text
  // describes. That is reported here and is not an error.
  if (o.volume_size && volumes.size() > 1 && o.pack.first_volume_extra + volumes[0].size() > o.volume_size)
    warn(names[0] + " is larger than --volume-size: the module alone takes " +
         std::to_string(o.pack.first_volume_extra) + " bytes");
  if (!o.quiet) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    size_t files = 0;
    for (const Entry& e : entries) files += !e.directory;
    std::fprintf(out_, "%s: %zu files, %zu folders, %s -> %s (%.1f %%)", names[0].c_str(), files,
                 entries.size() - files, megabytes(total).c_str(), megabytes(written).c_str(),
                 total ? 100.0 * double(written) / double(total) : 100.0);
    if (volumes.size() > 1) std::fprintf(out_, " in %zu volumes", volumes.size());
    std::fprintf(out_, ", %.1f s\n", seconds);
  }
  return 0;
}

int Cli::run(int argc, const char* const* argv) {
  Options o;
  switch (parse(argc, argv, o)) {
    case Done:
      return 0;
    case Usage:
      return usage_error(usage_message_);
    case Go:
      break;
  }
  // quiet_ is set only after parsing, and is used by warn and load_script.
  quiet_ = o.quiet;
  if (!o.check_file.empty()) {
    // Every name after the script is a PATH whose entries the script uses.
    std::vector<Entry> entries;
    // In script-checking mode the first name went into output, so it is moved back to the front of
    // the PATH list.
    if (!o.output.empty()) o.paths.insert(o.paths.begin(), o.output);
    if (!o.paths.empty() && !collect_entries(o, entries)) return 1;
    std::string text;
    // Entries are passed only when PATHs were given; otherwise the script is checked without the
    // file-name warnings.
    if (!load_script(o.check_file, true, text, o.paths.empty() ? nullptr : &entries, o.strict)) return 1;
    if (!o.quiet && script_warnings_)
      std::fprintf(out_, "%s: no problems found, %zu warning%s\n", o.check_file.c_str(), script_warnings_,
                   script_warnings_ == 1 ? "" : "s");
    else if (!o.quiet)
      std::fprintf(out_, "%s: no problems found\n", o.check_file.c_str());
    return 0;
  }
  return pack(o);
}

}  // namespace

int run_qoxpack(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Cli cli(out, err);
  // Both streams are flushed after the run, so a test that reads them in-process sees all the
  // text.
  int code = cli.run(argc, argv);
  std::fflush(out);
  std::fflush(err);
  return code;
}

}  // namespace qoxpack
