/*
 * Turns a command line into one run of one command. RunTool makes a CLI11 subcommand for each
 * table row, lets the command object bind its options to it, parses, and then calls Run on the
 * command whose subcommand was parsed. A parse that ends early is settled here: help and version
 * go to standard output with exit 0, and a mistake becomes one line on standard error with exit 2.
 * The rest is what commands share: the printing of messages, the search for the updater template,
 * and the options and number checks used while declaring.
 */
#include "patchbuild/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "patchbuild/cli_options.h"

#ifndef PATCHBUILD_VERSION
// Must be a string literal, because the version flag joins it to "patchbuild " at compile time.
#define PATCHBUILD_VERSION "0.0.0"
#endif

namespace patchbuild {
namespace {

constexpr const char* kToolFooter =
    "Run 'patchbuild COMMAND --help' for the options of a command.\n"
    "\n"
    "Exit codes: 0 done, 1 the command failed, 2 wrong command line,\n"
    "3 (verify) the update does not apply to the tree.";

// Help in the order a reader looks for things: the usage line first (with what is required),
// then what the command does, its arguments and options, and its exit codes.
class HelpFormatter : public CLI::Formatter {
 public:
  // Descriptions start at kColumn and lines end at kWidth, which leaves 92 - 28 = 64 characters
  // for the text of an option.
  static constexpr std::size_t kColumn = 28, kWidth = 92;

  HelpFormatter() {
    column_width(kColumn);
    label("REQUIRED", "(required)");
    label("Positionals", "Arguments");
  }

  // The one-line summary of each command, for the tool's own help.
  std::map<std::string, std::string> summaries;

  // A command missing from summaries falls back to its full description, which would put several
  // lines into the command list.
  std::string make_subcommand(const CLI::App* sub) const override {
    auto it = summaries.find(sub->get_name());
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_name(),
                             it == summaries.end() ? sub->get_description() : it->second, kColumn);
    return out.str();
  }

  // Descriptions wrapped to the width of a terminal.
  std::string make_option_desc(const CLI::Option* o) const override {
    return Wrap(o->get_description(), kWidth - kColumn);
  }

  // Walks the options twice so that the arguments come before the required options, whatever order
  // they were declared in. For verify this gives "Usage: patchbuild verify UPDATE --old DIR
  // [OPTIONS]".
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = "Usage: " + name;
    for (const CLI::Option* o : app->get_options()) {
      if (!o->get_positional()) continue;
      out += o->get_required() ? " " + o->get_name() : " [" + o->get_name() + "]";
    }
    // The help flag alone does not count, so a command that has nothing else optional shows no
    // [OPTIONS].
    bool optional = false;
    for (const CLI::Option* o : app->get_options()) {
      if (o->get_positional()) continue;
      if (!o->get_required()) {
        optional = optional || o != app->get_help_ptr();
        continue;
      }
      out += " " + LongName(o);
      // A flag has type size 0 and takes no value, so no placeholder follows its name.
      if (o->get_type_size() != 0) out += " " + o->get_type_name();
    }
    if (optional) out += " [OPTIONS]";
    // The empty filter makes CLI11 return the declared subcommands; the call without an argument
    // would return only the parsed ones.
    if (!app->get_subcommands({}).empty()) out += " COMMAND";
    return out + "\n";
  }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // Sub mode asks for a command expanded inside its parent's help, which has no usage line or
    // footer of its own here.
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string out = make_usage(app, name) + "\n" + make_description(app);
    out += make_positionals(app);
    out += make_groups(app, mode);
    out += make_subcommands(app, mode);
    out += "\n" + make_footer(app);
    return out;
  }

 private:
  // Fills lines greedily and splits on any whitespace, so line breaks in the text are lost. At
  // width 64, a line of 60 characters still takes a word of 3 (60 + 1 + 3 = 64), but a word of 4
  // starts a new line. A word longer than the width stays whole on its own line.
  static std::string Wrap(const std::string& text, std::size_t width) {
    std::string out, line;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
      if (!line.empty() && line.size() + 1 + w.size() > width) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + w;
    }
    return out + line;
  }

  static std::string LongName(const CLI::Option* o) {
    if (!o->get_lnames().empty()) return "--" + o->get_lnames().front();
    if (!o->get_snames().empty()) return "-" + o->get_snames().front();
    return o->get_name();
  }
};

struct CommandRow {
  const char* name;
  const char* summary;
  std::unique_ptr<Command> (*make)();
};

