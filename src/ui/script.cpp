#include "ui/script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "platform/os_text.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/report.h"
#include "sys/text.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

namespace {

enum Command : int {
  CmdDelete,
  CmdText,
  CmdTitle,
  CmdPath,
  CmdSilent,
  CmdOverwrite,
  CmdSetup,
  CmdTempMode,
  CmdLicense,
  CmdPresetup,
  CmdExtSign,
  CmdShortcut,
  CmdSavePath,
  CmdNone,
};

constexpr const char* kCommandWords[] = {"Delete",    "Text",     "Title",    "Path",    "Silent",
                                         "Overwrite", "Setup",    "TempMode", "License", "Presetup",
                                         "ExtSign",   "Shortcut", "SavePath"};
constexpr int kFieldCount = 6;
constexpr char kTempPrefix[] = "QoxSFX";

bool script_utf8 = false;

// One line of the script, split.
struct ScriptLine {
  char name[kScriptLineSize];
  char value[kScriptLineSize];
  bool has_value;
  char fields[kFieldCount][kScriptLineSize];
  const char* next;  // the line after this one
};

Command find_command(const char* name) {
  for (int i = 0; i < CmdNone; ++i)
    if (compare_no_case(name, kCommandWords[i]) == 0) return Command(i);
  return CmdNone;
}

size_t length_of(const char* s) {
  return std::strlen(s);
}

// The separator to add to a path: the path's own kind ("/" for a POSIX
// absolute path), a backslash otherwise.
char separator_for(const char* path) {
  if (path[0] == '/') return '/';
  for (const char* p = path; *p; ++p)
    if (*p == '\\') return '\\';
  return std::strchr(path, '/') ? '/' : '\\';
}

void add_separator(char* path, size_t size) {
  size_t n = length_of(path);
  if (n > 0 && is_separator(path[n - 1])) return;
  char sep[2] = {separator_for(path), 0};
  append_bounded(path, sep, size);
}

// Appends `piece` to the heap text *text (created empty the first time).
void append_heap(char** text, const char* piece) {
  size_t old = *text ? length_of(*text) : 0;
  size_t add = length_of(piece);
  char* grown = static_cast<char*>(checked_realloc(*text, old + add + 1));
  std::memcpy(grown + old, piece, add + 1);
  *text = grown;
}

// A Delete value is a mask relative to the destination. One that could reach
// outside it (an absolute path, a drive, a ".." component) is refused: the
// command would otherwise delete files anywhere the user may write.
bool is_contained_mask(const char* value) {
  if (is_separator(value[0]) || std::strchr(value, ':')) return false;
  const char* component = value;
  for (const char* p = value;; ++p) {
    if (*p == 0 || is_separator(*p)) {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*p == 0) break;
      component = p + 1;
    }
  }
  return true;
}

void delete_matches(const char* value) {
  if (!is_contained_mask(value)) return;
  char current[kNameSize];
  if (!os::current_directory(current, sizeof current)) return;
  char mask[kNameSize] = {};
  if (!os::kDeleteBelowCurrent) {
    copy_bounded(mask, current, sizeof mask);
    add_separator(mask, sizeof mask);
  }
  if (length_of(mask) + length_of(value) >= sizeof mask) return;  // a cut mask could match other names
  append_bounded(mask, value, sizeof mask);

  char root[kNameSize] = {};
  path_root(current, root);
  // Deleting folders by a wildcard is not done from the root of a drive.
  bool root_folder = !(length_of(current) >= 4 && length_of(root) < length_of(current));
  bool wildcards = std::strpbrk(value, "*?") != nullptr;

  FileScan scan;
  scan.set_scan_mask(mask);
  FoundFile found;
  while (scan.scan_next(found)) {
    const char* name = found.name;
    clear_attributes(name, nullptr);
    if (found.is_directory && os::nt_major_version() != 4) {
      if (root_folder && wildcards) return;
      os::delete_tree(name);
    }
    if (get_file_attributes(name, nullptr) == kInvalidAttributes) continue;
    if (delete_file(name, nullptr)) continue;
    // In use: move it out of the way and let the system delete it later.
    char moved[kNameSize + 32];
    for (int n = 0; n < 100000; ++n) {
      std::snprintf(moved, sizeof moved, "%s.%d.tmp", name, n);
      if (!file_exists(moved, nullptr)) {
        if (os::move_file(name, moved) && os::nt_major_version() != 0) os::delete_at_restart(moved);
        break;
      }
    }
  }
}

