// Entry of the vendor's build tool: the whole command line goes to the tool's one parser.
#include <string>
#include <vector>

#include "patchbuild/cli.h"
#include "patchengine/codec/encode_memory.h"

int main(int argc, char** argv) {
  velmora::codec::GiveLargeBuffersBack();
  return patchbuild::RunTool(std::vector<std::string>(argv + 1, argv + argc));
}
