// A library that exports a number as data, for a program that takes it without declaring it
// imported: the linker then needs a pseudo relocation, which the lean runtime does not apply.
extern "C" {
__declspec(dllexport) int velmora_exported_number = 42;
}