void set_path(const char* value) {
  const char* rest = value[0] == '"' ? value + 1 : value;
  char destination[kNameSize] = {};
  if (rest[0] == '.' && is_separator(rest[1])) {
    copy_bounded(destination, rest + 2, sizeof destination);
  } else if (is_separator(rest[0]) || (rest[0] && rest[1] == ':')) {
    copy_bounded(destination, rest, sizeof destination);
  } else {
    if (!os::program_files_folder(destination, sizeof destination)) destination[0] = 0;
    if (destination[0]) add_separator(destination, sizeof destination);
    append_bounded(destination, rest, sizeof destination);
  }
  size_t n = length_of(destination);
  if (n > 0 && destination[n - 1] == '"') destination[n - 1] = 0;

  copy_bounded(run.DefaultPath, destination, sizeof run.DefaultPath);
  if (run.RememberPath) LoadDestination(destination, sizeof destination);
  FrontEnd& fe = front_end();
  fe.set_destination(destination);
  fe.add_destination(run.DefaultPath);
  if (std::strcmp(destination, run.DefaultPath) != 0) fe.add_destination(destination);
}

void set_silent(const char* value) {
  if (run.SilentMode == 1) return;
  run.SilentMode = is_digit(value[0]) ? value[0] - '0' : 2;
}

void set_overwrite(const char* value) {
  switch (value[0]) {
    case 0:
    case '1':
      run.OverwriteAll = true, run.SkipAll = false;
      break;
    case '0':
      run.OverwriteAll = false, run.SkipAll = false;
      break;
    case '2':
      run.OverwriteAll = false, run.SkipAll = true;
      break;
    default:
      break;
  }
}

// The folder is made here, not on Install: a name that is only picked now
// could be taken by another user before then, and the run would extract into
// (and start the setup program from) their folder. Made once a run, also when
// the script holds TempMode twice.
void temp_folder(const ScriptLine& line) {
  if (!run.TempFolderPath[0] && !os::make_temp_folder(run.TempFolderPath, sizeof run.TempFolderPath)) {
    run.TempFolderPath[0] = 0;
    std::string reason = os::error_text(os::get_last_error());
    char temp[kNameSize], name[kNameSize + 16];
    if (!os::temp_path(temp, sizeof temp)) temp[0] = 0;
    add_separator(temp, sizeof temp);
    std::snprintf(name, sizeof name, "%s%s...", temp, kTempPrefix);
    char text[kNameSize + 512];
    std::snprintf(text, sizeof text, LoadText(MsgCannotCreateFolder), name);
    append_bounded(text, ": ", sizeof text);
    append_bounded(text, reason.c_str(), sizeof text);
    LogError("%s", text);
    fatal_exit(CreateError);
  }
  front_end().set_destination(run.TempFolderPath);

  if (!line.value[0] || run.SilentSwitch) return;
  char question[kScriptLineSize], caption[kScriptLineSize];
  const char* at = std::strchr(line.value, '@');
  if (!std::strchr(line.value, ',') && at && at[1]) {
    size_t q = size_t(at - line.value);
    std::memcpy(question, line.value, q);
    question[q] = 0;
    copy_bounded(caption, at + 1, sizeof caption);
  } else {
    copy_bounded(question, line.fields[0], sizeof question);
    copy_bounded(caption, line.fields[1], sizeof caption);
  }
  UnescapeMessage(question);
  if (!front_end().message_box(question, caption, BoxQuestion)) {
    run.TempPromptDeclined = true;
    run.CancelState = 1;
    front_end().end_dialog(1);
  }
}

// Target and arguments of a Shortcut target field.
void split_shortcut_target(const char* field, char* target, char* arguments) {
  target[0] = arguments[0] = 0;
  if (field[0] == '"') {
    const char* close = field + 1;
    while (*close && *close != '"') close = next_char(close);
    size_t n = size_t(close - (field + 1));
    if (n >= kNameSize) n = kNameSize - 1;
    std::memcpy(target, field + 1, n);
    target[n] = 0;
    if (*close) copy_bounded(arguments, close + 1, kScriptLineSize);
    return;
  }
  copy_bounded(target, field, kNameSize);
  if (file_exists(field, nullptr)) return;
  // Try every blank (and on Windows every "/") as the end of the file name;
  // the last split that names an existing file wins.
  char prefix[kNameSize];
  for (const char* p = field; *p; p = next_char(p)) {
    if (*p != ' ' && !(kSlashSwitches && *p == '/')) continue;
    size_t n = size_t(p - field);
    if (n >= kNameSize) break;
    std::memcpy(prefix, field, n);
    prefix[n] = 0;
    if (!file_exists(prefix, nullptr)) continue;
    copy_bounded(target, prefix, kNameSize);
    const char* args = p;
    if (*p == ' ')
      while (*args == ' ') ++args;
    copy_bounded(arguments, args, kScriptLineSize);
  }
}

