// Takes the data library's number without declaring it imported (so the linker fixes the
// reference up with a pseudo relocation at start) and exits with it.
extern "C" int velmora_exported_number;

int* volatile number = &velmora_exported_number;  // a data reference, not only code

int main() {
  return *number;
}
