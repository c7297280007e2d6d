// `patchbuild fill`: a template, a configuration file and a payload make a patch executable. Used
// on its own by vendors with patch data of their own making, and by the tests.
#include <cstdio>
#include <string>

#include "patchbuild/cli_options.h"
#include "patchbuild/config_ini.h"
#include "patchbuild/file_io.h"
#include "patchbuild/fill.h"
#include "patchbuild/identity.h"
#include "patchbuild/options.h"

namespace patchbuild {
namespace {

// Joins a template, the texts of an optional configuration and a ready-made payload into one
// executable. The parsed options land in the private fields, so Declare and the parse must come
// before Run. Run passes the template's bytes through ApplyIdentity and then FillTemplate, each
// working on the output of the step before, and hands the result with the untouched payload to
// WritePatchExecutable. The first step that fails ends the run with its message and the failure
// exit code.
class FillCommand : public Command {
 public:
  void Declare(CLI::App* app) override {
    app->description(
        "Copies the updater template to OUT.exe, writes the texts of the configuration file's\n"
        "[config] section into its configuration block (texts that the file does not name keep\n"
        "the template's), then appends the payload and the trailer that points to it.");
    app->add_option("--payload", payload_, "the patch data to append (- reads standard input)")
        ->type_name("P")
        ->required();
    app->add_option("-o,--output", output_, "the patch executable to write")
        ->type_name("OUT.exe")
        ->required();
    app->add_option("--config", config_,
                    "configuration file (UTF-8; see the vendor guide); without it every text "
                    "keeps the template's")
        ->type_name("C.ini");
    app->add_option("--template", template_,
                    "updater template (default: the one installed beside the tool)")
        ->type_name("T.exe");
    AddOemCodepage(app, &oem_, "OEM code page of the texts in the block");
    app->footer(
        "Values may hold \\n \\r \\t \\\\ and \\xHH (a raw byte of the OEM code page).\n"
        "On any error nothing is written. Exit codes: 0 done, 1 failed, 2 wrong command line.");
  }

  int Run() override {
    // Standard input can be read to its end only once, so a second reader would find it empty.
    if (config_ == "-" && payload_ == "-")
      return UsageError("fill",
                        "the configuration and the payload cannot both come from standard input");
    if (template_.empty()) {
      template_ = DefaultTemplatePath();
      if (template_.empty())
        return Fail("no updater template beside the tool; give one with --template");
    }
    // Made before the configuration is read, because ReadConfiguration needs a working converter
    // for the texts.
    OemConverter oem(oem_);
    if (!oem.ok())
      return Fail("OEM code page " + std::to_string(oem_) +
                  " is not known to this system; give another with --oem-codepage");
    std::string err;
    Configuration config;
    if (!ReadConfiguration(config_, oem, &config, &err)) return Fail(err);
    const ConfigTexts& texts = config.texts;
    const Identity& identity = config.identity;
    const std::vector<std::string>& warnings = config.warnings;
    // Warnings do not stop the run; they are printed only once the whole configuration has been
    // read.
    for (const auto& w : warnings) PrintWarning(w);
    // The payload is appended as it is, so title lines cannot be added to it here; the note tells
    // the user.
    if (identity.title_line1 || identity.title_line2)
      PrintNote("[status] is left to the payload: the title lines travel in the patch data");
    std::string templ_bytes, payload_bytes;
    if (!ReadFile(template_, &templ_bytes, &err) || !ReadFile(payload_, &payload_bytes, &err))
      return Fail(err);
    std::vector<std::uint8_t> styled, filled;
    // The order matters: FillTemplate takes styled, which ApplyIdentity fills, and || skips it
    // after a failure.
    if (!ApplyIdentity(identity, AsBytes(templ_bytes), template_, output_, &styled, &err) ||
        !FillTemplate(styled, template_, texts, &filled, &err))
      return Fail(err);
    // parts only views payload_bytes, which must live until the write is done.
    const std::span<const std::uint8_t> parts[] = {AsBytes(payload_bytes)};
    if (!WritePatchExecutable(filled, parts, output_, &err)) return Fail(err);
    return kExitOk;
  }

 private:
  static int Fail(const std::string& what) {
    PrintError(what);
    return kExitError;
  }
  std::string template_, config_, payload_, output_;
  int oem_ = 437;
};

}  // namespace

std::unique_ptr<Command> NewFillCommand() {
  return std::make_unique<FillCommand>();
}

}  // namespace patchbuild
