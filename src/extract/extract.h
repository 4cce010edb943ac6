// One extraction: its description (ExtractCommand) and the state of a run
// (ExtractionContext), and the driver that walks the archive's blocks.
#pragma once
#include <cstdint>
#include <memory>

#include "extract/service_blocks.h"
#include "sys/text.h"

class Archive;
class FileRegistry;
class KeyCache;
class Decoder;
class PackedStream;
class Reporter;

struct ExtractCommand {
  ExtractCommand();
  ~ExtractCommand();  // frees the lists and zeroes the record (password included)
  ExtractCommand(const ExtractCommand&) = delete;
  ExtractCommand& operator=(const ExtractCommand&) = delete;

  char command[4] = "X";
  StringList masks;
  StringList archives;
  char password[128] = {};
  bool restore_security = false;
  bool share_write = false;
  char output_folder[kNameSize] = {};
  char16_t output_wide_folder[kNameSize] = {};
  int overwrite_mode = 0;
  bool keep_broken = false;
};

struct ExtractionContext {
  // The extraction speaks to the run through `reporter` and records every
  // file it opens in `files`.
  ExtractionContext(Reporter& reporter, FileRegistry& files);
  ~ExtractionContext();  // frees the decoder, zeroes the password
  ExtractionContext(const ExtractionContext&) = delete;
  ExtractionContext& operator=(const ExtractionContext&) = delete;

  Reporter& reporter;
  FileRegistry& files;
  // The run's cache of password keys (null: every key is derived anew).
  KeyCache* keys = nullptr;
  SecurityPrivileges privileges;
  std::unique_ptr<PackedStream> stream;
  std::unique_ptr<Decoder> decoder;
  char arc_name[kNameSize] = {};
  char16_t arc_wide_name[kNameSize] = {};
  char password[128] = {};
  int64_t extracted_count = 0;
  bool last_extracted = false;
  bool after_authenticity = false;
  char out_name[kNameSize] = {};
  char16_t out_wide_name[kNameSize] = {};
  bool password_refused = false;
  // The current entry's data goes on in the next volume: a header that cannot
  // be read then means the switch, not the end.
  bool entry_continues = false;
};

// How an extraction ended. Errors that let it go on (a bad checksum, a file
// that could not be created) are in the error state; these end the run, and
// the caller ends it: the message is out already.
enum class ExtractStatus {
  Done,
  WriteFailed,  // an output file could not be written (exit code 5)
  Cancelled,    // the user cancelled (exit code 255)
  Failed,       // the run failed (Reporter::failure() holds the exit code)
};
// The exit code that a status other than Done ends the run of `reporter` with.
int fatal_code(ExtractStatus status, const Reporter& reporter);

ExtractStatus extract_archives(ExtractionContext& ctx, ExtractCommand& cmd);
ExtractStatus extract_archive(ExtractionContext& ctx, ExtractCommand& cmd, const char* name,
                              const char16_t* wide);
