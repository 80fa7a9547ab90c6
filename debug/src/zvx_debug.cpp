#include "zvx_debug.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <zvxfw/duv1.h>

#include "zvx_broker.h"
#include "zvx_env_registry.h"
#include "zvx_hostroot.h"
#include "zvx_new.h"
#include "zvx_text.h"

namespace {

ZVX_TRACE_UNIT(gDebugUnit, "zvxdebug");

// The broker registry: the first of these that opens.
const char* const kRegistryDirs[] = {"/var/dunv/registry", "/var/trbx/registry"};
// Registry entries that are not brokers (exact names).
const char* const kNotBrokers[] = {".", "..", "Tolvance", "Persimmer"};

void line(const std::string& text) { DUV1_Printf(&gDebugUnit, "%s\n", text.c_str()); }

bool errorLevel() { return (DUV1_Sync(&gDebugUnit) & DUV1_ERROR) != 0; }

void traceFailure(const char* call, int error) {
  const ZVX_String reason = ZVX_GetLastError(error);
  if (errorLevel()) DUV1_Printf(&gDebugUnit, "Function %s failed. %s.", call, reason.getcValue());
}

bool isDirectory(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

bool isBrokerName(const char* name) {
  for (const char* other : kNotBrokers)
    if (std::strcmp(name, other) == 0) return false;
  return true;
}

// What the dump of an area does not show: a high-water mark past the area's
// end, and a record before the writer's next position that is not whole
// (past that position an event area that started again at its beginning
// holds the rest of older records, which is no fault).
void reportArea(ZVX_Shared_Area* area, bool sayUnavailable) {
  if (!area) return;
  const char* name = area->getAreaName();
  if (!area->OK()) {
    if (sayUnavailable) line(ZVX_FormatText("Area %s unavailable", name));
    return;
  }
  const unsigned char* base = static_cast<const unsigned char*>(area->getAddress());
  uint64_t walked = ZVX_Memory_Manager::kHeaderSize;
  const ZVX_ReturnCode rc = area->scan({0, 0}, [&](ZVX_Record* r) {
    const std::unique_ptr<ZVX_Record> record(r);
    walked = static_cast<uint64_t>(static_cast<const unsigned char*>(record->getAddress()) - base) + record->size();
  });
  if (area->getHighWaterOffset() > area->getSize())
    line(ZVX_FormatText("Area %s: high-water mark %u past the end of the area (%u bytes)", name,
                        area->getHighWaterOffset(), area->getSize()));
  if (rc == ZVX_RC_NOT_FOUND && walked < area->getNextOffset())
    line(ZVX_FormatText("Area %s: the record at offset %llu is not whole; the walk ends there", name,
                        static_cast<unsigned long long>(walked)));
  else if (rc != ZVX_RC_OK && rc != ZVX_RC_NOT_FOUND)
    line(ZVX_FormatText("Area %s: the walk ended with code %u", name, rc.getCode()));
}

void dumpBroker(const char* name, const std::string& uuid) {
  const ZVX_String u(uuid.c_str()), label(name);
  const ZVX_Resource_ID id(&u, &label);
  ZVX_Broker broker(&id, ZVX_Shm_Access::ReadOnly);
  if (!broker.OK()) {
    line(ZVX_FormatText("Broker %s unavailable", name));
    return;
  }
  line(ZVX_FormatText("Broker     : %s", name));
  broker.dump();
  reportArea(broker.getStatsArea(), false);
  ZVX_Events_Area* events = broker.getEventsArea();
  if (events && events->OK()) {
    reportArea(events->getTemplatesArea(), true);
    reportArea(events->getDataArea(), true);
  }
}

}  // namespace

int ZVX_Debug::discover() {
  std::string registry;
  DIR* dir = nullptr;
  for (const char* candidate : kRegistryDirs) {
    registry = ZVX_HostPath(candidate);
    if ((dir = ::opendir(registry.c_str()))) break;
  }
  if (!dir) {
    const int error = errno;
    traceFailure("opendir", error);
    std::fprintf(stderr, "zvxdebug: no broker registry can be read (%s, %s): %s\n",
                 ZVX_HostPath(kRegistryDirs[0]).c_str(), registry.c_str(), std::strerror(error));
    return 1;
  }
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry) break;
    const char* name = entry->d_name;
    const std::string values = registry + "/" + name + "/CurrentVersion";
    if (!isDirectory(values) || !isBrokerName(name)) continue;
    // The UUID names the segment's files: anything but UUID text is unknown.
    const std::string uuid = ZVX_GetRegistryValue(values.c_str(), "BrokerUUID");
    if (!ZVX_IsUUIDText(uuid.c_str())) {
      line(ZVX_FormatText("Unknown UUID for broker %s", name));
      continue;
    }
    dumpBroker(name, uuid);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    // The walk broke off: the rest of the registry cannot be read.
    traceFailure("readdir", error);
    std::fprintf(stderr, "zvxdebug: the broker registry %s cannot be read: %s\n", registry.c_str(),
                 std::strerror(error));
    return 1;
  }
  return 0;
}

int ZVX_DebugMain(int, char**) {
  std::unique_ptr<ZVX_Debug> debug = ZVX_NewOwned<ZVX_Debug>();
  if (!debug) {
    if (errorLevel()) DUV1_Printf(&gDebugUnit, "Allocation Error\n");
    return 0;
  }
  return debug->discover();
}
