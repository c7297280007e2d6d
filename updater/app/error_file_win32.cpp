// STAND-IN until the error file is built: nothing is recorded.
#include "app/error_file.h"

void OpenErrorFile() {}
void WriteErrorText(const char*) {}
