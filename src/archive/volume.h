// Multi-volume archives: the next volume's name and the switch to it.
#pragma once

class Archive;
class PackedStream;

void next_volume_name(char* name, bool old_style);
// Closes the volume and opens the next one (asking for it when it is not
// found). With `stream`, the entry being read goes on there. False when no
// next volume was found, or the run failed (a volume that is no archive).
bool switch_volume(Archive& arc, PackedStream* stream);
