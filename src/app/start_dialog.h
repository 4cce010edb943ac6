// The start dialog's logic, free of any window layer: what happens when the
// dialog opens and when Install, Cancel or Browse is pressed. The Windows
// dialog procedure and the terminal front end both drive it, through
// start_dialog_logic() (ui/frontend.h) once InstallStartDialogLogic has run.
#pragma once

void StartDialogInit();
void StartDialogInstall();
void StartDialogCancel();
void StartDialogBrowse();
void InstallStartDialogLogic();
