// What the commands share when they declare their options: the checks of numbers and code pages
// (with messages in the tool's words), the options that several commands take, and the factories
// of the commands themselves.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "patchbuild/cli.h"

namespace patchbuild {

// A whole decimal number from `min` to `max`; the message says "<what> from min to max".
CLI::Validator NumberFrom(long long min, long long max, const std::string& what);

// --oem-codepage N and --ansi-codepage N, with their defaults shown in the help.
CLI::Option* AddOemCodepage(CLI::App* app, int* codepage, const std::string& what);
CLI::Option* AddAnsiCodepage(CLI::App* app, int* codepage, const std::string& what);
// --password-file F ("-": standard input).
CLI::Option* AddPasswordFile(CLI::App* app, std::string* path, const std::string& what);

std::unique_ptr<Command> NewMakeCommand();
std::unique_ptr<Command> NewFillCommand();
std::unique_ptr<Command> NewShowCommand();
std::unique_ptr<Command> NewVerifyCommand();
std::unique_ptr<Command> NewApplyCommand();
std::unique_ptr<Command> NewUndoCommand();

}  // namespace patchbuild
