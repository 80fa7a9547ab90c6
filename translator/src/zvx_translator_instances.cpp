// Instance files: resolving an MSN ("-p", "-g", "-r", "-i"), removing or
// restoring a file ("-r") and printing the instance name ("-i").
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zvxfw/zow_util.h>

#include "zvx_atomic_file.h"
#include "zvx_instance_files.h"
#include "zvx_translator.h"

namespace {

// Maps a managed system name to the parameter file whose content carries the matching agent id,
// then acts on that file. Both commands here go through resolveMsn, which leaves the search to
// GetInstanceName and the error report to noMatch. A successful search also stores the instance
// name and agent id in the translator. Directory and file names are joined without a separator, so
// the configuration directory has to end in one.
std::string configDir() {
  ZOW::String dir;
  ZOW::Util::getTassekConfigDir(dir);
  return dir.str();
}

// The whole file; false when it cannot be opened or read.
bool readWhole(const std::string& path, std::string& text) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return false;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
  // fread returns 0 both at the end and on an error, and only ferror tells them apart. After an
  // error text keeps the blocks already read.
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

}  // namespace

bool generateFileName(const ZOW::String& instanceName, ZOW::String& fileName) {
  const std::string& name = instanceName.str();
  if (!zvx_xa::safeInstanceName(name)) {
    fileName.assign("");
    return false;
  }
  std::string path = configDir();
  if (name.empty())
    path += zvx_xa::kDefaultFile;
  else
    path += zvx_xa::localShortHostName() + zvx_xa::kInstanceMark + name + zvx_xa::kXmlSuffix;
  fileName.assign(path.c_str());
  return true;
}

bool ZVX_Translator::GetInstanceName(char* msn, ZOW::String& instance, std::string& path) {
  zvx_xa::Msn form = zvx_xa::parseMsn(msn);
  if (!form.valid) return false;
  const std::string dir = configDir();
  const std::string host = zvx_xa::localShortHostName();
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return false;
  bool found = false;
  std::string entryName, entryInstance;
  while (struct dirent* entry = ::readdir(listing)) {
    std::string candidateInstance;
    if (!zvx_xa::candidateFile(entry->d_name, host, form.named, &candidateInstance)) continue;
    FILE* file = std::fopen((dir + entry->d_name).c_str(), "re");
    if (!file) break;
    std::string agentId = zvx_xa::findAgentId(file);
    std::fclose(file);
    // A named MSN needs a file with exactly its instance as agent id, an unnamed one a file
    // without any.
    if (form.named ? agentId == form.instance : agentId.empty()) {
      found = true;
      entryName = entry->d_name;
      entryInstance = candidateInstance;
      break;
    }
  }
  ::closedir(listing);
  if (!found) return false;
  path = dir + entryName;
  instance.assign(entryInstance.c_str());
  agent.agentId.assign(form.instance.c_str());
  return true;
}

int ZVX_Translator::resolveMsn(char* msn, std::string& path) {
  if (!msn) {
    usage();
    return kResultUsage;
  }
  return GetInstanceName(msn, instanceName, path) ? kResultOk : noMatch(msn);
}

// Repeats the checks of the failed lookup in order, to tell a malformed name from an unreadable
// directory and from a search without a result.
int ZVX_Translator::noMatch(const char* msn) {
  const std::string text = msn ? msn : "";
  const std::string dir = configDir();
  DIR* listing = nullptr;
  if (!zvx_xa::parseMsn(msn).valid) {
    ZVX_TranslatorRefuse("\"" + text + "\"", "not a managed system name (host:ZVXA or instance:host:ZVXA)");
  } else if ((listing = ::opendir(dir.c_str())) == nullptr) {
    ZVX_TranslatorRefuse(dir, std::string("cannot be read: ") + std::strerror(errno));
  } else {
    ::closedir(listing);
    ZVX_TranslatorRefuse(text, "no parameter file in " + dir + " matches it");
  }
  return kResultNoMatch;
}

int ZVX_Translator::removeConfigFromFile(char* msn) {
  std::string path;
  if (int rc = resolveMsn(msn, path)) return rc;
  const std::string dir = configDir();
  // The default file is put back from its backup instead of being deleted. The backup is read
  // first, so a failed read leaves the current file as it was.
  if (path == dir + zvx_xa::kDefaultFile) {
    std::string backup;
    if (!readWhole(dir + zvx_xa::kBackupFile, backup)) {
      ZVX_TranslatorRefuse(dir + zvx_xa::kBackupFile,
                           std::string("the backup cannot be read, ") + path + " is not restored: " + std::strerror(errno));
      return kResultFile;
    }
    int rc = ZVX_ReplaceFile(path, backup, ZVX_FileOwnership::KeepExisting);
    if (rc != 0) {
      std::fprintf(stderr, "vx_xa: %s: cannot be written: %s\n", path.c_str(), std::strerror(rc));
      return kResultFile;
    }
    return kResultOk;
  }
  if (::unlink(path.c_str()) == 0) return kResultOk;
  ZVX_TranslatorRefuse(path, std::string("cannot be removed: ") + std::strerror(errno));
  return kResultNotRemoved;
}

int ZVX_Translator::getInstanceName(char* msn) {
  std::string path;
  if (int rc = resolveMsn(msn, path)) return rc;
  std::fprintf(out, "%s\n", instanceName.str().c_str());
  std::fflush(out);
  return kResultOk;
}
