#include "qoxpack/script_check.h"

#include <algorithm>
#include <cctype>

#include "sys/names.h"
#include "ui/script.h"

namespace qoxpack {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// The module's word for `name` (compared without regard to case), or "".
std::string command_word(const std::string& name) {
  for (size_t i = 0; const char* w = ScriptCommandWord(i); ++i)
    if (lower(name) == lower(w)) return w;
  return "";
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string nearest_word(const std::string& name) {
  std::string best;
  size_t best_distance = 3;  // further than two edits is no longer a typing slip
  for (size_t i = 0; const char* w = ScriptCommandWord(i); ++i) {
    size_t d = edit_distance(lower(name), lower(w));
    if (d < best_distance) best_distance = d, best = w;
  }
  return best;
}

// The module's spelling of a platform prefix, or "".
std::string platform_word(const std::string& prefix) {
  for (size_t i = 0; const char* w = ScriptPlatformWord(i); ++i)
    if (lower(prefix) == lower(w)) return w;
  return "";
}

// A command line of the script: its line number, platform ("" for a plain
// line) and command word.
struct WordUse {
  size_t line;
  std::string platform;
  std::string word;
};

// On each platform, the lines of that platform take the place of the plain
// lines of the same word. For Setup and Shortcut, a platform left with none
// (a platform line, no plain twin, no line of the other platform) and a plain
// line that both platforms replace are most likely slips: warned about.
void check_platform_twins(const std::vector<WordUse>& uses, std::vector<ScriptProblem>& warnings) {
  for (const char* word : {"Setup", "Shortcut"}) {
    const WordUse* first[2] = {};  // the first line per platform: Linux, Windows
    const WordUse* first_plain = nullptr;
    for (const WordUse& use : uses) {
      if (use.word != word) continue;
      if (use.platform.empty()) {
        if (!first_plain) first_plain = &use;
        continue;
      }
      const WordUse*& slot = first[use.platform == ScriptPlatformWord(0) ? 0 : 1];
      if (!slot) slot = &use;
    }
    std::vector<ScriptProblem> found;
    for (int p = 0; p < 2; ++p) {
      const WordUse* own = first[p];
      if (!own || first_plain || first[1 - p]) continue;
      std::string other = ScriptPlatformWord(size_t(1 - p));
      found.push_back({own->line, own->platform + "." + word + " has no plain " + word + " line (nor " +
                                      other + "." + word + "): the " + other + " module has no " + word});
    }
    if (first_plain && first[0] && first[1])
      found.push_back(
          {first_plain->line, std::string(word) + " is used on neither platform: " + ScriptPlatformWord(0) +
                                  "." + word + " and " + ScriptPlatformWord(1) + "." + word + " replace it"});
    warnings.insert(warnings.end(), found.begin(), found.end());
  }
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const ScriptProblem& a, const ScriptProblem& b) { return a.line < b.line; });
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The fields of a value as the module splits them.
std::vector<std::string> fields_of(const std::string& value) {
  std::vector<std::string> fields;
  std::string field(kScriptLineSize, '\0');
  for (const char* p = value.c_str(); p && (*p || fields.empty());) {
    p = SplitField(p, field.data());
    fields.emplace_back(field.c_str());
  }
  return fields;
}

// Lines split the way the module reads them: LF, CR or CR LF end a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// A problem with the value of a known command, or "".
std::string check_value(const std::string& word, bool has_value, const std::string& value) {
  if (word == "Silent" && !value.empty() && !std::isdigit(uint8_t(value[0])))
    return "Silent takes a digit 0..9, not \"" + value + "\"";
  if (word == "Overwrite" && !value.empty() && std::string("012").find(value[0]) == std::string::npos)
    return "Overwrite takes 0 (ask), 1 (replace) or 2 (skip), not \"" + value + "\"";
  if ((word == "Setup" || word == "Presetup" || word == "Delete") && trim(value).empty())
    return word + " needs a value";
  if (word == "Shortcut") {
    if (!has_value) return "Shortcut needs a value: kind, target, folder, description, name, icon";
    std::vector<std::string> f = fields_of(value);
    if (f.size() > 6) return "Shortcut takes at most 6 fields, not " + std::to_string(f.size());
    if (!f[0].empty() && std::string("PpSsTtDd").find(f[0][0]) == std::string::npos)
      return "Shortcut kind must be P, S, T or D, not \"" + f[0] + "\"";
    if (f.size() < 2 || trim(f[1]).empty()) return "Shortcut needs a target (second field)";
  }
  return "";
}

// A script's relative file names against the archive's entries, compared
// without regard to case as the Windows module's file system does.
class ArchiveNames {
 public:
  explicit ArchiveNames(const std::vector<std::string>* names) : known_(names != nullptr) {
    if (names) sorted_ = *names;
    std::sort(sorted_.begin(), sorted_.end(), less);
  }
  bool known() const { return known_; }

