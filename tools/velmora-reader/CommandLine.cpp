#include "CommandLine.h"

CLI::Option* AddFileArgument(CLI::App* command, std::string& file, const std::string& help) {
  const CLI::Validator notEmpty([](std::string& value) { return value.empty() ? std::string("FILE is empty") : ""; },
                                "", "not empty");
  return command->add_option("FILE", file, help)->check(notEmpty);
}

void SetExamples(CLI::App* command, const std::string& examples) { command->footer("Examples:\n" + examples); }
