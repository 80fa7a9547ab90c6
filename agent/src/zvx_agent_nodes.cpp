// The agent's subnodes and product events.
#include <cstring>
#include <memory>

#include <zvxfw/duv1.h>
#include <zvxfw/orv.h>
#include <zvxfw/runtime.h>
#include <zvxfw/vond1.h>

#include "zvx_agent.h"
#include "zvx_collector.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_new.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_subnode.h"
#include "zvx_util.h"

// Null until ZVX_PublishEventPushes stores the table's function. Until then addProductEvent skips
// the push and keeps events in the ring alone.
std::atomic<ZVX_Product_Event_Push> ZVX_ProductEventPush{nullptr};

namespace {
ZVX_TRACE_UNIT(gNodesUnit, "zvxagent");


// The caller's key shows in the log which step asked. A result of 7 is passed over like 0, and a
// failure is only logged, so callers carry on.
void sendRequest(const char* key) {
  int rc = ORV_Subnode_SendRequest();
  if (rc != 0 && rc != 7) ZVX_Log(key, 0, 0, ZVXA029E, "i", rc);
}
}  // namespace

// For a collector that stays the caller's: both owning pointers go in empty, so erasing the node
// later does not destroy the collector.
int ZVXAgent::addSubnode(const char* name, ZVX_Collector* collector) {
  std::unique_ptr<ZVX_Collector> none;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> noDispatcher;
  return linkSubnode(name, collector, std::move(none), std::move(noDispatcher));
}

// Returns 1 once linked, otherwise 0. The two rvalue references are moved from only after the last
// failure exit, so on 0 the caller still owns the collector and dispatcher.
int ZVXAgent::linkSubnode(const char* name, ZVX_Collector* collector, std::unique_ptr<ZVX_Collector>&& owned,
                          std::unique_ptr<ZVX_Qmgr_Dispatcher>&& dispatcher) {
  // Owned here until it is linked into the subnode list.
  std::unique_ptr<ZVX_Subnode> s = ZVX_NewOwned<ZVX_Subnode>(name, parms.getAgentID(), collector);
  if (!s) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVXAgent__ZVX_Subnode");
    return 0;
  }
  // Set before anything can be refused, so each later failure exit must reset it to null: s is
  // destroyed on return and the collector would keep a dangling pointer.
  collector->setSubnode(s.get());
  // Held from the duplicate check to the insertion, so two threads adding the same name cannot
  // both pass the check.
  ZVX_LockHold hold(subnodeLock, ZVX_Lock::EXCLUSIVE);
  if (hold.result() != 0) {
    ZVX_Log("zvxagent.012", 0, 0, ZVXA106E, "ssi", "ZVXAgent", "ZVX_Subnode", hold.result());
    // Not linked: nothing would ever find or free it otherwise.
    collector->setSubnode(nullptr);
    return 0;
  }
  // Two brokers whose names give the same subnode name must not share it.
  int refused = 0;
  for (const Node& other : nodes)
    if (std::strcmp(other.subnode->getNodeChars(), s->getNodeChars()) == 0) {
      refused = ORV_DUPLICATE;
      break;
    }
  if (refused) {
    refusedSubnode(s.get(), refused);
  } else {
    // Logs its own refusal, which is why only the duplicate branch calls refusedSubnode here.
    refused = registerSubnode(s.get());
  }
  if (refused) {
    // Without a subnode no table shows the collector: it is not run.
    collector->setSubnode(nullptr);
    return 0;
  }
  // The subnodes' next pointers follow the order of nodes, newest first: adding B in front of A
  // gives B -> A. unlinkSubnode relies on the two orders agreeing.
  s->setNextSubnode(getSubnodeList());
  Node& node = nodes.emplace_front();
  node.subnode = std::move(s);
  node.collector = std::move(owned);
  node.dispatcher = std::move(dispatcher);
  return 1;
}

void ZVXAgent::refusedSubnode(ZVX_Subnode* s, int rc) {
  // The name comes from the broker registry: its control characters are shown escaped.
  const char* name = s->getNodeChars();
  ZVX_Log("zvxagent.013", 0, 0, ZVXA027E, "si", zvxfw::escapeControls(name, std::strlen(name)).c_str(), rc);
}

