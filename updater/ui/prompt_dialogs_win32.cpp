// STAND-IN until the prompt dialogs are built: every prompt is cancelled.
#include "ui/prompt_dialogs.h"

#include "app/run_state.h"

char PasswordBuffer[260];
char ConfirmationAnswer[4];

int ShowPasswordDialog() {
  PasswordBuffer[0] = '\0';
  AbortRequested = true;
  return 0;
}
int ShowDiskChangeDialog(const char*) {
  AbortRequested = true;
  return 0;
}
int ShowConfirmationDialog(const char* const*) {
  AbortRequested = true;
  return 0;
}
