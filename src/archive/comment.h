// The archive comment (the installer script) and other service data.
#pragma once
#include <cstdint>

#include "sys/text.h"

class Archive;
class DiskFile;

// Reads the comment of the archive in `file_name`; the text is a fresh heap
// copy with a terminating NUL (free with std::free), or null with length 0.
char* ReadArchiveComment(const char* file_name, int* length);
bool read_comment(Archive& arc, ByteArray& text, WideArray* wide);
bool read_service_data(Archive& arc, ByteArray* array, DiskFile* file);
