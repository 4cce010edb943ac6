#include "ui/actions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/report.h"
#include "sys/text.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/run_state.h"
#include "ui/script.h"

namespace {

constexpr char kTempPrefix[] = "QoxSFX";

// The separator to add to a path: the path's own kind ("/" for a POSIX
// absolute path), a backslash otherwise.
char separator_for(const char* path) {
  if (path[0] == '/') return '/';
  for (const char* p = path; *p; ++p)
    if (*p == '\\') return '\\';
  return std::strchr(path, '/') ? '/' : '\\';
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

}  // namespace

void AddPathSeparator(char* path, size_t size) {
  size_t n = std::strlen(path);
  if (n > 0 && is_separator(path[n - 1])) return;
  char sep[2] = {separator_for(path), 0};
  append_bounded(path, sep, size);
}

bool is_contained_mask(std::string_view mask) {
  if (!mask.empty() && is_separator(mask[0])) return false;  // "\x", "/x", "\\srv\share"
  while (true) {
    size_t end = 0;
    while (end < mask.size() && !is_separator(mask[end])) ++end;
    std::string_view component = mask.substr(0, end);
    if (component.find(':') != std::string_view::npos) return false;  // "C:x", "C:\x", "name:stream"
    if (component == "..") return false;
    if (end == mask.size()) return true;
    mask.remove_prefix(end + 1);
  }
}

void DeleteMatches(const ScriptCommand& command) {
  const char* value = command.value.c_str();
  if (!is_contained_mask(value)) return;
  char current[kNameSize];
  if (!os::current_directory(current, sizeof current)) return;
  char mask[kNameSize] = {};
  if (!os::kDeleteBelowCurrent) {
    copy_bounded(mask, current, sizeof mask);
    AddPathSeparator(mask, sizeof mask);
  }
  if (std::strlen(mask) + std::strlen(value) >= sizeof mask) return;  // a cut mask could match other names
  append_bounded(mask, value, sizeof mask);

  char root[kNameSize] = {};
  path_root(current, root);
  // Deleting folders by a wildcard is not done from the root of a drive.
  bool root_folder = !(std::strlen(current) >= 4 && std::strlen(root) < std::strlen(current));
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

// The folder is made here, not on Install: a name that is only picked now
// could be taken by another user before then, and the run would extract into
// (and start the setup program from) their folder. Made once a run, also when
// the script holds TempMode twice.
void make_run_temp_folder(const ScriptCommand& command, RunContext& run) {
  if (!run.TempFolderPath[0] && !os::make_temp_folder(run.TempFolderPath, sizeof run.TempFolderPath)) {
    run.TempFolderPath[0] = 0;
    std::string reason = os::error_text(os::get_last_error());
    char temp[kNameSize], name[kNameSize + 16];
    if (!os::temp_path(temp, sizeof temp)) temp[0] = 0;
    AddPathSeparator(temp, sizeof temp);
    std::snprintf(name, sizeof name, "%s%s...", temp, kTempPrefix);
    char text[kNameSize + 512];
    std::snprintf(text, sizeof text, run.LoadText(MsgCannotCreateFolder), name);
    append_bounded(text, ": ", sizeof text);
    append_bounded(text, reason.c_str(), sizeof text);
    run.LogError("%s", text);
    run.fail(CreateError);
    return;
  }
  run.front_end().set_destination(run.TempFolderPath);

  if (command.value.empty() || run.SilentSwitch) return;
  const char* value = command.value.c_str();
  char question[kScriptLineSize], caption[kScriptLineSize];
  const char* at = std::strchr(value, '@');
  if (!std::strchr(value, ',') && at && at[1]) {
    size_t q = size_t(at - value);
    std::memcpy(question, value, q);
    question[q] = 0;
    copy_bounded(caption, at + 1, sizeof caption);
  } else {
    copy_bounded(question, command.fields[0].c_str(), sizeof question);
    copy_bounded(caption, command.fields[1].c_str(), sizeof caption);
  }
  UnescapeMessage(question);
  if (!run.front_end().message_box(question, caption, BoxQuestion)) {
    run.TempPromptDeclined = true;
    run.CancelState = 1;
    run.front_end().end_dialog(1);
  }
}

void make_shortcut(const ScriptCommand& command, RunContext& run) {
  os::InstallScope scope = run.Scope;
  const char* kind_field = command.fields[0].c_str();
  const char* target_field = command.fields[1].c_str();
  const char* folder_field = command.fields[2].c_str();
  const char* description = command.fields[3].c_str();
  const char* name_field = command.fields[4].c_str();
  const char* icon = command.fields[5].c_str();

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
  if (!SpecialFolderPath(folder, scope, link, sizeof link) || !link[0]) {
    if (const char* note = os::special_folder_note(static_cast<os::SpecialFolder>(folder), scope))
      run.LogText(note);
    return;
  }
  AddPathSeparator(link, sizeof link);
  if (folder_field[0]) {
    append_bounded(link, folder_field, sizeof link);
    AddPathSeparator(link, sizeof link);
  }
  char notify[kNameSize];
  copy_bounded(notify, link, sizeof notify);
  append_bounded(link, name_field[0] ? name_field : name_part(target_field), sizeof link);
  const char* extension = find_extension(name_part(link));
  if (!extension || compare_no_case(extension, ".lnk") != 0) append_bounded(link, ".lnk", sizeof link);

  create_path(link, nullptr, true);
  CreateShortcut(full_target, link, description[0] ? description : nullptr,
                 arguments[0] ? arguments : nullptr, icon[0] ? icon : nullptr);
  if (notify[0]) os::notify_folder_changed(notify, scope);
}

void SplitLaunchCommand(const RunState& run, char* command, size_t size, bool slash_switches,
                        LaunchCommand* out) {
  // The switches the module received reach the setup program too.
  if (run.SetupSwitches[0]) {
    if (run.SetupSwitches[0] != ' ') append_bounded(command, " ", size);
    append_bounded(command, run.SetupSwitches, size);
  }
  out->file = command[0] == '"' ? command + 1 : command;
  out->parameters = nullptr;
  for (char* p = command; *p; ++p) {
    if (*p == '"') {
      if (char* close = std::strchr(p + 1, '"')) {
        *close = 0;
        out->parameters = close + 1;
      }
      break;
    }
    if (*p == ' ') {
      *p = 0;
      out->parameters = p + 1;
      break;
    }
    if (slash_switches && p[1] == '/') {
      out->parameters = p + 1;
      break;
    }
  }
  const char* extension = find_extension(name_part(out->file));
  out->verb = extension && compare_no_case(extension, ".inf") == 0 ? "Install" : nullptr;
}

namespace {

// "Setup "COMMAND" ..." in the run log and on standard error: the program's
// window (or the closed start dialog) shows nothing of it.
void log_launch(RunContext& run, bool presetup, const char* command, const char* what) {
  std::string line = std::string(presetup ? "Presetup" : "Setup") + " \"" + command + "\" " + what;
  log_failure(run, line.c_str());
}

}  // namespace

void LaunchProgram(char* command, size_t size, bool presetup, RunContext& run, PauseFunction pause) {
  std::string written = command;  // for the log: the split below edits the buffer
  LaunchCommand launch;
  SplitLaunchCommand(run, command, size, kSlashSwitches, &launch);
  const char* extension = find_extension(name_part(launch.file));
  bool is_exe = extension && compare_no_case(extension, ".exe") == 0;

  char file[kNameSize];
  copy_bounded(file, launch.file, sizeof file);
  bool exists = file_exists(file, nullptr);
  if (exists) {
    if (kLaunchByFullPath) {
      full_path_name(launch.file, file);
    } else if (!is_separator(file[0])) {
      // "./" keeps a bare name from being looked up in PATH.
      copy_bounded(file, "./", sizeof file);
      append_bounded(file, launch.file, sizeof file);
    }
  } else if (presetup) {
    char with_exe[kNameSize];
    copy_bounded(with_exe, file, sizeof with_exe);
    append_bounded(with_exe, ".exe", sizeof with_exe);
    if (!file_exists(with_exe, nullptr)) return;
  }

  os::ProcessHandle process = nullptr;
  if (!os::start_program(file, launch.parameters, launch.verb, false, &process)) {
    // Once more as written, letting the system explain a failure itself; a
    // file that is not there is named by our own message instead, the
    // system's would not say which file it missed.
    if (!os::start_program(command, launch.parameters, launch.verb, exists, &process)) {
      char text[kNameSize + 128];
      std::snprintf(text, sizeof text, exists ? "could not be started: %s" : "was not found: %s",
                    exists ? os::error_text(os::get_last_error()).c_str() : launch.file);
      log_launch(run, presetup, written.c_str(), text);
      if (!exists && kLaunchOpensDocuments && !run.QuietMode) {
        std::snprintf(text, sizeof text, run.LoadText(MsgCannotOpen), launch.file);
        run.front_end().message_box(text, run.LoadText(MsgError), BoxError);
      }
      if (run.QuietMode && !presetup) run.set_exit_code(FatalError);
      return;
    }
  }

  // On POSIX the program shares the terminal: the installer ends when it
  // does. An unattended run ends with the program's code, so it waits too.
  int code = 0;
  bool waited = run.TempFolderMode || presetup || !kLaunchOpensDocuments || run.QuietMode;
  if (waited) {
    // Only a dialog on the screen is hidden and shown again: a silent run's
    // dialog has not been shown and must stay so.
    bool hidden = run.StartDialog && run.front_end().is_visible();
    if (hidden) run.front_end().set_visible(false);
    os::wait_input_idle(process, 2000);
    while (!os::wait_process(process, 100, &code)) {
    }
    if (hidden) run.front_end().set_visible(true);
  }
  os::close_process(process);
  if (waited && code != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "ended with exit code %d", code);
    log_launch(run, presetup, written.c_str(), text);
    if (run.QuietMode && !presetup) run.set_exit_code(code);
  }

  // Documents open in programs that may still be starting: give them time
  // before the files (in temporary folder mode: the folder) go away.
  if (is_exe || !kLaunchOpensDocuments) return;
  pause(!presetup && run.TempFolderMode ? 7000 : presetup ? 200 : 1000);
}

void RunSetupCommand(const ScriptCommand& command, bool presetup, RunContext& run) {
  char buffer[kScriptLineSize];
  copy_bounded(buffer, command.value.c_str(), sizeof buffer);
  LaunchProgram(buffer, sizeof buffer, presetup, run);
}

// Only the folder this run made goes, also after a declined question (the
// folder was made before it was asked) or a failed run; a folder the run did
// not make is never removed, whatever its name.
void RemoveTempFolder(RunState& run) {
  if (!run.TempFolderPath[0]) return;
  char current[kNameSize];
  if (os::current_directory(current, sizeof current) && compare_no_case(current, run.TempFolderPath) == 0)
    os::set_current_directory("..");
  os::remove_temp_folder(run.TempFolderPath);
  run.TempFolderPath[0] = 0;
}

void DestinationValueName(const char* default_path, char* out, size_t size) {
  copy_bounded(out, default_path, size);
  for (char* p = out; *p; ++p)
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

void SaveDestination(const RunState& run, const char* destination) {
  if (!run.RememberPath || !run.DefaultPath[0]) return;
  char name[kNameSize];
  DestinationValueName(run.DefaultPath, name, sizeof name);
  os::write_remembered_destination(name, run.Scope, destination);
}

void LoadDestination(const RunState& run, char* destination, size_t size) {
  if (!run.RememberPath) return;
  char name[kNameSize], stored[kNameSize];
  DestinationValueName(destination, name, sizeof name);
  if (os::read_remembered_destination(name, run.Scope, stored, sizeof stored))
    copy_bounded(destination, stored, size);
}

void ShortcutWorkingFolder(const char* target, char* out, size_t size) {
  copy_bounded(out, target, size);
  char* last = nullptr;
  for (char* p = out; *p; p = next_char(p))
    if (is_separator(*p)) last = p;
  if (!last) {
    out[0] = 0;
    return;
  }
  // "E:\app.exe" keeps "E:\" and "/app" keeps "/": a bare "E:" or "" would
  // name another folder.
  bool keep_separator = last == out || (last == out + 2 && out[1] == ':');
  last[keep_separator ? 1 : 0] = 0;
}

bool CreateShortcut(const char* target, const char* link_path, const char* description, const char* arguments,
                    const char* icon) {
  char working[kNameSize];
  ShortcutWorkingFolder(target, working, sizeof working);
  return os::create_shortcut(target, link_path, description, arguments, icon, working[0] ? working : nullptr);
}

bool SpecialFolderPath(int folder, os::InstallScope scope, char* out, size_t size) {
  return os::special_folder_path(static_cast<os::SpecialFolder>(folder), scope, out, size);
}
