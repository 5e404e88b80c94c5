/*
 * Loads a reader module with dlopen and resolves its three entry points, keeping the first failure
 * as a message. The accessors call straight through those pointers, so they need a successful Load
 * first. DefaultPath picks the module file relative to the running executable.
 */
#include "ReaderModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

ReaderModule::~ReaderModule() {
  if (m_Handle != nullptr) dlclose(m_Handle);
}

bool ReaderModule::Load(const std::string& path) {
  // Checked first so that a missing file gets its own message rather than dlerror's text.
  if (access(path.c_str(), F_OK) != 0) {
    m_Error = "reader module not found: " + path;
    return false;
  }
  m_Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_Handle == nullptr) {
    const char* why = dlerror();
    m_Error = "cannot load reader module " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  auto resolve = [this, &path](const char* name) -> void* {
    void* symbol = dlsym(m_Handle, name);
    // Only the first missing symbol is recorded, but all three are still resolved, and Load fails
    // if any of them is null.
    if (symbol == nullptr && m_Error.empty()) m_Error = "reader module " + path + " does not export " + name;
    return symbol;
  };
  m_GetNumberReaders = reinterpret_cast<QXGetNumberReadersFn>(resolve("QXGetNumberReaders"));
  m_GetReaderInfo = reinterpret_cast<QXGetReaderInfoFn>(resolve("QXGetReaderInfo"));
  m_CreateReader = reinterpret_cast<CreateReaderFn>(resolve("CreateReader"));
  return m_GetNumberReaders != nullptr && m_GetReaderInfo != nullptr && m_CreateReader != nullptr;
}

std::string ReaderModule::DefaultPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = ".";
  if (length > 0) {
    std::string exe(self, static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) folder = exe.substr(0, slash);
  }
  // Beside the tool in the build folder; in the library folder once installed.
  const std::string beside = folder + "/" + VELMORA_DEFAULT_MODULE_NAME;
  const std::string installed = folder + "/" + VELMORA_INSTALLED_MODULE_DIR + "/" + VELMORA_DEFAULT_MODULE_NAME;
  // The installed path is returned only when no module sits beside the executable and the
  // installed one exists. Otherwise the beside path is returned, so a failing Load names that
  // path.
  return access(beside.c_str(), F_OK) == 0 || access(installed.c_str(), F_OK) != 0 ? beside : installed;
}
