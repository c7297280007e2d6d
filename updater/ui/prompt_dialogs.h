// The dialogs that answer the engine's password, disk change and location confirmation requests.
#pragma once

extern char PasswordBuffer[260];
extern char ConfirmationAnswer[4];

int ShowPasswordDialog();
int ShowDiskChangeDialog(const char* prompt);
// texts[0]: what was found, texts[1]: where.
int ShowConfirmationDialog(const char* const* texts);

// Clears the password once the engine call has returned, so no copy of it outlives its use.
void WipePromptAnswers();