void make_shortcut(const ScriptLine& line) {
  const char* kind_field = line.fields[0];
  const char* target_field = line.fields[1];
  const char* folder_field = line.fields[2];
  const char* description = line.fields[3];
  const char* name_field = line.fields[4];
  const char* icon = line.fields[5];

  int folder = os::FolderDesktop;
  switch (kind_field[0] & ~0x20) {
    case 'P':
      folder = os::FolderPrograms;
      break;
    case 'S':
      folder = os::FolderStartMenu;
      break;
    case 'T':
      folder = os::FolderStartup;
      break;
    default:
      break;
  }
  char target[kNameSize], arguments[kScriptLineSize], full_target[kNameSize];
  split_shortcut_target(target_field, target, arguments);
  full_path_name(target, full_target);

  // Without its folder (no desktop for an install for all users) there is no
  // shortcut, rather than one made in the destination or the root.
  char link[kNameSize] = {};
  if (!SpecialFolderPath(folder, link, sizeof link) || !link[0]) return;
  add_separator(link, sizeof link);
  if (folder_field[0]) {
    append_bounded(link, folder_field, sizeof link);
    add_separator(link, sizeof link);
  }
  char notify[kNameSize];
  copy_bounded(notify, link, sizeof notify);
  append_bounded(link, name_field[0] ? name_field : name_part(target_field), sizeof link);
  const char* extension = find_extension(name_part(link));
  if (!extension || compare_no_case(extension, ".lnk") != 0) append_bounded(link, ".lnk", sizeof link);

  create_path(link, nullptr, true);
  CreateShortcut(full_target, link, description[0] ? description : nullptr,
                 arguments[0] ? arguments : nullptr, icon[0] ? icon : nullptr);
  if (notify[0]) os::notify_folder_changed(notify);
}

void set_license(const ScriptLine& line) {
  if (line.value[0]) copy_bounded(run.LicenseCaption, line.value, sizeof run.LicenseCaption);
  std::free(run.LicenseText);
  run.LicenseText = ReadTextBlock(line.next);
}

void add_text(const ScriptLine& line) {
  if (run.IntroText) append_heap(&run.IntroText, "<br>");
  if (line.has_value) {
    append_heap(&run.IntroText, line.value);
  } else {
    char* block = ReadTextBlock(line.next);
    append_heap(&run.IntroText, block);
    std::free(block);
  }
}

void execute(Command command, int stage, ScriptLine& line) {
  switch (command) {
    case CmdDelete:
      if (stage == StageBeforeExtract) delete_matches(line.value);
      break;
    case CmdText:
      if (stage == StageDialog) add_text(line);
      break;
    case CmdTitle:
      if (stage == StageDialog) front_end().set_caption(line.value);
      break;
    case CmdPath:
      if (stage == StageDialog) set_path(line.value);
      break;
    case CmdSilent:
      set_silent(line.value);
      break;
    case CmdOverwrite:
      set_overwrite(line.value);
      break;
    case CmdSetup:
      if (stage == StageSetup) LaunchProgram(line.value, sizeof line.value, false);
      break;
    case CmdTempMode:
      if (stage == StagePrepare) {
        run.TempFolderMode = true;
        if (run.SilentMode == 0) run.SilentMode = 2;
      } else if (stage == StageTempFolder) {
        temp_folder(line);
      }
      break;
    case CmdLicense:
      if (stage == StageLicense) set_license(line);
      break;
    case CmdPresetup:
      if (stage == StagePresetup) LaunchProgram(line.value, sizeof line.value, true);
      break;
    case CmdShortcut:
      // Shortcuts to files that failed to extract would point at nothing.
      if (stage == StageAfterExtract && run.ErrorCount == 0 && run.CancelState == 0) make_shortcut(line);
      break;
    case CmdSavePath:
      if (stage == StagePrepare) run.RememberPath = true;
      break;
    case CmdExtSign:
    case CmdNone:
      break;
  }
}

}  // namespace