// Non-zero means that the registration itself was refused. A failure to register the host details
// is logged but still gives 0, so the subnode stays linked.
int ZVXAgent::registerSubnode(ZVX_Subnode* s) {
  // The 6 is the number of affinity strings that follow and has to change together with them.
  int rc = ORV_Subnode_Register_nAff(s->getNodeChars(), "VX", "07.01.00", 6,
                                     "0000000000000000000008000000000000000000000",
                                     "0000000000000000000000000000000000000000400",
                                     "0000000000000000000000000000000000000000W00",
                                     "0000000000000000000000000000000000000008000",
                                     "000000000000000000000000000000000W000000000",
                                     "000000000000000000000000000000000000000G000");
  if (rc != 0) {
    refusedSubnode(s, rc);
    return rc;
  }
  ZVX_Log("zvxagent.014", 0, 0, ZVXA025I, "s", s->getNodeChars());
  const char* address = VOND1_GetAddress();
  const char* location = VOND1_GetLocation();
  const char* info = VOND1_GetInfo();
  rc = ORV_SubnodeRegisterHost(s->getNodeChars(), info, location, address);
  if (rc != 0) ZVX_Log("zvxagent.052", 0, 0, ZVXA072E, "si", "ORV_SubnodeRegisterHost", rc);
  sendRequest("zvxagent.015");
  return 0;
}

// A failure is logged and not returned: unlinkSubnode drops the node either way.
void ZVXAgent::deregisterSubnode(ZVX_Subnode* s) {
  int rc = ORV_Subnode_Deregister(s->getNodeChars());
  if (rc != 0)
    ZVX_Log("zvxagent.017", 0, 0, ZVXA028E, "si", s->getNodeChars(), rc);
  else
    ZVX_Log("zvxagent.018", 0, 0, ZVXA026I, "s", s->getNodeChars());
  sendRequest("zvxagent.019");
}

// The returned node is a temporary, so whatever it owns is destroyed here, after unlinkSubnode has
// released the lock.
void ZVXAgent::removeSubnode(ZVX_Collector* collector) { unlinkSubnode(collector); }

// Hands the node with all it owns to the caller, who can then destroy it without holding
// subnodeLock. The node is empty when the lock fails or the collector is not listed.
ZVXAgent::Node ZVXAgent::unlinkSubnode(ZVX_Collector* collector) {
  Node unlinked;
  ZVX_LockHold hold(subnodeLock, ZVX_Lock::EXCLUSIVE);
  if (hold.result() != 0) {
    ZVX_Log("zvxagent.016", 0, 0, ZVXA106E, "ssi", "ZVXAgent", "ZVX_Subnode", hold.result());
    return unlinked;
  }
  // prev trails n by one, and end() stands for no predecessor. With C -> B -> A, removing B makes
  // C point to A; removing C leaves no pointer to mend.
  for (auto n = nodes.begin(), prev = nodes.end(); n != nodes.end(); prev = n++) {
    ZVX_Subnode* s = n->subnode.get();
    if (s->getCollector() != collector) continue;
    deregisterSubnode(s);
    if (prev != nodes.end()) prev->subnode->setNextSubnode(s->getNextSubnode());
    collector->setSubnode(nullptr);
    // Moved out before the erase, which would otherwise destroy the subnode and the owned
    // collector with the list element.
    unlinked = std::move(*n);
    nodes.erase(n);
    break;
  }
  return unlinked;
}

// Takes no lock itself. The result can be unlinked by another thread unless the caller holds the
// lock from getSubnodeLock. A null name matches nothing and is logged as empty text.
ZVX_Subnode* ZVXAgent::findSubnode(const char* nodeName) {
  for (ZVX_Subnode* s = getSubnodeList(); s; s = s->getNextSubnode())
    if (nodeName && std::strcmp(s->getNodeChars(), nodeName) == 0) return s;
  ZVX_Log("zvxagent.051", 0, 0, ZVXA030E, "s", nodeName ? nodeName : "");
  return nullptr;
}

// Shared, so readers do not shut each other out, while linkSubnode and unlinkSubnode wait for
// them. Pair it with releaseSubnodeLock.
int ZVXAgent::getSubnodeLock() { return subnodeLock.get(ZVX_Lock::SHARED, ZVX_Lock::WAIT); }

void ZVXAgent::releaseSubnodeLock() { subnodeLock.release(); }

