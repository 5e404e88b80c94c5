// readers: the readers the module offers, with their codes and names.
#include <cstdio>

#include "Commands.h"
#include "FourCC.h"
#include "ToolError.h"

int RunReaders(const ReaderModule& module) {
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
  if (count == 0) throw ToolError(kExitModule, "the reader module offers no reader");
  return kExitOK;
}
