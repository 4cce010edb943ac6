// The archive comment (the installer script) and other service data.
#pragma once
#include <cstdint>

#include "sys/text.h"

class Archive;
class DiskFile;
class FileRegistry;
class KeyCache;
class Reporter;

// Reads the comment of the archive in `file_name`; the text is a fresh heap
// copy with a terminating NUL (free with std::free), or null with length 0.
// The archive is read for the run of `reporter`, its file recorded in `files`,
// its keys kept in `keys` (null: none kept).
char* ReadArchiveComment(Reporter& reporter, FileRegistry& files, const char* file_name, int* length,
                         KeyCache* keys = nullptr);
bool read_comment(Archive& arc, ByteArray& text, WideArray* wide);
bool read_service_data(Archive& arc, ByteArray* array, DiskFile* file);