// The ring's size comes from the parameters, so they must be parsed first. A failure is logged and
// start-up goes on.
void ZVXAgent::setupProductEvents() {
  if (!prevRing.setup(parms.getRetainProductEvents())) {
    if (pExcHndlr && pExcHndlr->getExcType() == 11)
      pExcHndlr->handleAndRemove("ZVXAgent__zvx_zvxtprev_data_t__array");
    ZVX_Log("zvxagent.022", 1, 1, ZVXA073E, "si", "", 9505);
  }
}

// Builds one row from a message's inserts, offers it to the event table and keeps it in the ring.
// Events raised before the node name is set are dropped, since the row carries that name.
void ZVXAgent::addProductEvent(int msgIndex, const char* insertTypes, va_list args) {
  if (!nodeSetFlag.load()) return;
  zvx_zvxtprev_data_t row;
  std::memcpy(row.originnode, agentOriginNode, sizeof row.originnode);
  ORV_GenerateTimeStamp(row.prev_dttm);
  row.prev_event = msgIndex;
  row.prev_rc = 0;
  std::memset(row.prev_qual1, ' ', sizeof row.prev_qual1);
  std::memset(row.prev_qual2, ' ', sizeof row.prev_qual2);
  std::memset(row.uprev_qul1, ' ', sizeof row.uprev_qul1);
  std::memset(row.uprev_qul2, ' ', sizeof row.uprev_qul2);
  // Slots are tracked as used, so that a text that is empty or begins with a
  // blank still occupies its slot (docs/decisions.md).
  bool slot1 = false, slot2 = false;
  va_list ap;
  // Works on a copy, so the caller can still read its own argument list afterwards.
  va_copy(ap, args);
  for (const char* t = insertTypes ? insertTypes : ""; *t; ++t) {
    bool stop = false;
    switch (*t) {
      case 'i': {
        int v = va_arg(ap, int);
        // The first non-zero integer wins: 0 then 5 gives 5, while 5 then 9 stays 5.
        if (row.prev_rc == 0) row.prev_rc = v;
        break;
      }
      // Not stored, but still taken from the list, or the next insert would read this argument
      // instead of its own.
      case 'f':
        (void)va_arg(ap, double);
        break;
      case 'b':
        (void)va_arg(ap, int);
        break;
      case 's': {
        const char* text = va_arg(ap, const char*);
        // A null text uses up its argument but no slot; the next text gets the slot.
        if (!text) break;
        if (!slot1) {
          slot1 = true;
          ZVX_SetCharColumn(row.prev_qual1, const_cast<char*>(text), 256);
          ZVX_SetUTF8CharColumn(row.uprev_qul1, text, 256);
        } else if (!slot2) {
          slot2 = true;
          ZVX_SetCharColumn(row.prev_qual2, const_cast<char*>(text), 256);
          ZVX_SetUTF8CharColumn(row.uprev_qul2, text, 256);
        } else if (row.prev_rc != 0) {
          // Both slots and prev_rc are filled, so nothing further can change the row. While
          // prev_rc is 0 the scan goes on: "sssi" with 9 as its integer still yields 9.
          stop = true;
        }
        break;
      }
      default:
        if (DUV1_Sync(&gNodesUnit) & DUV1_DETAIL) DUV1_Printf(&gNodesUnit, "Insert type %c skipped", *t);
        break;
    }
    if (stop) break;
  }
  va_end(ap);

  // Loaded once, so the test and the call use the same pointer. The push result is traced only;
  // the ring gets the row regardless.
  if (ZVX_Product_Event_Push push = ZVX_ProductEventPush.load()) {
    unsigned long pushed = push(&row, 1);
    if (DUV1_Sync(&gNodesUnit) & DUV1_DETAIL) DUV1_Printf(&gNodesUnit, "Product event pushed, result %lu", pushed);
  }

  int rc = prevRing.add(row);
  if (rc != 0) ZVX_Log("zvxagent.020", 0, 0, ZVXA106E, "ssi", "ZVXAgent", "ZVX_Prod_Events", rc);
}

// The ring's error code travels apart from its result: it is logged here, and the caller sees the
// result alone.
int ZVXAgent::getNextProductEvent(zvx_zvxtprev_data_t* out, int* start, int* current) {
  int rc = 0;
  int result = prevRing.getNext(out, start, current, &rc);
  if (rc != 0) ZVX_Log("zvxagent.021", 0, 0, ZVXA061E, "si", "ProductEvents", rc);
  return result;
}
