// Whether a password opens an archive's encrypted files, found before any of
// them is written: one entry is decoded into nothing and its checksum
// compared.
#pragma once

class KeyCache;
struct PasswordProbe;

// Decodes the probe's entry with `password`; true when its data comes out
// whole. Quiet: shows, counts and asks nothing, whatever the data does. A key
// derived here is kept in `keys` (when given) for the extraction that follows.
bool password_opens(const PasswordProbe& probe, const char* password, KeyCache* keys = nullptr);
