// The installer's system actions with their portable rules: running a setup
// program, removing the temporary folder, the remembered destination,
// shortcuts and special folders. The single operations go through
// platform/os_actions.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os_actions.h"

// The platform's rules for "/" in a command and for launched documents.
constexpr bool kSlashSwitches = os::kSlashSwitches;
constexpr bool kLaunchOpensDocuments = os::kLaunchOpensDocuments;
constexpr bool kLaunchByFullPath = os::kLaunchByFullPath;

// A setup command split into the file to run and its parameters.
struct LaunchCommand {
  char* file = nullptr;              // inside the command buffer
  const char* parameters = nullptr;  // null: none
  const char* verb = nullptr;        // "Install" for ".inf" files, else null
};

// Appends the module's own setup switches (run.SetupSwitches) to the command
// and splits it in place (`size` is the command buffer's size). With
// `slash_switches` a "/" directly after a character starts the parameters
// without cutting the file part (the Windows rule; on POSIX "/" separates
// folders and takes no part).
void SplitLaunchCommand(char* command, size_t size, bool slash_switches, LaunchCommand* out);

// Runs a Setup (presetup false) or Presetup command line from the current
// folder; edits the command in place. Waits for the program in temporary
// folder mode and for presetup programs, with the start dialog hidden.
void LaunchProgram(char* command, size_t size, bool presetup);

// Removes the temporary folder this run made (run.TempFolderPath) with all
// its contents, leaving it first when it is the current folder; nothing when
// the run made none.
void RemoveTempFolder();

// The value name under which the destination for `default_path` is kept:
// every ":", "\" and "/" becomes "%".
void DestinationValueName(const char* default_path, char* out, size_t size);
// Stores the destination for run.DefaultPath when run.RememberPath is on.
void SaveDestination(const char* destination);
// When run.RememberPath is on, replaces the buffer's text by the destination
// remembered for that text, if there is one.
void LoadDestination(char* destination, size_t size);

// The working folder of a shortcut: the target's folder, the root keeping its
// separator ("E:\", "/"); empty for a target without a folder.
void ShortcutWorkingFolder(const char* target, char* out, size_t size);
// description, arguments and icon may be null. True when the file was saved.
bool CreateShortcut(const char* target, const char* link_path, const char* description, const char* arguments,
                    const char* icon);
// `folder` is an os::SpecialFolder. False when the folder is unknown.
bool SpecialFolderPath(int folder, char* out, size_t size);

// Test seam: replaces the pause after a launch (null restores os::sleep_ms).
using SleepHook = void (*)(uint32_t ms);
void SetActionSleepHook(SleepHook hook);
