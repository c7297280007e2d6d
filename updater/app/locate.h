// Locating the installed system: the locate dialog before the run and the engine's find request.
#pragma once

inline constexpr int kPathBufferSize = 260;

extern char LocatedDirectory[kPathBufferSize];
extern char FoundDirectory[kPathBufferSize];

// Fills LocatedDirectory, or ends the run through AbortRun.
void LocateSystem();
// Payload: two NUL-terminated texts back to back. Sets FoundDirectory or AbortRequested.
void AnswerFindRequest(const char* payload);

// Clears the one open-file dialog record and fills it for a dialog with these buffers.
void PrepareFileDialog(char* file_buffer, const char* title, const char* filter);
