// Test-side host: loads the built module with dlopen and uses only its
// exports and IReader, exactly as a host application does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QXAPI/IReader.h"

// NewReader passes both codes, in this order, to the module's CreateReader, so every reader a test
// makes comes from this one pair.
constexpr uint32_t kMakerCode = 0x4B565820;
constexpr uint32_t kReaderCode = 0x46464D50;

class ReaderHost {
 public:
  // RTLD_NOW resolves all of the module's symbols at load, so a module with unresolved references
  // fails here rather than at its first call. On failure the handle and all three function
  // pointers stay null, and Loaded reports false.
  ReaderHost() {
    m_Handle = dlopen(VELMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (m_Handle == nullptr) return;
    // A missing export leaves its pointer null without undoing the load; NewReader calls
    // createReader unchecked, so tests assert Loaded first.
    getNumberReaders = reinterpret_cast<QXGetNumberReadersFn>(dlsym(m_Handle, "QXGetNumberReaders"));
    getReaderInfo = reinterpret_cast<QXGetReaderInfoFn>(dlsym(m_Handle, "QXGetReaderInfo"));
    createReader = reinterpret_cast<CreateReaderFn>(dlsym(m_Handle, "CreateReader"));
  }
  // Unloading the module invalidates its code, so readers must be released before the host: a
  // ReaderPtr declared after the host in the same scope is destroyed first.
  ~ReaderHost() {
    if (m_Handle != nullptr) dlclose(m_Handle);
  }
  // Copies would each dlclose the same handle.
  ReaderHost(const ReaderHost&) = delete;
  ReaderHost& operator=(const ReaderHost&) = delete;

  bool Loaded() const {
    return m_Handle != nullptr && getNumberReaders != nullptr && getReaderInfo != nullptr && createReader != nullptr;
  }
  void* Handle() const { return m_Handle; }

  // Readers go back through their own Release rather than delete, and a null result from
  // createReader is skipped.
  struct Releaser {
    void operator()(IReader* reader) const {
      if (reader != nullptr) reader->Release();
    }
  };
  using ReaderPtr = std::unique_ptr<IReader, Releaser>;

  ReaderPtr NewReader() const { return ReaderPtr(createReader(kMakerCode, kReaderCode)); }

  QXGetNumberReadersFn getNumberReaders = nullptr;
  QXGetReaderInfoFn getReaderInfo = nullptr;
  CreateReaderFn createReader = nullptr;

 private:
  void* m_Handle = nullptr;
};

// Joins the compile-time media folder and the name with a slash; it does not check that the file
// exists.
inline std::string MediaPath(const std::string& name) { return std::string(VELMORA_TEST_MEDIA_DIR) + "/" + name; }
