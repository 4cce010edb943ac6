// The installer's system actions with their portable rules: the script's
// Delete, Shortcut, Setup, Presetup and TempMode commands, removing the
// temporary folder, the remembered destination, shortcuts and special
// folders. The script's commands arrive parsed (ui/script.h); the single
// operations go through platform/os_actions.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/os_actions.h"

class RunContext;
struct RunState;
struct ScriptCommand;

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
void SplitLaunchCommand(const RunState& run, char* command, size_t size, bool slash_switches,
                        LaunchCommand* out);

// The pause after a launch; tests pass one that records instead of sleeping.
using PauseFunction = void (*)(uint32_t ms);

// Runs a Setup (presetup false) or Presetup command line from the current
// folder; edits the command in place. Waits for the program in temporary
// folder mode, in an unattended run (/q) and for presetup programs, with the
// start dialog hidden. A program that cannot be started, or that was waited
// for and ended with a code other than 0, is logged with its command; an
// unattended run then ends with that code (FatalError when the program could
// not be started).
void LaunchProgram(char* command, size_t size, bool presetup, RunContext& run,
                   PauseFunction pause = os::sleep_ms);

// The script's commands (see ui/script.h for their stages).
// Setup (presetup false) and Presetup: LaunchProgram on the command's value.
void RunSetupCommand(const ScriptCommand& command, bool presetup, RunContext& run);
// Delete: removes what the mask matches in the current folder (the
// destination); a mask that could reach outside it does nothing.
void DeleteMatches(const ScriptCommand& command);
// TempMode at its folder stage: makes the run's temporary folder (once) and
// asks the command's question, if any; a run that cannot make it fails with
// CreateError (Reporter::fail), for the app layer to end.
void make_run_temp_folder(const ScriptCommand& command, RunContext& run);
// Shortcut: KIND,TARGET,FOLDER,DESCRIPTION,NAME,ICON, in the places of the
// run's scope.
void make_shortcut(const ScriptCommand& command, RunContext& run);

// Adds a separator to a path that does not end with one: the path's own kind
// ("/" for a POSIX absolute path, else the first one it holds), a backslash
// when it holds none.
void AddPathSeparator(char* path, size_t size);

// Whether a Delete mask stays in the folder it is relative to, decided from
// its text alone: no root (a leading "\" or "/", which also starts a UNC
// name), no drive or stream (":" in any component) and no ".." component.
// A ".." is refused also after a component that it would lexically cancel
// ("sub\..\x"): "sub" may be a link or junction whose ".." is elsewhere.
bool is_contained_mask(std::string_view mask);

// Removes the temporary folder this run made (run.TempFolderPath) with all
// its contents, leaving it first when it is the current folder; nothing when
// the run made none.
void RemoveTempFolder(RunState& run);

// The value name under which the destination for `default_path` is kept:
// every ":", "\" and "/" becomes "%".
void DestinationValueName(const char* default_path, char* out, size_t size);
// Stores the destination for run.DefaultPath when run.RememberPath is on (in
// the places of run.Scope, as LoadDestination reads it).
void SaveDestination(const RunState& run, const char* destination);
// When run.RememberPath is on, replaces the buffer's text by the destination
// remembered for that text, if there is one.
void LoadDestination(const RunState& run, char* destination, size_t size);

// The working folder of a shortcut: the target's folder, the root keeping its
// separator ("E:\", "/"); empty for a target without a folder.
void ShortcutWorkingFolder(const char* target, char* out, size_t size);
// description, arguments and icon may be null. True when the file was saved.
bool CreateShortcut(const char* target, const char* link_path, const char* description, const char* arguments,
                    const char* icon);
// `folder` is an os::SpecialFolder. False when the folder is unknown.
bool SpecialFolderPath(int folder, os::InstallScope scope, char* out, size_t size);
