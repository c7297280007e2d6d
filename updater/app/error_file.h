// The optional error file that records the engine's texts and the user's stop.
#pragma once

void OpenErrorFile();
void WriteErrorText(const char* text);
