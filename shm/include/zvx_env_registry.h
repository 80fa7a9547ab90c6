// The broker plug-in's configuration file "zvxpnode.cfg" (located once per
// process) and reads of keys from it or from a directory of the broker
// registry, where each value is a file named by its key.
//
// Paths of the broker installation are resolved through the host root
// (ZVX_HostPath); the paths returned are the resolved ones.
#pragma once
#include <string>

// The located configuration file; null until the first ZVX_Environment_Registry.
extern char* pZVXEnvironmentRegistry;

// The path of the configuration file. The first call fixes it for the life of
// the process (a non-null argument is taken as it is); later calls return it
// and ignore their argument. Logs nothing: the agent calls it before its
// logger exists. A path longer than 255 characters cannot be kept and gives
// the empty path.
char* ZVX_Environment_Registry(const char* path);

// The locating itself, run on every call (ZVX_Environment_Registry keeps the
// first result).
std::string ZVX_LocatePluginConfig(const char* path);

// Value of key in path: a configuration file (a line beginning with the key as
// a whole word, optional white space and a word) or a registry directory (the first word of
// the file path/key). A leading "=" of the value is dropped. Empty when path or
// key is null, the file cannot be opened or the key is not found.
std::string ZVX_GetRegistryValue(const char* path, const char* key);

// ZVX_GetRegistryValue(configFile, key); the second argument is not used. An
// empty result is reported when logIfMissing is set (trace and, but for the
// reduced variant, message ZVXA071E).
std::string ZVX_FindRegistryValue(const char* configFile, const char* unused, const char* key, int logIfMissing);

// The broker temporary directory (key files, lock files, area names), ending
// in "/": the key "ZVXTempDirectory" of the configuration file, else "/tmp/";
// found at the first call and kept for the life of the process. This is what
// ZVX_Broker::getTempDirectory returns.
std::string ZVX_GetTempDirectory();
