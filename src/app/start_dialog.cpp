#include "app/start_dialog.h"

void StartDialogInit() {}
void StartDialogInstall() {}
void StartDialogCancel() {}
void StartDialogBrowse() {}
