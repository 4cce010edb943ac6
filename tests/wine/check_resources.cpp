// Compares the module's string table (res/qoxsfx.rc) with the built-in
// message table that LoadText falls back to: a text edited in one place only
// would show one wording in dialogs and another in the log. Also checks that
// the six dialogs, the icon and the banner are in the resource script.
// Exit code: the number of differences.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "ui/messages.h"

int main() {
  HINSTANCE self = GetModuleHandleA(nullptr);
  int differences = 0;
  for (int id = 100; id <= 155; ++id) {
    char text[1024] = {};
    LoadStringA(self, id, text, sizeof text);
    const char* built_in = message_source(id);
    if (std::strcmp(text, built_in) != 0) {
      std::printf("string %d: resource \"%s\", built-in \"%s\"\n", id, text, built_in);
      ++differences;
    }
  }
  const char* dialogs[] = {"STARTDLG",   "LICENSEDLG", "GETPASSWORD1",
                           "ASKNEXTVOL", "RENAMEDLG",  "REPLACEFILEDLG"};
  for (const char* name : dialogs) {
    if (!FindResourceA(self, name, MAKEINTRESOURCEA(5))) {
      std::printf("dialog %s missing\n", name);
      ++differences;
    }
  }
  if (!FindResourceA(self, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14))) {
    std::printf("icon group 100 missing\n");
    ++differences;
  }
  if (!FindResourceA(self, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(2))) {
    std::printf("bitmap 101 missing\n");
    ++differences;
  }
  if (differences == 0) std::printf("strings 100..155, dialogs, icon and bitmap match\n");
  return differences;
}
