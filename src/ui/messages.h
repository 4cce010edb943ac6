// Message texts by number, translated when the module carries a translation block.
#pragma once
#include <cstddef>

enum MessageId : int {
  MsgSelectFolder = 100,
  MsgExtracting = 101,
  MsgSkipping = 102,
  MsgUnexpectedEnd = 103,
  MsgHeaderCorrupt = 104,
  MsgCommentHeaderCorrupt = 105,
  MsgCommentCorrupt = 106,
  MsgNoMemory = 107,
  MsgUnknownMethod = 108,
  MsgCannotOpen = 109,
  MsgCannotCreate = 110,
  MsgCannotCreateFolder = 111,
  MsgEncryptedCrcFailed = 112,
  MsgCrcFailed = 113,
  MsgPackedCrcFailed = 114,
  MsgWrongPassword = 115,
  MsgWriteError = 116,
  MsgReadError = 117,
  MsgCloseError = 118,
  MsgVolumeAbsent = 119,
  MsgUnknownFormat = 120,
  MsgExtractingFrom = 121,
  MsgNextVolume = 123,
  MsgArchiveHeaderCorrupt = 124,
  MsgClose = 125,
  MsgError = 126,
  MsgErrorsEncountered = 127,
  MsgBytes = 128,
  MsgModifiedOn = 129,
  MsgFolderNotAccessible = 130,
  MsgCreateErrors = 131,
  MsgCorruptFiles = 132,
  MsgAllFiles = 133,
  MsgInstallComplete = 134,
  MsgFinish = 135,
  MsgCancelCaption = 136,
  MsgCancelQuestion = 137,
  MsgIntro1 = 150,
};

// The English text of a message number ("" when the table has none).
const char* message_source(int id);
// The text of `id`, translated; valid during the next 7 calls.
const char* LoadText(int id);
// Writes the translation of `source` (or the source itself) into output, at
// most size-1 characters. Kind 's' for message texts (no context), '$' for
// dialog texts with the dialog's name as context. Output may be source.
void Translate(const char* source, char* output, size_t size, const char* context, char kind);

// Finds the translation block in the file (a name without a path separator is
// taken from the module's own folder) and loads it; false when there is none.
// The block must come before the archive: the search stops at the archive
// signature.
bool LoadMessageBlock(const char* file_name);
// Drops the loaded block (English texts again).
void FreeMessageBlock();
// Sets the right-to-left flag: when the platform found a dialog resource "RTL"
// or the block translates "LTR" (kind '$', context "LTR") to exactly "RTL".
void DetectDirection(bool has_rtl_resource = false);
bool is_right_to_left();

// Scale factors of a dialog, in per cent. A translated text "120*110" scales
// by 120 % horizontally and 110 % vertically; a text without "*" gives 100 and
// 100. Returns whether either factor differs from 100.
bool ParseScaleFactors(const char* text, int* horizontal, int* vertical);
// The factors stored for a dialog (the translation of "" with kind '$' and the
// dialog's name as context).
bool DialogScaleFactors(const char* dialog_name, int* horizontal, int* vertical);
