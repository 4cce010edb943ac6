// The questions asked during a run: password, next volume, replace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sys/report.h"

// The remembered password of the run; zeroed at the end of the run.
void ClearRememberedPassword();
// The password of the command line (/p=): taken as if entered at the prompt.
void SetGivenPassword(const char* password);
// The front end's answers behind AskPassword, AskNextVolume and AskReplace
// (sys/report.h), which say what they do.
bool PromptPassword(char* out, const char* file_name);
bool PromptNextVolume(char* name);
char PromptReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time);