  // The files a Setup, Presetup or Shortcut value names that the archive
  // lacks, each in double quotes.
  std::vector<std::string> missing_files(const std::string& word, const std::string& value) const {
    std::vector<std::string> missing;
    auto check = [&](const std::string& file) {
      if (checked(file) && !has(file) && !has(file + ".exe")) missing.push_back("\"" + file + "\"");
    };
    if (word == "Setup" || word == "Presetup") {
      // The program as the module splits the command: quoted, or up to the
      // first blank.
      std::string command = value.substr(std::min(value.size(), value.find_first_not_of(' ')));
      if (command.empty()) return missing;
      if (command[0] == '"')
        check(command.substr(1, command.find('"', 1) - 1));
      else
        check(command.substr(0, command.find(' ')));
    } else if (word == "Shortcut") {
      std::vector<std::string> f = fields_of(value);
      if (f.size() > 1 && !f[1].empty()) {
        const std::string& target = f[1];
        if (target[0] == '"') {
          check(target.substr(1, target.find('"', 1) - 1));
        } else if (!has(target)) {
          // The module takes the longest part before a blank that names a
          // file as the target, the rest as its arguments.
          bool found = false;
          for (size_t blank = target.find(' '); blank != std::string::npos && !found;
               blank = target.find(' ', blank + 1))
            found = has(target.substr(0, blank)) || has(target.substr(0, blank) + ".exe");
          if (!found) check(target);
        }
      }
      if (f.size() > 5 && !f[5].empty()) check(f[5]);
    }
    return missing;
  }

 private:
  static bool less(const std::string& a, const std::string& b) {
    return compare_no_case(a.c_str(), b.c_str()) < 0;
  }
  // Relative names only: an absolute one or one built from %VARIABLES% names
  // something outside the archive or unknown until the installer runs.
  static bool checked(const std::string& file) {
    return !file.empty() && file.find('%') == std::string::npos && file[0] != '/' && file[0] != '\\' &&
           !(file.size() > 1 && file[1] == ':');
  }
  bool has(std::string file) const {
    for (char& c : file)
      if (c == '/') c = '\\';
    while (file.compare(0, 2, ".\\") == 0) file.erase(0, 2);
    return std::binary_search(sorted_.begin(), sorted_.end(), file, less);
  }

  bool known_;
  std::vector<std::string> sorted_;
};

}  // namespace

bool strip_bom(std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) return false;
  text.erase(0, 3);
  return true;
}

std::vector<ScriptProblem> check_script(const std::string& text,
                                        const std::vector<std::string>* archive_names,
                                        std::vector<ScriptProblem>* warnings) {
  std::vector<ScriptProblem> problems;
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    problems.push_back({1, "the script is UTF-16 text: save it as UTF-8"});
    return problems;
  }
  ArchiveNames names(archive_names);
  std::vector<std::string> lines = lines_of(text);
  std::vector<WordUse> uses;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t number = i + 1;
    auto report = [&](const std::string& message) { problems.push_back({number, message}); };
    // Skips the text block that starts on the next line; false when it is
    // not closed (reported).
    auto skip_block = [&]() {
      size_t close = i + 2;
      while (close < lines.size() && (lines[close].empty() || lines[close][0] != '}')) ++close;
      if (close == lines.size()) {
        problems.push_back({i + 2, "the block opened here has no closing \"}\" line"});
        return false;
      }
      i = close;
      return true;
    };
    bool block_follows = i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] == '{';
    if (line.size() >= kScriptLineSize)
      report("line longer than " + std::to_string(kScriptLineSize - 1) + " characters");
    if (trim(line).empty() || line[0] == ';') continue;
    size_t eq = line.find('=');
    bool has_value = eq != std::string::npos;
    std::string name = line.substr(0, eq);
    std::string value = has_value ? line.substr(eq + 1) : "";
    // "Linux.Setup": a line for one platform.
    std::string platform;
    if (size_t dot = name.find('.'); dot != std::string::npos) {
      platform = platform_word(name.substr(0, dot));
      if (platform.empty()) {
        report("unknown platform \"" + name.substr(0, dot) + "\" in \"" + trim(name) +
               "\" (Linux or Windows): the module would ignore this line");
        if (block_follows && !skip_block()) break;
        continue;
      }
      name = name.substr(dot + 1);
    }
    std::string word = command_word(name);
    if (!word.empty()) uses.push_back({number, platform, word});
    if (word.empty()) {
      if (!command_word(trim(name)).empty()) {
        report("blanks around \"" + trim(name) + "\": the module would ignore this line");
      } else {
        std::string hint = nearest_word(trim(name));
        report("unknown command \"" + trim(name) + "\"" +
               (hint.empty() ? "" : " (did you mean " + hint + "?)"));
      }
      // The block of a misspelt License or Text is its text, not commands.
      if (block_follows && !skip_block()) break;
      continue;
    }
    if (std::string message = check_value(word, has_value, value); !message.empty()) report(message);
    if (warnings && names.known())
      for (const std::string& missing : names.missing_files(word, value))
        warnings->push_back({number, word + " names " + missing + ", which is not in the archive"});
    // A text block follows Text without "=" and every License; its lines are
    // free text, up to a "}" line.
    if (word == "License" || (word == "Text" && !has_value)) {
      if (!block_follows) {
        report(word + " needs its text in a block on the following lines: \"{\", the text, \"}\"");
        continue;
      }
      if (!skip_block()) break;
    }
  }
  if (warnings) check_platform_twins(uses, *warnings);
  return problems;
}

bool wants_utf16(const std::string& text) {
  bool wide = false;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = uint8_t(text[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra == 1 && c < 0xC2) || i + size_t(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((uint8_t(text[i + size_t(k)]) & 0xC0) != 0x80) return false;
    wide |= extra > 0;
    i += size_t(extra) + 1;
  }
  return wide;
}

}  // namespace qoxpack
