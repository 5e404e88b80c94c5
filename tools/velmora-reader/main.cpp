// velmora-reader: a host for the reader module, for trying it on any file.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "FourCC.h"
#include "ReaderModule.h"

namespace {

int ListReaders(const ReaderModule& module) {
  const uint32_t count = module.NumberOfReaders();
  for (uint32_t index = 0; index < count; ++index) {
    uint32_t maker = 0, reader = 0, third = 0;
    module.ReaderInfo(index, maker, reader, third);
    IReader* instance = module.Create(maker, reader);
    const std::string name = instance != nullptr ? instance->GetName() : "(cannot create)";
    if (instance != nullptr) instance->Release();
    std::printf("%u  maker '%s' 0x%08X  reader '%s' 0x%08X  %s\n", index, FourCCText(maker).c_str(), maker,
                FourCCText(reader).c_str(), reader, name.c_str());
  }
  return count > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"velmora-reader: opens media files through the FFmpeg reader module"};
  std::string modulePath = ReaderModule::DefaultPath();
  app.add_option("--module", modulePath, "path of the reader module to load");
  app.require_subcommand(1);
  CLI::App* readers = app.add_subcommand("readers", "list the readers the module offers");
  CLI11_PARSE(app, argc, argv);

  ReaderModule module;
  if (!module.Load(modulePath)) {
    std::fprintf(stderr, "velmora-reader: %s\n", module.Error().c_str());
    return 2;
  }
  if (readers->parsed()) return ListReaders(module);
  return 1;
}
