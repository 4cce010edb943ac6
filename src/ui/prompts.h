// The questions asked during a run: password, next volume, replace.
#pragma once
#include <cstddef>
#include <cstdint>

// The remembered password of the run; zeroed at the end of the run.
void ClearRememberedPassword();
// The password of the command line (/p=): taken as if entered at the prompt.
void SetGivenPassword(const char* password);
// With run.QuietMode no prompt is shown: AskReplace replaces (unless
// "Overwrite" said otherwise); AskPassword without a given password and
// AskNextVolume log why and end the run with UserBreak.
// Fills `out` (128 bytes) with the password, asking once per run; false when
// none is available (the prompt was cancelled: CancelState becomes 1).
bool AskPassword(char* out, const char* file_name);
// True after OK with the (possibly edited) name in `name` (1024 bytes).
bool AskNextVolume(char* name);
// Decides about an existing file; returns 'Y', 'N', 'R' (new name in `name`), 'C', or 0 when no answer.
char AskReplace(char* name, uint32_t size, uint32_t dos_time);
