// Pieces every command's command line shares.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// The FILE argument: a media file, never an empty name (which the reader
// would take for "the file already open"). `help` says what happens without it.
CLI::Option* AddFileArgument(CLI::App* command, std::string& file, const std::string& help);

// Ends the command's --help with these example lines.
void SetExamples(CLI::App* command, const std::string& examples);
