// Rows of ZVXTCOMP: the components of the broker product on the host.
#include "zvx_component_rows.h"

#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

ZVX_TRACE_UNIT(tuComponentRows, "getComponentRows");

// Values of comp_stat: a recorded component gets 1 or 2 from its active flag, one that is merely
// installed gets 3.
constexpr int32_t kProcessActive = 1;
constexpr int32_t kProcessInactive = 2;
constexpr int32_t kNoProcessState = 3;
constexpr const char kToolkit[] = "Quillforge";
constexpr const char kToolkitV60[] = "6.0";

// Builds each row in one scratch row, which push_back copies into rows. The host columns set by
// the constructor carry over to every row. The component columns carry over too, so recorded and
// installedOnly must each set all of them, or a value of the previous component would show in the
// next row.
class RowMaker {
 public:
  explicit RowMaker(const ZVX_Component_Records& s) {
    blank(row);
    ZVX_SetCharColumn(row.comp_host, s.systemName.c_str(), sizeof row.comp_host);
    ZVX_SetCharColumn(row.comp_plat, s.platform.c_str(), sizeof row.comp_plat);
    ZVX_SetCharColumn(row.comp_pver, s.platformVersion.c_str(), sizeof row.comp_pver);
  }

  // A component of the registry with its process.
  template <class Record>
  void recorded(const Record& r, const char* nameNative, const char* nameUtf8) {
    // Two names are passed because a broker has a native and a UTF-8 one; other components pass
    // the same text twice.
    ZVX_SetCharColumn(row.component, nameNative, sizeof row.component);
    ZVX_SetUTF8CharColumn(row.ucomponent, nameUtf8, sizeof row.ucomponent);
    setLocal(row.comp_qmgr, sizeof row.comp_qmgr, r.qmgrName);
    setLocal(row.comp_unsqm, sizeof row.comp_unsqm, r.unsQmgrName);
    setLocal(row.comp_ver, sizeof row.comp_ver, r.release);
    row.comp_pid = r.adminAgentPID;
    row.comp_stat = r.active ? kProcessActive : kProcessInactive;
    setLocal(row.comp_jobn, sizeof row.comp_jobn, r.jobName);
    setLocal(row.comp_jbsdt, sizeof row.comp_jbsdt, r.startTime);
    setLocal(row.comp_asid, sizeof row.comp_asid, r.asid);
    row.comp_type = r.componentType;
    rows.push_back(row);
  }

  // A component installed on the host without a process state.
  void installedOnly(const char* name, const char* version, int32_t type) {
    ZVX_SetCharColumn(row.component, name, sizeof row.component);
    ZVX_SetUTF8CharColumn(row.ucomponent, name, sizeof row.ucomponent);
    ZVX_SetCharColumn(row.comp_qmgr, nullptr, sizeof row.comp_qmgr);
    ZVX_SetCharColumn(row.comp_unsqm, nullptr, sizeof row.comp_unsqm);
    ZVX_SetCharColumn(row.comp_ver, version, sizeof row.comp_ver);
    row.comp_pid = 0;
    row.comp_stat = kNoProcessState;
    ZVX_SetCharColumn(row.comp_jobn, nullptr, sizeof row.comp_jobn);
    // Copied by the column's size, so ZVX_NO_START_TIME must hold at least that many bytes.
    std::memcpy(row.comp_jbsdt, ZVX_NO_START_TIME, sizeof row.comp_jbsdt);
    ZVX_SetCharColumn(row.comp_asid, nullptr, sizeof row.comp_asid);
    row.comp_type = type;
    rows.push_back(row);
  }

  std::vector<zvx_zvxtcomp_data_t> rows;

 private:
  static void blank(zvx_zvxtcomp_data_t& r) {
    std::memset(&r, ' ', sizeof r);
    // The blank fill leaves 0x20 in every byte of these integers, hence the zeros after it.
    r.comp_stat = r.comp_pid = r.comp_type = 0;
  }
  zvx_zvxtcomp_data_t row;
};

}  // namespace

ZVX_Component_Records ZVX_CopyComponentRecords(ZVX_SelfDiscovery& sd) {
  ZVX_Component_Records r;
  r.systemName = sd.getSystemName();
  r.platform = sd.getPlatform();
  r.platformVersion = sd.getPlatformVersion();
  // The hold lives until the return, so the components, the installation flags, the toolkit
  // versions and the brokers are all copied under the same hold.
  ZVX_SelfDiscovery::DataHold hold(sd);
  r.components = sd.getUpdatedDiscoveredComponents();
  r.tolvanceInstalled = sd.isTolvanceInstalled() != 0;
  r.persimmerInstalled = sd.isPersimmerInstalled() != 0;
  r.toolkitV60Installed = sd.isPXv6OvrelookInstalled() != 0;
  r.toolkitsV61Installed = sd.isPXv61OvrelookInstalled() != 0;
  for (int i = 0; i < ZVX_SelfDiscovery::kToolkitVersions; ++i) r.toolkitVersions[i] = sd.getPXToolkitVersion(i);
  r.brokers = sd.getDiscoveredBrokers();
  return r;
}

std::vector<zvx_zvxtcomp_data_t> ZVX_GetComponentRows(const ZVX_Component_Records& s) {
  Flow flow(&tuComponentRows);
  RowMaker make(s);

  // A present record stands for its product: the installed-only row is added below just where no
  // such record was met, so the product is not listed twice.
  bool tolvanceListed = false, persimmerListed = false;
  for (const OtherComponentDiscoveredData& c : s.components) {
    if (!c.present) continue;
    if (c.componentType == ZVX_COMPONENT_TOLVANCE) tolvanceListed = true;
    if (c.componentType == ZVX_COMPONENT_PERSIMMER) persimmerListed = true;
    std::string name(fieldText(c.name));
    make.recorded(c, name.c_str(), name.c_str());
  }
  if (!tolvanceListed && s.tolvanceInstalled) make.installedOnly(ZVX_TOLVANCE, nullptr, ZVX_COMPONENT_TOLVANCE);
  if (!persimmerListed && s.persimmerInstalled) make.installedOnly(ZVX_PERSIMMER, nullptr, ZVX_COMPONENT_PERSIMMER);
  if (s.toolkitV60Installed) make.installedOnly(kToolkit, kToolkitV60, ZVX_COMPONENT_TOOLKIT);
  if (s.toolkitsV61Installed) {
    for (const std::string& v : s.toolkitVersions) {
      // The first empty version ends the list: "a", "", "b" gives one row.
      if (v.empty()) break;
      make.installedOnly(kToolkit, v.c_str(), ZVX_COMPONENT_TOOLKIT);
    }
  }
  for (const BrokerDiscoveredData& b : s.brokers)
    if (b.present) make.recorded(b, b.brokerNameNative.c_str(), b.brokerName.c_str());
  // rows is a member, not a local, so without std::move the return would copy the vector.
  return std::move(make.rows);
}

std::vector<std::string> ZVX_ComponentNames(const std::vector<zvx_zvxtcomp_data_t>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const zvx_zvxtcomp_data_t& r : rows) {
    std::string name(fieldText(r.ucomponent));
    // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased. The empty name is still added, which keeps names[i] the name of rows[i].
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(std::move(name));
  }
  return names;
}
