// Creating an output file (or clearing the way for a folder), asking before
// an existing file is replaced.
#pragma once
#include <cstdint>

class FileRegistry;
class OutputFile;
class Reporter;
struct ExtractionContext;

enum class CreateOutcome {
  Created,    // the file is open (or, without a file, the way is clear)
  Skipped,    // the user kept the existing file
  Failed,     // nothing could be made at the name
  Cancelled,  // the user cancelled the run at the question
};

// Makes the output file at `name` (1024 bytes; a new name the user typed is
// left there, and `wide` emptied). Without a file, an existing file at the
// name is removed so that a folder can take its place.
// The question goes to the run of `ctx`.
CreateOutcome create_output(ExtractionContext& ctx, OutputFile* file, char* name, uint32_t dos_time,
                            int64_t size, char16_t* wide);
// Frees the short name of `name` when another file holds it as its alias; a
// placeholder made meanwhile is recorded in `files`.
bool free_short_alias(Reporter& reporter, FileRegistry& files, const char* name, const char16_t* wide);
