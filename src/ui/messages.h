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
  MsgIntro1 = 150,
};

// The English text of a message number ("" when the table has none).
const char* message_source(int id);
// The text of `id`, translated; valid during the next 7 calls.
const char* LoadText(int id);
// Finds the translation block in the module file (before the archive).
void LoadMessageBlock(const char* file_name);
void DetectDirection();
void Translate(const char* source, char* output, size_t size, const char* context, char kind);