const char* ReadScriptLine(const char* position, char* line, char* value, bool* has_value) {
  if (has_value) *has_value = false;
  line[0] = 0;
  if (value) value[0] = 0;
  if (!position || !*position) return nullptr;

  char raw[kScriptLineSize];
  size_t name_length = 0, raw_length = 0, total = 0;
  bool in_value = false;
  const char* p = position;
  for (; *p && *p != '\r' && *p != '\n'; ++p) {
    // The rest of an over-long line is passed over.
    if (total++ >= kScriptLineSize - 1) continue;
    if (value && !in_value && *p == '=') {
      in_value = true;
      continue;
    }
    if (in_value)
      raw[raw_length++] = *p;
    else
      line[name_length++] = *p;
  }
  if (*p == '\r') ++p;
  if (*p == '\n') ++p;
  line[name_length] = 0;
  if (in_value) {
    raw[raw_length] = 0;
    os::expand_environment(raw, value, kScriptLineSize);
    if (has_value) *has_value = true;
  }
  return p;
}

const char* SplitField(const char* position, char* field) {
  field[0] = 0;
  if (!position || !*position) return nullptr;
  size_t n = 0;
  auto put = [&](char c) {
    if (n < kScriptLineSize - 1) field[n++] = c;
  };
  bool quoted = false;
  const char* p = position;
  while (*p) {
    if (*p == ',' && !quoted) {
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      field[n] = 0;
      return p;
    }
    if (*p == '"') {
      if (p[1] == '"') {
        // A pair alone at the start of a field is an empty quoted field;
        // anywhere else it stands for one literal double quote.
        bool empty_field = !quoted && p == position && (p[2] == ',' || p[2] == 0);
        if (!empty_field) put('"');
        p += 2;
        continue;
      }
      if (quoted) {
        quoted = false;
      } else if (std::strchr(p + 1, '"')) {
        quoted = true;
      } else {
        put('"');
      }
      ++p;
      continue;
    }
    put(*p++);
  }
  field[n] = 0;
  return p;
}

char* ReadTextBlock(const char* position) {
  char* text = static_cast<char*>(checked_alloc(kScriptBlockSize));
  text[0] = 0;
  size_t length = 0;
  char line[kScriptLineSize];
  while ((position = ReadScriptLine(position, line, nullptr, nullptr)) != nullptr) {
    if (length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    append_bounded(text, line, kScriptBlockSize);
    length = length_of(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
    append_bounded(text, "\r\n", kScriptBlockSize);
    length = length_of(text);
  }
  return text;
}

void UnescapeMessage(char* text) {
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

const char* LicenseCaption() {
  return run.LicenseCaption;
}
void ResetLicenseCaption() {
  run.LicenseCaption[0] = 0;
}

namespace {

// A UTF-8 script keeps its texts as they are for the front end to show, but
// what it hands to the file system and to programs has to be in the ANSI
// code page like every other name of the run.
bool is_display_command(Command command) {
  return command == CmdText || command == CmdTitle || command == CmdLicense || command == CmdTempMode;
}

void to_ansi(ScriptLine& line) {
  utf8_to_narrow(line.value, line.value, sizeof line.value);
  for (auto& field : line.fields) utf8_to_narrow(field, field, sizeof field);
}

bool ansi_is_utf8() {
  bool lead[256];
  return os::ansi_code_page(lead) == os::AnsiKind::Utf8;
}

}  // namespace

bool ScriptIsUtf8() {
  return script_utf8;
}

void RunScript(int stage, const char* text) {
  if (!text) return;
  script_utf8 = starts_with_utf8_bom(text, std::strlen(text));
  if (script_utf8) text += 3;
  bool convert = script_utf8 && !ansi_is_utf8();
  // About 32 KiB of line buffers: kept off the stack of the dialog procedure.
  ScriptLine* line = static_cast<ScriptLine*>(checked_alloc(sizeof(ScriptLine)));
  for (const char* position = text;;) {
    line->next = ReadScriptLine(position, line->name, line->value, &line->has_value);
    if (!line->next) break;
    const char* field = line->value;
    for (auto& f : line->fields) field = SplitField(field, f);
    Command command = find_command(line->name);
    if (convert && !is_display_command(command)) to_ansi(*line);
    execute(command, stage, *line);
    position = line->next;
  }
  std::free(line);
}

const char* ScriptCommandWord(size_t index) {
  return index < sizeof kCommandWords / sizeof kCommandWords[0] ? kCommandWords[index] : nullptr;
}
