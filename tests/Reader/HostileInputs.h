// Uploads that name another resource: a private media file beside the upload
// folder, or a loopback HTTP server holding the same media. Made afresh in a
// temporary folder by each test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ConfinementWitnesses.h"
#include "Toolbox/TempFolder.h"

struct HostileInput {
  std::string name;         // what the case is, for the trace
  std::string path;         // what the host is asked to open
  bool namesAddress;        // it names the server, not the private file
  std::string refusalNames; // what the refusal line on stderr must name
};

class HostileUploads {
 public:
  HostileUploads();

  // A copy of the test clip h264_bframes.mp4 outside the upload folder.
  std::string PrivateFile() const;
  const std::filesystem::path& Uploads() const { return m_Uploads; }
  LoopbackServer& Server() { return *m_Server; }
  const std::vector<HostileInput>& Inputs() const { return m_Inputs; }

  // Writes a playlist that names `entry` into the upload folder.
  std::string WritePlaylist(const std::string& name, const std::string& entry) const;

 private:
  TempFolder m_Folder{"velmora-confinement"};
  std::filesystem::path m_Uploads;
  std::unique_ptr<LoopbackServer> m_Server;
  std::vector<HostileInput> m_Inputs;
};

// The first picture a reader delivers, as BGRA; empty when there is none.
class IReader;
std::vector<uint8_t> FirstPicture(IReader& reader);
