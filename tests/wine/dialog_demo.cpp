// A driver for the Windows dialogs under wine: shows one dialog of the module's
// resources through the platform front end, so that the GUI tests can look at
// it and press its buttons. It stands in for the run sequence with a minimal
// start-dialog logic of its own.
//
//   dialog_demo start            the start dialog with the introductory text
//   dialog_demo log              the start dialog, Install pressed: log lines
//                                (one an error), progress at 60 %, "Close"
//   dialog_demo password|volume|rename|license
//   dialog_demo replace FILE     the replace prompt for an existing FILE
//
// The exit code is the dialog's answer; 255 when the start dialog was
// cancelled, as the module does.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/run_state.h"
#include "app/start_dialog.h"
#include "ui/frontend.h"
#include "ui/log.h"
#include "ui/messages.h"

RunState run;

namespace {

const char* mode = "start";
const char* argument = "";

void show_intro() {
  char intro[8192] = {};
  for (int id = 150; id <= 155; ++id) {
    std::strcat(intro, " ");
    std::strcat(intro, LoadText(id));
  }
  front_end().show_text(intro);
}

}  // namespace

void StartDialogInit() {
  show_intro();
  if (std::strcmp(mode, "log") == 0) front_end().post_install();
}

void StartDialogInstall() {
  if (run.InstallIsClose) {
    front_end().end_dialog(1);
    return;
  }
  char destination[1024];
  front_end().get_destination(destination, sizeof destination);
  LogMessage(LoadText(MsgExtracting), "readme.txt");
  LogMessage(LoadText(MsgExtracting), "program\\tool.exe");
  LogError(LoadText(MsgCrcFailed), "program\\data.bin");
  LogMessage(LoadText(MsgExtracting), "program\\help.html");
  ShowProgress(100, 60, 0, 0);
  run.InstallIsClose = true;
  front_end().set_install_label(LoadText(MsgClose));
}

void StartDialogCancel() {
  run.CancelState = 2;
  front_end().end_dialog(0);
}

void StartDialogBrowse() {
  char folder[1024];
  if (front_end().browse_for_folder(LoadText(MsgSelectFolder), folder, sizeof folder))
    front_end().set_destination(folder);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_line, int) {
  static char args[1024];
  std::snprintf(args, sizeof args, "%s", command_line);
  if (char* space = std::strchr(args, ' ')) {
    *space = 0;
    argument = space + 1;
  }
  if (*args) mode = args;
  FrontEnd& fe = *platform_front_end();
  set_front_end(&fe);

  int code = 0;
  if (!std::strcmp(mode, "start") || !std::strcmp(mode, "log")) {
    fe.run_start_dialog();
    code = run.CancelState ? 255 : 0;
  } else if (!std::strcmp(mode, "password")) {
    char password[128];
    code = fe.password_dialog("setup\\data\\encrypted archive member.bin", password, sizeof password) ? 1 : 0;
    SecureZeroMemory(password, sizeof password);
  } else if (!std::strcmp(mode, "volume")) {
    char name[1024] = "installer.part2.qox";
    code = fe.next_volume_dialog(name, sizeof name) ? 1 : 0;
  } else if (!std::strcmp(mode, "rename")) {
    char name[1024] = "program\\tool.exe";
    code = fe.rename_dialog(name, sizeof name) ? 1 : 0;
  } else if (!std::strcmp(mode, "license")) {
    code =
        fe.license_dialog(nullptr,
                          "<p>Terms of use</p><p>This program is provided <b>as is</b>, without any warranty."
                          "</p><p>You may copy and give it away freely.</p>")
            ? 1
            : 0;
  } else if (!std::strcmp(mode, "replace")) {
    // 2021-06-15 14:30:00 as a DOS date and time.
    uint32_t dos_time = (uint32_t((2021 - 1980) << 9 | 6 << 5 | 15) << 16) | (14 << 11 | 30 << 5);
    code = fe.replace_dialog(argument, 1234567, dos_time);
  }
  ExitProcess(UINT(code));
}
