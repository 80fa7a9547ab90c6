// Lays out a broker installation under a root prefix from a short description:
// broker registries of each layout with their value files, installation
// records, the installer's toolkit records, a package query program, and fake
// /proc entries for component processes. The format is in ../README.md.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brokersim {

enum class EntryKind { Broker, ConfigManager, UserNameServer };
enum class Layout { Dunv, Velkor, TrbxOld, TrbxNew };

struct HostEntry {
  EntryKind kind = EntryKind::Broker;
  Layout layout = Layout::TrbxNew;
  std::string name;
  std::string haPath;                       // HASharedWorkPath (new layout)
  std::map<std::string, std::string> set;   // value files written as given
  std::set<std::string> unset;              // value files left out
  int pid = 0;
  bool running = false;
  long long startTime = 0;                  // seconds since 1970
  std::string command;                      // process command name; empty: the component's
};

struct HostProcess {
  int pid = 0;
  std::string command;
  long long startTime = 0;
};

struct HostFile {
  std::string path;
  std::string content;
};

// The broker plug-in's configuration file /opt/trbx/lil/zvxpnode.cfg.
struct PluginConfig {
  bool present = false;
  std::string memorySize;     // ZVXMemorySize; empty: not written
  std::string tempDirectory;  // ZVXTempDirectory (created); empty: not written
};

struct HostDescription {
  long long bootTime = 1700000000;
  bool packageTool = false;  // write /bin/rpm
  std::vector<std::string> packages;
  std::vector<HostEntry> entries;
  std::vector<HostProcess> processes;
  bool toolkitDirectory = false;
  std::vector<std::pair<std::string, std::string>> offerings;  // id, version
  std::vector<std::pair<std::string, std::string>> installs;  // directory, version
  std::vector<HostFile> files;
  PluginConfig plugin;
};

// Parses a description; false with a message naming the line on error.
bool parseDescription(const std::string& text, HostDescription& out, std::string& error);

// Writes the description under root. With clean, everything under root is
// removed first (a root of "/" is refused).
bool layOut(const HostDescription& description, const std::string& root, bool clean, std::string& error);

bool layOutText(const std::string& text, const std::string& root, bool clean, std::string& error);
bool layOutFile(const std::string& descriptionFile, const std::string& root, bool clean, std::string& error);

// The registry directory of a layout and the directory holding an entry's
// values (both below root).
std::string registryDirectory(Layout layout);
std::string valueDirectory(const HostEntry& entry);

}  // namespace brokersim
