// The installer script: the archive comment read as one command a line.
//
// RunScript walks the whole text once per run stage and carries out only the
// commands of that stage; every other line is passed over. Commands reach the
// start dialog through the front end and set the run state (app/run_state.h).
#pragma once
#include <cstddef>

constexpr size_t kScriptLineSize = 4096;    // a line, a value, a field: 4095 characters
constexpr size_t kScriptBlockSize = 65536;  // a text block: 65535 characters

// Runs the commands of `stage` (a RunStage) in `text`; null text does nothing.
void RunScript(int stage, const char* text);

// Whether the script being run is UTF-8 (its text began with the byte-order
// mark): its display texts (Title, Text, License, TempMode) are then UTF-8
// rather than ANSI.
bool ScriptIsUtf8();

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

// The caption set by the last License command with a value; "" when none.
const char* LicenseCaption();
void ResetLicenseCaption();
