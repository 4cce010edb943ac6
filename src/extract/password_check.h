// Whether a password opens an archive's encrypted files, found before any of
// them is written: one entry is decoded into nothing and its checksum
// compared.
#pragma once

struct PasswordProbe;

// Decodes the probe's entry with `password`; true when its data comes out
// whole. Quiet: shows, counts and asks nothing, whatever the data does.
bool password_opens(const PasswordProbe& probe, const char* password);
