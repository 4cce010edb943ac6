// The questions asked during a run: password, next volume, replace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sys/report.h"

class RunContext;
struct RunState;

// The remembered password of the run; zeroed at the end of the run.
void ClearRememberedPassword(RunState& run);
// The password of the command line (/p=): taken as if entered at the prompt.
void SetGivenPassword(RunState& run, const char* password);
// The front end's answers behind AskPassword, AskNextVolume and AskReplace
// (sys/report.h), which say what they do.
bool PromptPassword(RunContext& run, char* out, const char* file_name);
bool PromptNextVolume(RunContext& run, char* name);
char PromptReplace(RunContext& run, char* name, const char16_t* wide, uint32_t size, uint32_t dos_time);
