// The questions asked during a run: password, next volume, replace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sys/report.h"

class RunContext;
struct RunState;

// The remembered password of the run; zeroed at the end of the run.
void clear_remembered_password(RunState& run);
// The password of the command line (/p=): taken as if entered at the prompt.
void set_given_password(RunState& run, const char* password);
// The front end's answers behind AskPassword, AskNextVolume and AskReplace
// (sys/report.h), which say what they do.
bool prompt_password(RunContext& run, char* out, const char* file_name);
bool prompt_next_volume(RunContext& run, char* name);
char prompt_replace(RunContext& run, char* name, const char16_t* wide, uint32_t size, uint32_t dos_time);
