// Multi-volume archives: the next volume's name and the switch to it.
#pragma once

class Archive;
class PackedStream;

void next_volume_name(char* name, bool old_style);
bool switch_volume(Archive& arc, PackedStream* stream, char command);