// The name is the word the user types and also the key of the help summary. Factories rather than
// objects keep the table constexpr; RunTool creates the commands.
constexpr CommandRow kCommands[] = {
    {"make", "compare two trees and build an update (a patch executable) from them",
     NewMakeCommand},
    {"fill", "fill an updater template with configuration texts and a payload", NewFillCommand},
    {"show", "print an update's configuration, trailer and contents", NewShowCommand},
    {"verify", "tell whether an update applies to a tree (changes nothing)", NewVerifyCommand},
    {"apply", "apply an update to a tree on this machine", NewApplyCommand},
    {"undo", "put a tree back to the version an applied update kept", NewUndoCommand},
};

// The option that a CLI11 message begins with ("--old: ..." or "--old is required").
std::string LeadingName(const std::string& what) {
  // Stops at the first colon or space, whichever comes first, not at the pair. With neither, end
  // is npos and the whole text is returned.
  const std::size_t end = what.find_first_of(": ");
  return what.substr(0, end);
}

// Gives the option as the user would type it, such as "--old DIR". A null app or an unknown name
// gives the name back unchanged, so the message still has something to show.
std::string DescribeOption(const CLI::App* app, const std::string& name) {
  const CLI::Option* o = app ? app->get_option_no_throw(name) : nullptr;
  if (!o) return name;
  if (o->get_positional()) return o->get_name();
  const std::string type = o->get_type_size() != 0 ? " " + o->get_type_name() : "";
  return o->get_name(false, false) + type;
}

// CLI11's reading of a usage error, in the tool's words.
std::string UsageMessage(const CLI::ParseError& e, const CLI::App* sub,
                         const std::vector<std::string>& extras) {
  const std::string what = e.what();
  // An unknown word stops nothing in the parse; the requirements are checked first. The word
  // is the real mistake, so it is named first.
  if (!extras.empty()) {
    const std::string& x = extras.front();
    if (!sub) return "unknown command '" + x + "'";
    // The value is cut off, so "--frob=3" is reported as "--frob". A lone "-" is not an option and
    // is reported as an argument.
    if (x.size() > 1 && x[0] == '-') return "unknown option " + x.substr(0, x.find('='));
    return "unexpected argument '" + x + "'";
  }
  const std::string name = e.get_name();
  if (name == "RequiredError") {
    if (!sub) return "name a command";
    const std::string opt = LeadingName(what);
    const CLI::Option* o = sub->get_option_no_throw(opt);
    // A positional has no dashes to quote, so a missing UPDATE reads "name the UPDATE".
    if (o && o->get_positional()) return "name the " + opt;
    return DescribeOption(sub, opt) + " is missing";
  }
  if (name == "ArgumentMismatch") {
    const std::string opt = LeadingName(what);
    // CLI11 uses one error type for too many and too few values; only its wording tells them
    // apart, so this test depends on that text.
    if (what.find("At Most") != std::string::npos) return opt + " is given more than once";
    return "option " + opt + " needs a value";
  }
  if (name == "ValidationError") {
    // "--jobs: <the validator's words>"
    const std::size_t colon = what.find(": ");
    // Skips the colon and the blank: "--ansi-codepage: a code page number from ..." becomes
    // "--ansi-codepage wants a code page number from ...". This is why the validators' messages
    // start with a noun.
    if (colon != std::string::npos)
      return what.substr(0, colon) + " wants " + what.substr(colon + 2);
  }
  return what;
}

}  // namespace

