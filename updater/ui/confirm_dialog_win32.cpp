// STAND-IN until the confirm and Options dialogs are built: the update is always confirmed.
#include "ui/confirm_dialog.h"

char DriveList[64];

int ShowConfirmDialog() { return 1; }
