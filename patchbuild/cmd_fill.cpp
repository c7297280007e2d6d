// `patchbuild fill`: a template, a configuration file and a payload make a patch executable. Used
// on its own by vendors with patch data of their own making, and by the tests.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "patchbuild/cli.h"
#include "patchbuild/config_ini.h"
#include "patchbuild/file_io.h"
#include "patchbuild/fill.h"
#include "patchbuild/identity.h"
#include "patchbuild/options.h"

namespace patchbuild {
namespace {

constexpr const char* kFillHelp =
    "Usage: patchbuild fill --template T.exe --config C.ini --payload P -o OUT.exe\n"
    "                       [--oem-codepage N]\n"
    "\n"
    "Copies the updater template T.exe to OUT.exe, writes the texts of C.ini's [config]\n"
    "section into its configuration block (slots that C.ini does not name keep the\n"
    "template's text), then appends the payload P and the trailer that points to it.\n"
    "\n"
    "  --template T.exe    the updater template (default: the one installed beside the tool)\n"
    "  --config C.ini      configuration file (UTF-8; see the vendor guide)\n"
    "  --payload P         the patch data to append (- reads standard input)\n"
    "  -o, --output OUT    the patch executable to write\n"
    "  --oem-codepage N    OEM code page of the texts in the block (default 437)\n"
    "  -h, --help          this text\n"
    "\n"
    "Values may hold \\n \\r \\t \\\\ and \\xHH (a raw byte of the OEM code page).\n"
    "On any error nothing is written. Exit codes: 0 done, 1 failed, 2 wrong command line.\n";

}  // namespace

int RunFill(int argc, char** argv) {
  std::string templ, config, payload, output;
  int codepage = 437;
  enum { kTemplate = 256, kConfig, kPayload, kCodepage };
  static const option kOptions[] = {
      {"template", required_argument, nullptr, kTemplate},
      {"config", required_argument, nullptr, kConfig},
      {"payload", required_argument, nullptr, kPayload},
      {"output", required_argument, nullptr, 'o'},
      {"oem-codepage", required_argument, nullptr, kCodepage},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  OptionReader reader("fill", argc, argv, "ho:", kOptions);
  int c;
  while ((c = reader.Next()) != -1) {
    switch (c) {
      case kTemplate:
        templ = reader.arg();
        break;
      case kConfig:
        config = reader.arg();
        break;
      case kPayload:
        payload = reader.arg();
        break;
      case 'o':
        output = reader.arg();
        break;
      case kCodepage:
        if (!ParsePositive(reader.arg(), &codepage))
          return UsageError("fill", "--oem-codepage wants a code page number, not '" +
                                        std::string(reader.arg()) + "'");
        break;
      case 'h':
        std::fputs(kFillHelp, stdout);
        return kExitOk;
      default:
        return kExitUsage;
    }
  }
  if (reader.HasOperands())
    return UsageError("fill", "unexpected argument '" + reader.FirstOperand() + "'");
  if (config.empty()) return UsageError("fill", "--config is missing");
  if (payload.empty()) return UsageError("fill", "--payload is missing");
  if (output.empty()) return UsageError("fill", "-o is missing");
  if (templ.empty()) {
    templ = DefaultTemplatePath();
    if (templ.empty()) {
      PrintError("no updater template beside the tool; give one with --template");
      return kExitError;
    }
  }

  OemConverter oem(codepage);
  if (!oem.ok()) {
    PrintError("OEM code page " + std::to_string(codepage) + " is not known to this system");
    return kExitError;
  }
  std::string err, ini;
  ConfigTexts texts;
  Identity identity;
  if (!ReadFile(config, &ini, &err) || !ParseConfigText(ini, config, oem, &texts, &err) ||
      !ParseIdentity(ini, config, &identity, &err)) {
    PrintError(err);
    return kExitError;
  }
  if (identity.title_line1 || identity.title_line2)
    PrintError("note: [status] is left to the payload: the title lines travel in the patch data");
  std::string templ_bytes, payload_bytes;
  if (!ReadFile(templ, &templ_bytes, &err) || !ReadFile(payload, &payload_bytes, &err)) {
    PrintError(err);
    return kExitError;
  }
  std::vector<std::uint8_t> styled, filled;
  if (!ApplyIdentity(identity, AsBytes(templ_bytes), templ, output, &styled, &err) ||
      !FillTemplate(styled, templ, texts, &filled, &err)) {
    PrintError(err);
    return kExitError;
  }
  const std::span<const std::uint8_t> parts[] = {AsBytes(payload_bytes)};
  if (!WritePatchExecutable(filled, parts, output, &err)) {
    PrintError(err);
    return kExitError;
  }
  return kExitOk;
}

}  // namespace patchbuild
