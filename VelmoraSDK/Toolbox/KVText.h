// Byte-string helpers: case folding, trimming, parsing, tokenising, replacing,
// line-wise search and replace in files, compact text encodings and codes.
// Strings carry no encoding; UTF-8 passes through untouched except where ASCII
// case is folded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QXAPI/VelmoraTypes.h"

// Each byte goes through the C library's tolower.
KV_EXPORT std::string KVToLowerCase(const char* begin, const char* end);
KV_EXPORT std::string KVToLowerCase(const std::string& text);
KV_EXPORT std::string KVToLowerCase(const char* text);

// A length of 0 means: up to the text's terminating NUL.
KV_EXPORT std::string KVTrimFromTail(char c, const char* text, size_t length = 0);
KV_EXPORT std::string KVTrimFromHead(char c, const char* text, size_t length = 0);

// Drops at most one whitespace character from each end.
KV_EXPORT void KVTrimString(std::string& text);

KV_EXPORT bool KVStrMatchTail(const char* text, const char* tail, bool ignoreCase);

// Reads one value from the start of the text with a stream's rules; 0 when
// there is none. Instantiated for int.
template <class T>
KV_EXPORT T KVConvertToScalar(const char* text);
extern template int KVConvertToScalar<int>(const char* text);

// Appends the tokens to `out` and returns how many were appended. Quote
// characters never appear in tokens; separators inside quotes stay in them.
KV_EXPORT size_t KVTokenize(std::vector<std::string>& out, const std::string& input, char separator, char quote,
                            bool keepEmpty);
// Space-separated, double-quoted, empty tokens dropped.
KV_EXPORT std::vector<std::string> KVSplitString(const std::string& input);

// Replaces every occurrence left to right; a replacement is never searched
// again. An empty search string leaves the text as it is.
KV_EXPORT std::string KVReplace(const std::string& text, const std::string& search, const std::string& replacement);

using KVReplacementMap = std::map<std::string, std::string>;

// Line by line: every non-empty line gets each entry applied in key order and
// is written with a single line feed; empty lines are dropped.
KV_EXPORT bool KVSearchAndReplace(const KVReplacementMap& replacements, const std::string& sourcePath,
                                  const std::string& destinationPath);
// In place, through path + ".tmp"; on failure the file at the path is unchanged.
KV_EXPORT bool KVSearchAndReplace(const KVReplacementMap& replacements, const std::string& path);
KV_EXPORT bool KVSearchAndReplace(const std::string& path, const std::string& search, const std::string& replacement);

// The program's own 64-character alphabet over a little-endian bit stream, no
// padding: it is not interchangeable with RFC 4648 base 64.
KV_EXPORT void KVEncodeBase64(const std::vector<uint8_t>& bytes, std::string& out);

// A new random GUID as 36 lower-case characters.
KV_EXPORT std::string KVGetGUID();

// Four-character codes keep their first character in the most significant byte.
// `buffer` must hold at least 9 bytes.
KV_EXPORT bool KVGetManufactureCodecEightCCString(char* buffer, uint32_t makerCode, uint32_t codecCode);
KV_EXPORT bool KVGetFourCCCodes(const char* text, uint32_t* makerCode, uint32_t* codecCode);
