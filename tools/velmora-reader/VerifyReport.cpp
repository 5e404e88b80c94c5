/*
 * Keeps verify's output in two forms. Line prints text at once, after clearing the progress line,
 * and prints nothing in JSON mode. The Set calls and AddFinding fill an ordered JSON document in
 * either mode. Json copies the top level, appends the findings, and moves result and mismatches to
 * the end.
 */
#include <cstdio>

#include <nlohmann/json.hpp>

#include "ProgressBar.h"
#include "VerifyChecks.h"

using nlohmann::ordered_json;

// Both members keep insertion order, so keys print in the order verify set them.
struct VerifyReport::Document {
  ordered_json top = ordered_json::object();
  ordered_json findings = ordered_json::array();

  // The object a section names; "audio.checks" is "checks" inside "audio".
  ordered_json& Section(const std::string& section) {
    if (section.empty()) return top;
    ordered_json* object = &top;
    size_t start = 0;
    while (true) {
      const size_t dot = section.find('.', start);
      // With dot at npos, substr takes the rest of the string; otherwise it takes just this part.
      // For "video.checks" the first pass takes "video", and the second starts at 6 and takes
      // "checks".
      ordered_json& inner = (*object)[section.substr(start, dot == std::string::npos ? std::string::npos : dot - start)];
      // operator[] leaves a new key null, and SetNone leaves one null too; either is replaced by
      // an empty object before values are written into it.
      if (!inner.is_object()) inner = ordered_json::object();
      object = &inner;
      if (dot == std::string::npos) return *object;
      start = dot + 1;
    }
  }
};

VerifyReport::VerifyReport(bool json) : m_Json(json), m_Document(std::make_unique<Document>()) {}

VerifyReport::~VerifyReport() = default;

void VerifyReport::Line(const std::string& text) const {
  if (m_Json) return;
  ClearProgressLine();
  std::printf("%s\n", text.c_str());
}

void VerifyReport::SetNumber(const std::string& section, const std::string& key, uint64_t value) {
  m_Document->Section(section)[key] = value;
}

void VerifyReport::SetText(const std::string& section, const std::string& key, const std::string& value) {
  m_Document->Section(section)[key] = value;
}

void VerifyReport::SetList(const std::string& section, const std::string& key, const std::vector<unsigned int>& values) {
  m_Document->Section(section)[key] = values;
}

void VerifyReport::SetNone(const std::string& section) { m_Document->top[section] = nullptr; }

void VerifyReport::AddFinding(const std::string& check, const std::string& verdict, const std::string& message) {
  m_Document->findings.push_back({{"check", check}, {"verdict", verdict}, {"message", message}});
}

std::string VerifyReport::Json() const {
  ordered_json document = m_Document->top;
  document["findings"] = m_Document->findings;
  // Findings before the result, the result last.
  for (const char* key : {"result", "mismatches"}) {
    if (!document.contains(key)) continue;
    // Copied before the erase, because erase destroys the value that document[key] refers to.
    const ordered_json value = document[key];
    document.erase(key);
    document[key] = value;
  }
  // error_handler_t::replace swaps invalid UTF-8 in paths or messages for the replacement
  // character instead of throwing.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}