int RunTool(const std::vector<std::string>& args) {
  CLI::App app("Builds self-applying update programs for Windows.", "patchbuild");
  auto formatter = std::make_shared<HelpFormatter>();
  for (const auto& row : kCommands) formatter->summaries[row.name] = row.summary;
  // Has to come before add_subcommand, since a subcommand takes over its parent's formatter when
  // it is created.
  app.formatter(formatter);
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", "patchbuild " PATCHBUILD_VERSION, "the tool's version");
  app.footer(kToolFooter);
  app.require_subcommand(1);
  // Keeps the commands alive through parse and Run, because their options are bound to variables
  // inside them. The pointers may move as the vector grows, but the commands stay at their
  // addresses.
  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
  for (const auto& row : kCommands) {
    CLI::App* sub = app.add_subcommand(row.name);
    sub->group("Commands");
    sub->set_help_flag("-h,--help", "this text");
    auto command = row.make();
    command->Declare(sub);
    commands.emplace_back(sub, std::move(command));
  }

  // CLI11 reads the arguments in reverse order from a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const std::string kind = e.get_name();
    if (kind == "CallForHelp" || kind == "CallForAllHelp") {
      // CLI11 passes this call on to the parsed subcommand, so "patchbuild apply --help" prints
      // the help of apply.
      std::fputs(app.help().c_str(), stdout);
      return kExitOk;
    }
    if (kind == "CallForVersion") {
      std::printf("%s\n", e.what());
      return kExitOk;
    }
    const auto chosen = app.get_subcommands();
    const CLI::App* sub = chosen.empty() ? nullptr : chosen.front();
    const std::string help =
        sub ? "patchbuild " + sub->get_name() + " --help" : std::string("patchbuild --help");
    const std::string where = sub ? sub->get_name() + ": " : "";
    // The true makes remaining look into the subcommands too, where words left over after the
    // command name are kept.
    PrintError(where + UsageMessage(e, sub, app.remaining(true)) + "; see '" + help + "'");
    return kExitUsage;
  }
  for (auto& [sub, command] : commands)
    if (sub->parsed()) return command->Run();
  PrintError("name a command; see 'patchbuild --help'");
  return kExitUsage;
}

namespace {
// The command is chosen by argv[0], not by which of the functions below was called.
int RunOne(int argc, char** argv) {
  return RunTool(std::vector<std::string>(argv, argv + argc));
}
}  // namespace

int RunFill(int argc, char** argv) {
  return RunOne(argc, argv);
}
int RunMake(int argc, char** argv) {
  return RunOne(argc, argv);
}
int RunShow(int argc, char** argv) {
  return RunOne(argc, argv);
}
int RunVerify(int argc, char** argv) {
  return RunOne(argc, argv);
}
int RunApply(int argc, char** argv) {
  return RunOne(argc, argv);
}
int RunUndo(int argc, char** argv) {
  return RunOne(argc, argv);
}

void PrintError(const std::string& what) {
  std::fprintf(stderr, "patchbuild: %s\n", what.c_str());
}

void PrintWarning(const std::string& what) {
  std::fprintf(stderr, "patchbuild: warning: %s\n", what.c_str());
}

int UsageError(const std::string& command, const std::string& what) {
  PrintError(command + ": " + what + "; see 'patchbuild " + command + " --help'");
  return kExitUsage;
}

// Goes to standard error so that standard output carries only results, such as the JSON of verify.
void PrintNote(const std::string& what) {
  std::fprintf(stderr, "patchbuild: %s\n", what.c_str());
}

std::string DefaultTemplatePath() {
  std::error_code ec;
  // The link names the running program itself, so the search depends on neither the working
  // directory nor PATH.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = self.parent_path();
  for (const auto& candidate :
       {dir / "updater.exe", dir / ".." / ".." / "win32" / "bin" / "updater.exe"}) {
    // The copy beside the tool wins. Normalizing removes the dots: from /w/build/tools the second
    // candidate becomes /w/win32/bin/updater.exe.
    if (std::filesystem::is_regular_file(candidate, ec))
      return candidate.lexically_normal().string();
  }
  return {};
}

// An empty string from the check means accepted; other text is the error. The lambda copies its
// captures because the validator outlives this call. The empty description keeps CLI11 from adding
// the range to the type name in the help.
CLI::Validator NumberFrom(long long min, long long max, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The whole text must be used up, so "12x", an empty text and a number too large for long
        // long all get the range message.
        if (ec == std::errc() && p == text.data() + text.size() && v >= min && v <= max) return {};
        const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
        return what + " " + range + ", not '" + text + "'";
      },
      "");
}

// The option writes through codepage during the parse, so the variable must still exist then. The
// default shown in the help is read here, so it must be set before this call.
CLI::Option* AddOemCodepage(CLI::App* app, int* codepage, const std::string& what) {
  return app->add_option("--oem-codepage", *codepage, what)
      ->type_name("N")
      ->capture_default_str()
      ->check(NumberFrom(1, 65535, "a code page number"));
}

CLI::Option* AddAnsiCodepage(CLI::App* app, int* codepage, const std::string& what) {
  return app->add_option("--ansi-codepage", *codepage, what)
      ->type_name("N")
      ->capture_default_str()
      ->check(NumberFrom(1, 65535, "a code page number"));
}

CLI::Option* AddPasswordFile(CLI::App* app, std::string* path, const std::string& what) {
  return app->add_option("--password-file", *path, what + " (- reads standard input)")
      ->type_name("F");
}

}  // namespace patchbuild
