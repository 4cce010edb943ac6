#include "ui/actions.h"

#include <cstring>

#include "platform/os_actions.h"
#include "platform/os_misc.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/text.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

namespace {

SleepHook sleep_hook = nullptr;

void pause(uint32_t ms) {
  if (sleep_hook)
    sleep_hook(ms);
  else
    os::sleep_ms(ms);
}

}  // namespace

void SetActionSleepHook(SleepHook hook) {
  sleep_hook = hook;
}

void SplitLaunchCommand(char* command, size_t size, bool slash_switches, LaunchCommand* out) {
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

void LaunchProgram(char* command, size_t size, bool presetup) {
  LaunchCommand launch;
  SplitLaunchCommand(command, size, kSlashSwitches, &launch);
  const char* extension = find_extension(name_part(launch.file));
  bool is_exe = extension && compare_no_case(extension, ".exe") == 0;

  char file[kNameSize];
  copy_bounded(file, launch.file, sizeof file);
  if (file_exists(file, nullptr)) {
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
    // Once more as written, letting the system explain a failure itself.
    if (!os::start_program(command, launch.parameters, launch.verb, true, &process)) return;
  }

  // On POSIX the program shares the terminal: the installer ends when it does.
  if (run.TempFolderMode || presetup || !kLaunchOpensDocuments) {
    // Only a dialog on the screen is hidden and shown again: a silent run's
    // dialog has not been shown and must stay so.
    bool hidden = run.StartDialog && front_end().is_visible();
    if (hidden) front_end().set_visible(false);
    os::wait_input_idle(process, 2000);
    while (!os::wait_process(process, 100)) {
    }
    if (hidden) front_end().set_visible(true);
  }
  os::close_process(process);

  // Documents open in programs that may still be starting: give them time
  // before the files (in temporary folder mode: the folder) go away.
  if (is_exe || !kLaunchOpensDocuments) return;
  pause(!presetup && run.TempFolderMode ? 7000 : presetup ? 200 : 1000);
}

// Only the folder this run made goes, also after a declined question (the
// folder was made before it was asked) or a failed run; a folder the run did
// not make is never removed, whatever its name.
void RemoveTempFolder() {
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

void SaveDestination(const char* destination) {
  if (!run.RememberPath || !run.DefaultPath[0]) return;
  char name[kNameSize];
  DestinationValueName(run.DefaultPath, name, sizeof name);
  os::write_remembered_destination(name, destination);
}

void LoadDestination(char* destination, size_t size) {
  if (!run.RememberPath) return;
  char name[kNameSize], stored[kNameSize];
  DestinationValueName(destination, name, sizeof name);
  if (os::read_remembered_destination(name, stored, sizeof stored)) copy_bounded(destination, stored, size);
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

bool SpecialFolderPath(int folder, char* out, size_t size) {
  return os::special_folder_path(static_cast<os::SpecialFolder>(folder), out, size);
}
