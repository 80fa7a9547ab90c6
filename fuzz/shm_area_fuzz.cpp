// A broker segment image: its header, the areas found (or placed) in it by
// their eyecatchers, the statistics area scanned (its broker record chosen)
// and rebuilt into execution
// groups with their flows, nodes, sums and sub-flows, and the event areas
// scanned for templates and events. The image is an exact heap copy, so a
// read or write past its end is caught; placing an area writes inside it.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zvx_broker.h"
#include "zvx_hostroot.h"

namespace {

const ZVX_String& uuid() {
  static const ZVX_String u("f0220000-0000-4000-8000-000000000001");
  return u;
}

// What a group's tree holds: each flow's and node's names, place and
// identifiers, each node's type, sub-flow name, deleted flag and figures
// (a statistics record made anew has a fresh identifier: only its parent).
std::string describe(ZVX_Execution_Group& group) {
  std::string out;
  auto add = [&](const ZVX_Record* r) {
    if (!r) {
      out += "-;";
      return;
    }
    if (!r->getAddress() && r->type() == ZVX_STIR_TYPE) {
      const unsigned char* parent = reinterpret_cast<const unsigned char*>(r->getParentId());
      out.append(reinterpret_cast<const char*>(parent), sizeof(ZVX_Record_ID));
      out += "new;";
      return;
    }
    const unsigned char* id = reinterpret_cast<const unsigned char*>(r->getRecordId());
    const unsigned char* parent = reinterpret_cast<const unsigned char*>(r->getParentId());
    out.append(reinterpret_cast<const char*>(id), sizeof(ZVX_Record_ID));
    out.append(reinterpret_cast<const char*>(parent), sizeof(ZVX_Record_ID));
    out += std::to_string(reinterpret_cast<uintptr_t>(r->getAddress())) + "," + std::to_string(r->isDeleted()) + ";";
  };
  for (ZVX_TRBX_Resource* f : group.getMessageFlows().items()) {
    add(f->getInformationRecord());
    out += ZVX_Narrow(f->getUuid()) + "|" + ZVX_Narrow(f->getLabel()) + "{";
    for (ZVX_TRBX_Resource* r : static_cast<ZVX_Message_Flow*>(f)->getNodes().items()) {
      auto* n = static_cast<ZVX_Node*>(r);
      add(n->getInformationRecord());
      out += ZVX_Narrow(n->getUuid()) + "|" + ZVX_Narrow(n->getLabel()) + "|" + ZVX_Narrow(n->getSubFlowName()) + "|" +
             std::to_string(n->getNodeType()) + "|";
      const ZVX_STIR* st = n->getStatsRecord();
      add(st);
      if (st)
        out += std::to_string(st->getMessageCount()) + "," + std::to_string(st->getSumSize()) + "," +
               std::to_string(st->getMinSize()) + "," + std::to_string(st->getfirstCollection()) + ";";
    }
    out += "}";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  // Lock files of the image's areas go to the run directory.
  ZVX_SetHostRoot(zvxfuzz::runDir());
  ::mkdir((zvxfuzz::runDir() + "/tmp").c_str(), 0700);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(zvxfuzz::runDir(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 32) return 0;
  std::unique_ptr<unsigned char[]> image(new unsigned char[size]);
  std::memcpy(image.get(), data, size);
  ZVX_Shared_Memory segment(nullptr, uuid());
  if (!segment.useImage(image.get(), size)) return 0;

  ZVX_Stats_Area stats(uuid());
  stats.init(&segment);
  ZVX_Ordered_Record_Set records;
  stats.read(&records);
  const ZVX_Record* other = nullptr;
  const ZVX_Record* own = ZVX_Broker::brokerRecordOf(records.items(), uuid(), &other);
  if (own && own == other) std::abort();
  const ZVX_Record_Index index(records.items());
  std::vector<std::string> copied;
  for (ZVX_Record* r : records.items()) {
    if (r->type() != ZVX_EGIR_TYPE) continue;
    ZVX_Execution_Group group(static_cast<const ZVX_EGIR*>(r));
    group.findMessageFlows(index, r->isDeleted());
    copied.push_back(describe(group));
    group.initStatistics();
    ZVX_STIR in(0), out(0), other(0);
    group.getStatistics(&in, &out, &other);
#ifndef ZVX_SHM_REDUCED
    for (ZVX_TRBX_Resource* f : group.getMessageFlows().items()) {
      ZVX_Message_Flow* flow = static_cast<ZVX_Message_Flow*>(f);
      flow->buildSubFlowCollection();
      for (ZVX_Sub_Flow* s : flow->getSubFlows().items()) s->getStatistics(&in, &out, &other);
    }
#endif
    group.print();
  }
  records.clearAndDestroy();

  // The same groups from an index that lets the nodes take the scan's
  // records over: the trees are the same, and every record stays alive while
  // the index and the groups are used.
  {
    std::vector<std::unique_ptr<ZVX_Record>> owners;
    std::vector<ZVX_Record*> scanned;
    stats.scan({0, 0}, [&](ZVX_Record* r) {
      owners.emplace_back(r);
      scanned.push_back(r);
    });
    const ZVX_Record_Index owning(scanned, owners);
    std::vector<std::unique_ptr<ZVX_Execution_Group>> built;
    size_t k = 0;
    for (ZVX_Record* r : scanned) {
      if (r->type() != ZVX_EGIR_TYPE) continue;
      built.push_back(std::make_unique<ZVX_Execution_Group>(static_cast<const ZVX_EGIR*>(r)));
      built.back()->findMessageFlows(owning, r->isDeleted());
      if (k >= copied.size() || describe(*built.back()) != copied[k]) std::abort();
      ++k;
    }
    if (k != copied.size()) std::abort();
  }

  ZVX_Events_Area events(uuid());
  events.init(&segment);
  events.getTemplates();
  ZVX_Ordered_Record_Set read;
  events.getEvents(&read);
  read.clearAndDestroy();
  ZVX_Events_Data_Area* dataArea = events.getDataArea();
  if (dataArea && dataArea->OK()) {
    ZVX_Ordered_Record_Set all;
    dataArea->read(&all);
    all.clearAndDestroy();
  }
  return 0;
}
