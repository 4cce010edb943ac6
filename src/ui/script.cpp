#include "ui/script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os_misc.h"
#include "platform/os_text.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/text.h"
#include "ui/actions.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

namespace {

constexpr const char* kCommandWords[] = {"Delete",    "Text",     "Title",    "Path",    "Silent",
                                         "Overwrite", "Setup",    "TempMode", "License", "Presetup",
                                         "ExtSign",   "Shortcut", "SavePath"};
static_assert(sizeof kCommandWords / sizeof kCommandWords[0] == CmdNone);

// The prefixes of per-platform lines, in ScriptPlatform order after Any.
constexpr const char* kPlatformWords[] = {"Linux", "Windows"};

constexpr uint32_t stage_bit(RunStage stage) {
  return 1u << stage;
}
constexpr uint32_t kEveryStage = 0xFFu;

// The stages at which each command acts, in ScriptWord order. Silent and
// Overwrite are set again at every stage: a value taken from a prompt in
// between is overruled by the script, as it always was.
constexpr uint32_t kCommandStages[] = {
    stage_bit(StageBeforeExtract),                         // Delete
    stage_bit(StageDialog),                                // Text
    stage_bit(StageDialog),                                // Title
    stage_bit(StageDialog),                                // Path
    kEveryStage,                                           // Silent
    kEveryStage,                                           // Overwrite
    stage_bit(StageSetup),                                 // Setup
    stage_bit(StagePrepare) | stage_bit(StageTempFolder),  // TempMode
    stage_bit(StageLicense),                               // License
    stage_bit(StagePresetup),                              // Presetup
    0,                                                     // ExtSign: read by other tools only
    stage_bit(StageAfterExtract),                          // Shortcut
    stage_bit(StagePrepare),                               // SavePath
};
static_assert(sizeof kCommandStages / sizeof kCommandStages[0] == CmdNone);

size_t length_of(const char* s) {
  return std::strlen(s);
}

// Appends `piece` to the heap text *text (created empty the first time).
void append_heap(char** text, const char* piece) {
  size_t old = *text ? length_of(*text) : 0;
  size_t add = length_of(piece);
  char* grown = static_cast<char*>(checked_realloc(*text, old + add + 1));
  std::memcpy(grown + old, piece, add + 1);
  *text = grown;
}

char* heap_copy(const std::string& text) {
  char* copy = static_cast<char*>(checked_alloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void set_path(const char* value, RunContext& run) {
  const char* rest = value[0] == '"' ? value + 1 : value;
  char destination[kNameSize] = {};
  if (rest[0] == '.' && is_separator(rest[1])) {
    copy_bounded(destination, rest + 2, sizeof destination);
  } else if (is_separator(rest[0]) || (rest[0] && rest[1] == ':')) {
    copy_bounded(destination, rest, sizeof destination);
  } else {
    if (!os::program_files_folder(destination, sizeof destination)) destination[0] = 0;
    if (destination[0]) AddPathSeparator(destination, sizeof destination);
    append_bounded(destination, rest, sizeof destination);
  }
  size_t n = length_of(destination);
  if (n > 0 && destination[n - 1] == '"') destination[n - 1] = 0;

  copy_bounded(run.DefaultPath, destination, sizeof run.DefaultPath);
  if (run.RememberPath) LoadDestination(run, destination, sizeof destination);
  FrontEnd& fe = run.front_end();
  fe.set_destination(destination);
  fe.add_destination(run.DefaultPath);
  if (std::strcmp(destination, run.DefaultPath) != 0) fe.add_destination(destination);
}

void set_silent(const char* value, RunState& run) {
  if (run.SilentMode == 1) return;
  run.SilentMode = is_digit(value[0]) ? value[0] - '0' : 2;
}

void set_overwrite(const char* value, RunState& run) {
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

void set_license(const ScriptCommand& command, RunState& run) {
  if (!command.value.empty())
    copy_bounded(run.LicenseCaption, command.value.c_str(), sizeof run.LicenseCaption);
  std::free(run.LicenseText);
  run.LicenseText = heap_copy(command.block);
}

void add_text(const ScriptCommand& command, RunState& run) {
  if (run.IntroText) append_heap(&run.IntroText, "<br>");
  append_heap(&run.IntroText, command.has_value ? command.value.c_str() : command.block.c_str());
}

void execute(const ScriptCommand& command, int stage, RunContext& run) {
  const char* value = command.value.c_str();
  switch (command.word) {
    case CmdDelete:
      DeleteMatches(command);
      break;
    case CmdText:
      add_text(command, run);
      break;
    case CmdTitle:
      run.front_end().set_caption(value);
      break;
    case CmdPath:
      set_path(value, run);
      break;
    case CmdSilent:
      set_silent(value, run);
      break;
    case CmdOverwrite:
      set_overwrite(value, run);
      break;
    case CmdSetup:
      RunSetupCommand(command, false, run);
      break;
    case CmdTempMode:
      if (stage == StagePrepare) {
        run.TempFolderMode = true;
        if (run.SilentMode == 0) run.SilentMode = 2;
      } else {
        make_run_temp_folder(command, run);
      }
      break;
    case CmdLicense:
      set_license(command, run);
      break;
    case CmdPresetup:
      RunSetupCommand(command, true, run);
      break;
    case CmdShortcut:
      // Shortcuts to files that failed to extract would point at nothing.
      if (run.ErrorCount == 0 && run.CancelState == 0) make_shortcut(command, run);
      break;
    case CmdSavePath:
      run.RememberPath = true;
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

const char* license_caption(const RunState& run) {
  return run.LicenseCaption;
}
void reset_license_caption(RunState& run) {
  run.LicenseCaption[0] = 0;
}

namespace {

// A UTF-8 script keeps its texts as they are for the front end to show, but
// what it hands to the file system and to programs has to be in the ANSI
// code page like every other name of the run.
bool is_display_command(ScriptWord word) {
  return word == CmdText || word == CmdTitle || word == CmdLicense || word == CmdTempMode;
}

bool ansi_is_utf8() {
  bool lead[256];
  return os::ansi_code_page(lead) == os::AnsiKind::Utf8;
}

// One line as the reader splits it. About 32 KiB of buffers: kept off the
// stack of the dialog procedure.
struct LineBuffers {
  char name[kScriptLineSize];
  char value[kScriptLineSize];
  char fields[kScriptFieldCount][kScriptLineSize];
};

// Leaves out the lines of other platforms, and the plain lines of every word
// that has lines of its own for this platform.
void keep_platform_lines(std::vector<ScriptCommand>& commands, ScriptPlatform platform) {
  bool own[CmdNone] = {};
  for (const ScriptCommand& c : commands)
    if (c.platform == platform) own[c.word] = true;
  std::erase_if(commands, [&](const ScriptCommand& c) {
    return c.platform == ScriptPlatform::Any ? own[c.word] : c.platform != platform;
  });
}

}  // namespace

ScriptWord FindScriptWord(const char* name, ScriptPlatform* platform) {
  *platform = ScriptPlatform::Any;
  // "Linux.Setup": the prefix up to the first dot names the platform.
  if (const char* dot = std::strchr(name, '.')) {
    size_t n = size_t(dot - name);
    char prefix[16];
    if (n >= sizeof prefix) return CmdNone;
    std::memcpy(prefix, name, n);
    prefix[n] = 0;
    size_t index = 0;
    while (index < std::size(kPlatformWords) && compare_no_case(prefix, kPlatformWords[index]) != 0) ++index;
    if (index == std::size(kPlatformWords)) return CmdNone;
    *platform = ScriptPlatform(index + 1);
    name = dot + 1;
  }
  for (int i = 0; i < CmdNone; ++i)
    if (compare_no_case(name, kCommandWords[i]) == 0) return ScriptWord(i);
  return CmdNone;
}

ParsedScript ParseScript(const char* text, ScriptPlatform platform) {
  ParsedScript script;
  if (!text) return script;
  script.utf8 = starts_with_utf8_bom(text, std::strlen(text));
  if (script.utf8) text += 3;
  bool convert = script.utf8 && !ansi_is_utf8();
  LineBuffers* line = static_cast<LineBuffers*>(checked_alloc(sizeof(LineBuffers)));
  bool has_value = false;
  for (const char* position = text;;) {
    const char* next = ReadScriptLine(position, line->name, line->value, &has_value);
    if (!next) break;
    position = next;
    ScriptCommand command;
    command.word = FindScriptWord(line->name, &command.platform);
    if (command.word == CmdNone || command.word == CmdExtSign) continue;
    const char* field = line->value;
    for (auto& f : line->fields) field = SplitField(field, f);
    if (convert && !is_display_command(command.word)) {
      utf8_to_narrow(line->value, line->value, sizeof line->value);
      for (auto& f : line->fields) utf8_to_narrow(f, f, sizeof f);
    }
    command.stages = kCommandStages[command.word];
    command.has_value = has_value;
    command.value = line->value;
    for (int i = 0; i < kScriptFieldCount; ++i) command.fields[i] = line->fields[i];
    // The block's lines are read as commands too, as they always were.
    if (command.word == CmdLicense || (command.word == CmdText && !has_value)) {
      char* block = ReadTextBlock(next);
      command.block = block;
      std::free(block);
    }
    script.commands.push_back(std::move(command));
  }
  std::free(line);
  keep_platform_lines(script.commands, platform);
  return script;
}

void RunScript(int stage, const ParsedScript& script, RunContext& run) {
  for (const ScriptCommand& command : script.commands) {
    // A failed run does nothing more: the app layer ends it.
    if (run.failure()) return;
    if (command.runs_at(stage)) execute(command, stage, run);
  }
}

void RunScript(int stage, const char* text, RunContext& run) {
  if (!text) return;
  run.Script = ParseScript(text);
  RunScript(stage, run.Script, run);
}

const char* ScriptCommandWord(size_t index) {
  return index < std::size(kCommandWords) ? kCommandWords[index] : nullptr;
}

const char* ScriptPlatformWord(size_t index) {
  return index < std::size(kPlatformWords) ? kPlatformWords[index] : nullptr;
}
