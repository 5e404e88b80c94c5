// Loads a reader module the way a host does: dlopen, then the three entry
// points, each checked before use.
#pragma once

#include <string>

#include "QXAPI/IReader.h"

class ReaderModule {
 public:
  ReaderModule() = default;
  ~ReaderModule();
  ReaderModule(const ReaderModule&) = delete;
  ReaderModule& operator=(const ReaderModule&) = delete;

  // False with a message in Error() when the module or an entry point is missing.
  bool Load(const std::string& path);
  const std::string& Error() const { return m_Error; }

  uint32_t NumberOfReaders() const { return m_GetNumberReaders(); }
  void ReaderInfo(uint32_t index, uint32_t& makerCode, uint32_t& readerCode, uint32_t& third) const {
    m_GetReaderInfo(index, &makerCode, &readerCode, &third);
  }
  IReader* Create(uint32_t makerCode, uint32_t readerCode) const { return m_CreateReader(makerCode, readerCode); }

  // The module's default place: beside the running executable, else where
  // the install puts it relative to the executable (../lib/velmora).
  static std::string DefaultPath();

 private:
  void* m_Handle = nullptr;
  QXGetNumberReadersFn m_GetNumberReaders = nullptr;
  QXGetReaderInfoFn m_GetReaderInfo = nullptr;
  CreateReaderFn m_CreateReader = nullptr;
  std::string m_Error;
};
