#include "ui/prompts.h"

#include "app/run_state.h"
#include "sys/fs.h"
#include "sys/text.h"
#include "ui/frontend.h"

namespace {
char remembered_password[128];
}

void ClearRememberedPassword() {
  secure_zero(remembered_password, sizeof remembered_password);
}

bool AskPassword(char* out, const char* file_name) {
  if (!remembered_password[0]) {
    char entered[128] = {};
    bool ok = front_end().password_dialog(file_name, entered, sizeof entered);
    if (!ok) {
      secure_zero(entered, sizeof entered);
      out[0] = 0;
      run.CancelState = 1;
      return false;
    }
    copy_bounded(remembered_password, entered, sizeof remembered_password);
    secure_zero(entered, sizeof entered);
  }
  copy_bounded(out, remembered_password, 128);
  return out[0] != 0;
}

bool AskNextVolume(char* name) {
  return front_end().next_volume_dialog(name, kNameSize);
}

char AskReplace(char* name, uint32_t size, uint32_t dos_time) {
  for (;;) {
    int choice;
    if (run.OverwriteAll)
      choice = ReplaceYes;
    else if (run.SkipAll)
      choice = ReplaceNo;
    else
      choice = front_end().replace_dialog(name, size, dos_time);
    switch (choice) {
      case ReplaceYesToAll:
        run.OverwriteAll = true;
        [[fallthrough]];
      case ReplaceYes:
        clear_attributes(name, nullptr);
        return 'Y';
      case ReplaceNoToAll:
        run.SkipAll = true;
        [[fallthrough]];
      case ReplaceNo:
        return 'N';
      case ReplaceRename: {
        char typed[kNameSize];
        copy_bounded(typed, name, sizeof typed);
        if (!front_end().rename_dialog(typed, sizeof typed)) continue;  // asked again
        typed[79] = 0;  // the rename field holds 79 characters
        copy_bounded(name, typed, kNameSize);
        return 'R';
      }
      case ReplaceCancel:
        run.CancelState = 1;
        return 'C';
      default:
        return 0;
    }
  }
}
