// The installer script: the archive comment read as one command a line.
//
// The comment is parsed once, at the start of the run, into a list of
// commands (ParseScript); each run stage then walks that list and carries out
// the commands that belong to it (RunScript). Parsing touches nothing: the
// file-system work of Delete, Shortcut, Setup, Presetup and TempMode lives in
// ui/actions.cpp and takes the parsed command.
//
// Per-platform lines: a command name may carry the prefix "Linux." or
// "Windows." ("Linux.Setup=postinstall"). A module made to the original rules
// reads such a line as an unknown command and passes it over. This module
// drops the lines of the other platform, and when the script holds at least
// one line for its own platform with a command word, every plain line with
// that word is dropped: the platform's lines take the place of the plain ones
// as a group (two "Windows.Shortcut" lines replace all "Shortcut" lines on
// Windows and leave them alone on Linux).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kScriptLineSize = 4096;    // a line, a value, a field: 4095 characters
constexpr size_t kScriptBlockSize = 65536;  // a text block: 65535 characters
constexpr int kScriptFieldCount = 6;        // fields of a value that a command reads

enum ScriptWord : int {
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

// The platform a line is meant for.
enum class ScriptPlatform : uint8_t { Any, Linux, Windows };

#ifdef _WIN32
constexpr ScriptPlatform kScriptHostPlatform = ScriptPlatform::Windows;
#else
constexpr ScriptPlatform kScriptHostPlatform = ScriptPlatform::Linux;
#endif

// One command of the script, as read from its line.
struct ScriptCommand {
  ScriptWord word = CmdNone;
  ScriptPlatform platform = ScriptPlatform::Any;
  uint32_t stages = 0;     // bit (1 << RunStage) for every stage that runs it
  bool has_value = false;  // the line had an "="
  // The value with environment references expanded; for a UTF-8 script in an
  // ANSI system, in the ANSI code page unless the command only shows text.
  std::string value;
  std::string fields[kScriptFieldCount];  // the value split at commas
  // License, and Text without "=": the text block of the following lines.
  std::string block;

  bool runs_at(int stage) const { return (stages >> stage) & 1u; }
};

struct ParsedScript {
  // The text began with the UTF-8 byte-order mark: the display texts (Title,
  // Text, License, TempMode) are UTF-8 rather than ANSI.
  bool utf8 = false;
  std::vector<ScriptCommand> commands;  // in line order, for this platform only
};

// Parses a script (null: an empty one) for `platform`. Lines that match no
// command and lines of another platform are left out.
ParsedScript ParseScript(const char* text, ScriptPlatform platform = kScriptHostPlatform);

// The command word and platform of a line's name ("Linux.Setup"); CmdNone for
// an unknown word or platform prefix.
ScriptWord FindScriptWord(const char* name, ScriptPlatform* platform);

class RunContext;
struct RunState;

// Runs the commands of `stage` (a RunStage) of `script` on the run, none
// after the run failed.
void RunScript(int stage, const ParsedScript& script, RunContext& run);
// Parses `text` as the run's script (run.Script) and runs the commands of
// `stage`; null text does nothing. For callers that hold only the text.
void RunScript(int stage, const char* text, RunContext& run);

// Reads the line at `position` into `line` (kScriptLineSize). With a value
// buffer (kScriptLineSize), the line is split at its first "=": the value gets
// the rest with environment references expanded and *has_value is set.
// Returns the start of the next line, or null at the end of the text.
const char* ReadScriptLine(const char* position, char* line, char* value, bool* has_value);

// Copies the next comma-separated field of a value into `field`
// (kScriptLineSize). Returns the position of the following field, the end of
// the value after the last one, or null when called at the end (field empty).
const char* SplitField(const char* position, char* field);

// The text block that follows `position`: optional "{" lines first, then every
// line up to a "}" line or the end, each with trailing blanks removed and
// CR LF appended. A new heap text (std::free) of at most 65535 characters.
char* ReadTextBlock(const char* position);

// "\n" becomes a line feed and "\\" a backslash, in place.
void UnescapeMessage(char* text);

// The command words in table order, for tools that check a script before it
// is shipped; null past the last one.
const char* ScriptCommandWord(size_t index);
// The platform prefixes ("Linux", "Windows"), for the same tools; null past
// the last one.
const char* ScriptPlatformWord(size_t index);

// The caption set by the last License command with a value; "" when none.
const char* license_caption(const RunState& run);
void reset_license_caption(RunState& run);
