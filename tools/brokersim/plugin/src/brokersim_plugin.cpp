/*
 * Builds a broker's shared-memory records from its description, then keeps their message counts
 * moving. start must run first: it opens the segment, finds or inserts the groups, flows and
 * nodes, and fills the flows, templates and stored lists the other methods use. send and tick both
 * reach the records through countOne, while post walks the running nodes and names each node's
 * stored template as the event's parent. runCommand maps one text line onto these calls and
 * returns a one-line answer.
 */
#include "brokersim_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <sstream>
#include <unordered_map>

#include <jx/jxc.h>

#include "zvx_broker.h"

namespace brokersim {

namespace {

ZVX_String text(const std::string& s) { return ZVX_String(s.c_str()); }

// Accepts a string only when strtol consumes all of it and the value lies in 0 to max, so "12x",
// "-1" and an empty string fail. A number too large for long is clamped to LONG_MAX and fails the
// max check. *out is left untouched on failure.
bool toCount(const std::string& s, long max, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (!end || *end || v < 0 || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

PluginSim::PluginSim(SimBroker d) : description(std::move(d)) {}

PluginSim::~PluginSim() {
  // The event templates go before the broker object, whatever the order of the fields.
  templates.clear();
  shm.reset();
}

bool PluginSim::start(std::string* error) {
  const ZVX_String uuid = text(description.uuid), label = text(description.name);
  const ZVX_Resource_ID id(&uuid, &label);
  shm = std::make_unique<ZVX_Broker>(&id);
  // A segment whose lock another process holds for a moment (an agent
  // reading it) is tried again for a few seconds, as a broker keeps trying.
  for (int attempt = 0; attempt < 50 && shm->getStatus() == ZVX_Broker::kBusy; ++attempt) {
    // The busy object is destroyed before its successor is built; a plain reassignment would
    // construct the second while the first still exists. With 50 attempts 100 ms apart, the wait
    // ends after about 5 seconds.
    shm.reset();
    ::usleep(100000);
    shm = std::make_unique<ZVX_Broker>(&id);
  }
  if (!shm->OK() || !shm->getStatsArea() || !shm->getStatsArea()->OK()) {
    if (error) *error = "the broker's shared-memory segment cannot be used";
    return false;
  }
  // Continue an area that already holds this broker's records.
  shm->readStatsArea(1);
  for (const SimGroup& g : description.groups) {
    const ZVX_String gu = text(g.uuid), gl = text(g.label);
    const ZVX_Resource_ID gid(&gu, &gl);
    // Find before insert makes a restart reuse the records read from the area instead of adding
    // second ones. The same pattern repeats for flows and nodes below.
    ZVX_Execution_Group* group = shm->findExecutionGroup(&gid);
    if (!group) group = shm->insertExecutionGroup(&gid);
    if (!group) continue;
    group->setProcessId(static_cast<int>(::getpid()));
    for (const SimFlow& f : g.flows) {
      const ZVX_String fu = text(f.uuid), fl = text(f.label);
      const ZVX_Resource_ID fid(&fu, &fl);
      ZVX_Message_Flow* flow = group->findMessageFlow(&fid);
      if (!flow) flow = group->insertMessageFlow(&fid);
      if (!flow) continue;
      // A flow counts as running only if its group runs too. Stopped flows still get records; only
      // send and post skip them.
      Flow state{g.running && f.running, {}};
      for (const SimNode& n : f.nodes) {
        const ZVX_String nu = text(n.uuid), nl = text(n.label), sub = text(pluginSubFlow(n));
        const ZVX_Resource_ID nid(&nu, &nl);
        ZVX_Node* node = flow->findNode(&nid);
        if (!node) node = flow->insertNode(&nid);
        if (!node) continue;
        node->setNodeType(static_cast<ZVX_NodeType>(pluginNodeType(n)));
        node->setSubFlowName(&sub);
        const ZVX_String message = text("Flow event at node " + n.label);
        templates.push_back(std::make_unique<ZVX_EVTR>(&gl, &fl, &nl, node->getNodeType(), &message));
        // The node keeps an index, not a pointer, because the same index also selects its entry in
        // stored.
        state.nodes.push_back({node, templates.size() - 1});
      }
      flows.push_back(std::move(state));
    }
  }
  shm->populateStatsArea();
  // A statistics record without an address after populateStatsArea has no place in the area, so
  // start fails here rather than let countOne use it.
  for (const Flow& f : flows)
    for (const Node& n : f.nodes)
      if (!n.node->getStatsRecord()->getAddress()) {
        if (error) *error = "the statistics area is too small for the description (ZVXMemorySize)";
        return false;
      }
  storeTemplates();
  return true;
}

void PluginSim::storeTemplates() {
  // Every entry starts with type 0, so the early return below leaves all nodes without a template
  // and post then skips them.
  stored.assign(templates.size(), ZVX_Record_ID{0, 0, 0, 0});
  shm->isEventAreaEmpty();  // places the event areas
  ZVX_Events_Area* events = shm->getEventsArea();
  ZVX_Events_Template_Area* area = events && events->OK() ? events->getTemplatesArea() : nullptr;
  if (!area || !area->OK()) return;
  // The key joins the fields a template is built from. The newline between them keeps neighbours
  // apart: "ab" and "c" must not equal "a" and "bc".
  auto keyOf = [](const ZVX_EVTR& t) {
    return ZVX_Narrow(t.getExecGroup()) + '\n' + ZVX_Narrow(t.getMsgFlow()) + '\n' + ZVX_Narrow(t.getNode()) + '\n' +
           std::to_string(static_cast<int>(t.getNodeType())) + '\n' + ZVX_Narrow(t.getEventMsg());
  };
  // An equal template already stored (a plug-in that continues the area)
  // stands for a node's; the others are appended. One scan of the area, not
  // one per template: a large broker has tens of thousands.
  std::unordered_map<std::string, ZVX_Record_ID> known;
  ZVX_Ordered_Record_Set there;
  area->read(&there);
  for (const ZVX_Record* r : there.items())
    if (r->type() == ZVX_EVTR_TYPE) known.emplace(keyOf(*static_cast<const ZVX_EVTR*>(r)), *r->getRecordId());
  // The map holds its own copies of keys and identifiers, so the records read can be destroyed
  // here.
  there.clearAndDestroy();
  for (size_t i = 0; i < templates.size(); ++i) {
    const std::string key = keyOf(*templates[i]);
    auto it = known.find(key);
    if (it != known.end()) {
      stored[i] = it->second;
    } else if (area->put(templates[i].get()) == ZVX_RC_OK) {
      stored[i] = *templates[i]->getRecordId();
      // Recording the new key lets a later node with an equal template share this one.
      known.emplace(key, stored[i]);
    }
  }
}

void PluginSim::countOne(const Flow& f) {
  // Each message is counted with the same fixed times and size, so the totals depend only on how
  // many were sent.
  const _TimeStamp queued{0, 2};
  const _TimeStamp elapsed{0, 5};
  for (const Node& n : f.nodes) shm->updateStatistics(n.node->getStatsRecord(), queued, elapsed, 1024);
}

void PluginSim::send(int n) {
  for (int i = 0; i < n; ++i)
    for (const Flow& f : flows)
      if (f.running) countOne(f);
}

void PluginSim::tick(double seconds) {
  if (rate <= 0 || seconds <= 0) return;
  // The fraction of a message left over is kept for the next tick. At rate 2.5, a tick of 0.5 s
  // gives 1.25: one message is sent and 0.25 carried, so short ticks lose nothing.
  carry += rate * seconds;
  const int due = static_cast<int>(carry);
  carry -= due;
  send(due);
}

int PluginSim::post(int n) {
  std::vector<const Node*> nodes;
  for (const Flow& f : flows)
    if (f.running)
      for (const Node& node : f.nodes) nodes.push_back(&node);
  int posted = 0;
  if (nodes.empty()) return 0;
  for (int i = 0; i < n; ++i) {
    // The position survives between calls: with three nodes, post(2) twice visits nodes 0, 1, then
    // 2, 0.
    const Node* node = nodes[nextEventNode++ % nodes.size()];
    const ZVX_Record_ID& t = stored[node->templateIndex];
    if (t.type == 0) continue;
    JXMD md{};
    // The number advances before the post, so a failed post leaves a gap, while a node without a
    // template uses none.
    ++sequence;
    char id[32];
    // "EVENT" and 19 zero-padded digits make 24 characters, for example EVENT0000000000000000001.
    std::snprintf(id, sizeof id, "EVENT%019lld", static_cast<long long>(sequence));
    std::memcpy(md.MsgId, id, sizeof md.MsgId);
    std::memcpy(md.PutApplName, "brokersim-plugin", 16);
    // Put date and time (UTC) as a queue manager stamps them: YYYYMMDD, HHMMSSTH.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    // The stamp is 16 characters, date first; the time is taken from where the date field ends.
    std::memcpy(md.PutDate, stamp, sizeof md.PutDate);
    std::memcpy(md.PutTime, stamp + sizeof md.PutDate, sizeof md.PutTime);
    ZVX_EVDR event(&md, static_cast<int32_t>(sequence));
    event.setParent(&t);
    if (shm->postEvent(&event) == ZVX_RC_OK) ++posted;
  }
  return posted;
}

int64_t PluginSim::messagesInArea() {
  int64_t total = 0;
  for (const Flow& f : flows)
    for (const Node& n : f.nodes) {
      ZVX_STIR* s = n.node->getStatsRecord();
      // The record is read again from the area before its count is used, so a reset by a reader
      // shows here.
      shm->getRecord(s);
      total += s->getMessageCount();
    }
  return total;
}

std::string PluginSim::runCommand(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd >> arg;
  long v = 0;
  if (cmd == "send" && toCount(arg, 1000000, &v)) {
    send(static_cast<int>(v));
    return "ok";
  }
  if (cmd == "rate" && !arg.empty()) {
    char* end = nullptr;
    const double r = std::strtod(arg.c_str(), &end);
    // The comparison with 0 also turns away "nan", which strtod accepts.
    if (end && !*end && r >= 0 && r <= 1e6) {
      setRate(r);
      return "ok";
    }
  }
  if (cmd == "post" && toCount(arg, 1000000, &v)) return "ok posted " + std::to_string(post(static_cast<int>(v)));
  if (cmd == "counts" && arg.empty()) return "ok messages " + std::to_string(messagesInArea());
  if (cmd == "reset" && arg.empty()) {
    shm->resetStatistics(1);
    return "ok";
  }
  // A known command with a bad argument also ends here, since each test above covers both word and
  // argument.
  return "error unknown command: " + line;
}

}  // namespace brokersim
