// The ConfirmDialog and, behind its "Change Options" button, the Options dialog.
#pragma once

// The drive letters for the engine to search: upper-case ASCII letters, NUL-terminated.
extern char DriveList[];

// 1 when the user confirmed, 0 on Cancel.
int ShowConfirmDialog();
