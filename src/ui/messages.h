// Message texts by number, translated when the module carries a translation block.
#pragma once
#include <cstddef>

#include "sys/report.h"

class FileRegistry;

// The English text of a message number ("" when the table has none).
const char* message_source(int id);
// The text of `id`, translated, into `out`. The layers below reach it as
// LoadText, through the run (which keeps the last 8 texts).
void translated_message(int id, char* out, size_t size);
// The same for a front end, which has no run to ask: the text lives as long
// as the object.
class MessageText {
 public:
  explicit MessageText(int id) { translated_message(id, text_, sizeof text_); }
  const char* c_str() const { return text_; }

 private:
  char text_[256];
};
// Writes the translation of `source` (or the source itself) into output, at
// most size-1 characters. Kind 's' for message texts (no context), '$' for
// dialog texts with the dialog's name as context. Output may be source.
void Translate(const char* source, char* output, size_t size, const char* context, char kind);

// Finds the translation block in the file (a name without a path separator is
// taken from the module's own folder) and loads it; false when there is none.
// The block must come before the archive: the search stops at the archive
// signature. The module is read for the run of `reporter`, recorded in `files`.
bool LoadMessageBlock(Reporter& reporter, FileRegistry& files, const char* file_name);
// Drops the loaded block (English texts again).
void free_message_block();
// Sets the right-to-left flag: when the platform found a dialog resource "RTL"
// or the block translates "LTR" (kind '$', context "LTR") to exactly "RTL".
void DetectDirection(bool has_rtl_resource = false);
bool is_right_to_left();

// Scale factors of a dialog, in per cent. A translated text "120*110" scales
// by 120 % horizontally and 110 % vertically; a text without "*" gives 100 and
// 100. Returns whether either factor differs from 100.
bool parse_scale_factors(const char* text, int* horizontal, int* vertical);
// The factors stored for a dialog (the translation of "" with kind '$' and the
// dialog's name as context).
bool dialog_scale_factors(const char* dialog_name, int* horizontal, int* vertical);
