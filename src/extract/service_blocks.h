// Security descriptors and alternate data streams kept in service blocks.
#pragma once

struct ExtractCommand;
class Archive;

void apply_service_block(ExtractCommand& cmd, Archive& arc, const char* name, const char16_t* wide);
