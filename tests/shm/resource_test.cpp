// The resource tree as a writer builds it and a reader rebuilds it from the
// statistics area (two broker objects on one segment): kept and dropped
// groups, flows and nodes, sums by node type, sub-flows in the agent's build,
// resets in place, the update at the maximum count and the per-record reset's
// failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shm_support.h"
#include "zvx_broker.h"
#include "zvx_logger.h"

namespace {

const shmtest::HostEnvironment* const gHost = shmtest::HostEnvironment::instance();

using Id = shmtest::ResourceId;
using shmtest::BrokerId;

// A writer's tree: one group "G1" with flow "F1" holding one node of each
// given type (labels "N<type>"), each counted `messages` times, and a second
// group "G2" without flows; written to the area.
class Fixture {
 public:
  Fixture(const std::string& uuid, const std::vector<uint32_t>& types, int messages,
          const std::vector<std::string>& subFlows = {})
      : id(shmtest::uuidFor(uuid), "BRK"), writer(&id.id) {
    if (!writer.OK()) return;
    const Id g1("g1", "G1"), g2("g2", "G2"), f1("f1", "F1");
    group = writer.insertExecutionGroup(&g1.id);
    writer.insertExecutionGroup(&g2.id);
    flow = group->insertMessageFlow(&f1.id);
    for (size_t i = 0; i < types.size(); ++i) {
      const Id n("n" + std::to_string(i), "N" + std::to_string(types[i]));
      ZVX_Node* node = flow->insertNode(&n.id);
      node->setNodeType(static_cast<ZVX_NodeType>(types[i]));
      const ZVX_String sub(i < subFlows.size() ? subFlows[i].c_str() : "");
      node->setSubFlowName(&sub);
      nodes.push_back(node);
    }
    writer.populateStatsArea();
    for (ZVX_Node* n : nodes)
      for (int m = 0; m < messages; ++m) writer.updateStatistics(n->getStatsRecord(), {0, 1}, {0, 3}, 100);
  }
  BrokerId id;
  ZVX_Broker writer;
  ZVX_Execution_Group* group = nullptr;
  ZVX_Message_Flow* flow = nullptr;
  std::vector<ZVX_Node*> nodes;
};

struct Sums {
  int64_t in, out, other;
};

Sums sumsOf(ZVX_TRBX_Resource& r) {
  ZVX_STIR in(0), out(0), other(0);
  r.getStatistics(&in, &out, &other);
  return {in.getMessageCount(), out.getMessageCount(), other.getMessageCount()};
}

int64_t countInArea(ZVX_Broker& writer, ZVX_Node* node) {
  ZVX_STIR* s = node->getStatsRecord();
  writer.getRecord(s);
  return s->getMessageCount();
}

size_t recordsOfType(ZVX_Broker& b, uint32_t type) {
  ZVX_Ordered_Record_Set all;
  b.getStatsArea()->read(&all);
  size_t n = 0;
  for (ZVX_Record* r : all.items()) n += r->type() == type;
  all.clearAndDestroy();
  return n;
}

}  // namespace

TEST(ResourceTree, ReaderRebuildsTheWritersTreeAndSumsByNodeType) {
  Fixture f("tree-sums", {1, 2, 3, 4, 5, 6}, 10);
  ASSERT_TRUE(f.writer.OK());
  ZVX_Broker reader(&f.id.id);
  ASSERT_TRUE(reader.OK());
  ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
  ASSERT_EQ(reader.getExecutionGroups().entries(), 1u) << "the group without flows is left out";
  const Id g1("g1", "G1"), f1("f1", "F1");
  ZVX_Execution_Group* group = reader.findExecutionGroup(&g1.id);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->getProcessId(), 0);
  ZVX_Message_Flow* flow = group->findMessageFlow(&f1.id);
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->nodes(), 6u);
  reader.initStatistics();
  const Sums s = sumsOf(reader);
  EXPECT_EQ(s.in, 10);
  EXPECT_EQ(s.out, 10);
  EXPECT_EQ(s.other, 30) << "types 3, 4 and 5 are other; 6 counts nowhere";
  const Sums again = sumsOf(reader);
  EXPECT_EQ(again.other, 30) << "summed once; each call adds the same sums";
  const Sums fs = sumsOf(*flow);
  EXPECT_EQ(fs.in + fs.out + fs.other, 50);

  // A second read without flush duplicates nothing; keepAll keeps the empty group.
  ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
  EXPECT_EQ(reader.getExecutionGroups().entries(), 1u);
  EXPECT_EQ(flow->nodes(), 6u);
  reader.flush();
  ASSERT_EQ(reader.readStatsArea(1), ZVX_RC_OK);
  EXPECT_EQ(reader.getExecutionGroups().entries(), 2u);
}

TEST(ResourceTree, DeletedNodesAreLeftOutUnlessAllAreKept) {
  Fixture f("tree-deleted", {1, 2}, 1);
  ASSERT_TRUE(f.writer.OK());
  f.writer.deleteNode(f.nodes[1]);
  ZVX_Broker reader(&f.id.id);
  ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
  const Id g1("g1", "G1"), f1("f1", "F1"), n1("n1", "N2");
  ZVX_Message_Flow* flow = reader.findExecutionGroup(&g1.id)->findMessageFlow(&f1.id);
  EXPECT_EQ(flow->nodes(), 1u);
  reader.flush();
  ASSERT_EQ(reader.readStatsArea(1), ZVX_RC_OK);
  flow = reader.findExecutionGroup(&g1.id)->findMessageFlow(&f1.id);
  ASSERT_EQ(flow->nodes(), 2u);
  EXPECT_TRUE(flow->findNode(&n1.id)->isDeleted());
}

TEST(ResourceTree, NodeWithoutStatisticsRecordHasZeroSums) {
  const BrokerId id(shmtest::uuidFor("tree-nostats"), "BRK");
  ZVX_Broker writer(&id.id);
  ASSERT_TRUE(writer.OK());
  const Id g1("g1", "G1"), f1("f1", "F1"), n("n", "N");
  ZVX_Node* node = writer.insertExecutionGroup(&g1.id)->insertMessageFlow(&f1.id)->insertNode(&n.id);
  node->setNodeType(ZVX_NODE_INPUT);
  writer.putRecord(writer.getInformationRecord());
  writer.putRecord(writer.findExecutionGroup(&g1.id)->getInformationRecord());
  writer.putRecord(writer.findExecutionGroup(&g1.id)->findMessageFlow(&f1.id)->getInformationRecord());
  writer.putRecord(node->getInformationRecord());
  ZVX_Broker reader(&id.id);
  ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
  ZVX_Node* read = reader.findExecutionGroup(&g1.id)->findMessageFlow(&f1.id)->findNode(&n.id);
  ASSERT_NE(read, nullptr);
  ZVX_Ordered_Record_Set all;
  reader.getStatsArea()->read(&all);
  ZVX_Record_Set set;
  for (ZVX_Record* r : all.items()) set.insert(r);
  EXPECT_EQ(read->findStatistics(&set), ZVX_RC_NOT_FOUND);
  all.clearAndDestroy();
  reader.initStatistics();
  EXPECT_EQ(sumsOf(reader).in, 0);
  EXPECT_EQ(reader.resetStatistics(read->getStatsRecord()), ZVX_RC_RECORD_MISSING)
      << "a statistics record never read from the area is not appended by a reset";
  EXPECT_EQ(recordsOfType(reader, ZVX_STIR_TYPE), 0u);
  EXPECT_EQ(reader.resetStatistics(static_cast<ZVX_STIR*>(nullptr)), ZVX_RC_NULL_ARGUMENT);
}

// A node takes the first of its statistics records in area order, whether
// it lies right after the node's record, before it or apart from it; a read
// after a flush finds the same.
TEST(ResourceTree, ANodeTakesItsFirstStatisticsRecordWhereverItLies) {
  // n: the node, m: another node of the flow, a and b: n's statistics records.
  const struct {
    const char* name;
    const char* order;
  } cases[] = {{"after", "nab"}, {"before", "anb"}, {"apart", "nmab"}, {"second after", "bnma"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BrokerId id(shmtest::uuidFor(std::string("tree-first-stats-") + c.name), "BRK");
    ZVX_Broker writer(&id.id);
    ASSERT_TRUE(writer.OK());
    const Id g1("g1", "G1"), f1("f1", "F1"), n("n", "N"), m("m", "M");
    ZVX_Message_Flow* flow = writer.insertExecutionGroup(&g1.id)->insertMessageFlow(&f1.id);
    ZVX_Node* node = flow->insertNode(&n.id);
    ZVX_Node* another = flow->insertNode(&m.id);
    ZVX_STIR a(1), b(1);
    a.setParent(node->getInformationRecord()->getRecordId());
    b.setParent(node->getInformationRecord()->getRecordId());
    // The first in area order is the one named first in the case.
    const ZVX_Record_ID first = std::strchr(c.order, 'a') < std::strchr(c.order, 'b') ? *a.getRecordId()
                                                                                      : *b.getRecordId();
    writer.putRecord(writer.getInformationRecord());
    writer.putRecord(writer.findExecutionGroup(&g1.id)->getInformationRecord());
    writer.putRecord(flow->getInformationRecord());
    for (const char* k = c.order; *k; ++k) {
      ZVX_Record* r = *k == 'n' ? static_cast<ZVX_Record*>(node->getInformationRecord())
                      : *k == 'm' ? static_cast<ZVX_Record*>(another->getInformationRecord())
                      : *k == 'a' ? static_cast<ZVX_Record*>(&a)
                                  : static_cast<ZVX_Record*>(&b);
      ASSERT_EQ(writer.putRecord(r), ZVX_RC_OK);
    }
    ZVX_Broker reader(&id.id);
    for (int read = 0; read < 2; ++read) {
      reader.flush();
      ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
      ZVX_Node* got = reader.findExecutionGroup(&g1.id)->findMessageFlow(&f1.id)->findNode(&n.id);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got->getStatsRecord()->getRecordId(), first) << "read " << read;
      EXPECT_NE(got->getStatsRecord()->getAddress(), nullptr);
    }
  }
}

#ifndef ZVX_SHM_REDUCED
TEST(ResourceTree, SubFlowsSumTheirNodesByTheirOwnTable) {
  Fixture f("tree-subflows", {1, 5, 3, 2, 6, 1}, 4, {"SubA", "SubA", "SubA", "SubB", "SubB", ""});
  ASSERT_TRUE(f.writer.OK());
  ZVX_Broker reader(&f.id.id);
  ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
  const Id g1("g1", "G1"), f1("f1", "F1");
  ZVX_Message_Flow* flow = reader.findExecutionGroup(&g1.id)->findMessageFlow(&f1.id);
  ASSERT_EQ(flow->buildSubFlowCollection(), ZVX_RC_OK);
  ASSERT_EQ(flow->buildSubFlowCollection(), ZVX_RC_OK);
  ASSERT_EQ(flow->getSubFlows().entries(), 2u);
  EXPECT_EQ(flow->findSubFlow(ZVX_String("")), nullptr);
  EXPECT_EQ(flow->findSubFlow(ZVX_String("suba")), nullptr) << "names match with their case";
  ZVX_Sub_Flow* a = flow->findSubFlow(ZVX_String("SubA"));
  ZVX_Sub_Flow* b = flow->findSubFlow(ZVX_String("SubB"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->getNodeCount(), 3u);
  EXPECT_EQ(b->getNodeCount(), 2u) << "a type-6 node is counted but summed nowhere";
  ZVX_STIR in(0), out(0), other(0);
  a->getStatistics(&in, &out, &other);
  EXPECT_EQ(in.getMessageCount(), 4);
  EXPECT_EQ(out.getMessageCount(), 4) << "type 5 is output in a sub-flow";
  EXPECT_EQ(other.getMessageCount(), 4);
  ZVX_STIR in2(0), out2(0), other2(0);
  b->getStatistics(&in2, &out2, &other2);
  EXPECT_EQ(in2.getMessageCount() + other2.getMessageCount(), 0);
  EXPECT_EQ(out2.getMessageCount(), 4);
  reader.initStatistics();
  EXPECT_EQ(sumsOf(*flow).other, 8) << "and other in the flow's own sums";
}

TEST(ResourceTree, NewExecutionGroupHasEmptyJobInformation) {
  const Id g("g", "G");
  ZVX_Execution_Group group(&g.id);
  EXPECT_STREQ(group.jobName, "");
  EXPECT_STREQ(group.asid, "");
  EXPECT_STREQ(group.startTime, "0000000000000000");
  EXPECT_EQ(group.processFound, 0);
}
#endif

TEST(BrokerReset, InPlaceResetZeroesEveryNodeAndStampsTheBrokerRecordOnce) {
  Fixture f("reset-inplace", {1, 2, 3}, 7);
  ASSERT_TRUE(f.writer.OK());
  ZVX_Broker reader(&f.id.id);
  ASSERT_TRUE(reader.OK());
  reader.resetStatistics(1);
  for (ZVX_Node* n : f.nodes) EXPECT_EQ(countInArea(f.writer, n), 0);
  EXPECT_NE(reader.lastResetTime(), 0u);
  EXPECT_EQ(recordsOfType(reader, ZVX_BRIR_TYPE), 1u);
  ZVX_Broker other(&f.id.id);
  ASSERT_EQ(other.readStatsArea(0), ZVX_RC_OK);
  EXPECT_EQ(other.lastResetTime(), reader.lastResetTime());
  // The writer keeps counting into the reset records.
  f.writer.updateStatistics(f.nodes[0]->getStatsRecord(), {0, 1}, {0, 1}, 1);
  EXPECT_EQ(countInArea(f.writer, f.nodes[0]), 1);
}

TEST(BrokerReset, AResetNeverAppendsABrokerRecord) {
  // An area whose records name a broker record that was never written.
  const BrokerId id(shmtest::uuidFor("reset-nobroker"), "BRK");
  ZVX_Broker writer(&id.id);
  ASSERT_TRUE(writer.OK());
  const Id g1("g1", "G1"), f1("f1", "F1"), n("n", "N");
  ZVX_Node* node = writer.insertExecutionGroup(&g1.id)->insertMessageFlow(&f1.id)->insertNode(&n.id);
  ZVX_Record_Set records;
  writer.findExecutionGroup(&g1.id)->getRecords(&records);
  for (ZVX_Record* r : records.items()) writer.putRecord(r);
  writer.updateStatistics(node->getStatsRecord(), {0, 1}, {0, 1}, 1);
  ZVX_Broker reader(&id.id);
  reader.resetStatistics(1);
  reader.resetStatistics(0);
  EXPECT_EQ(recordsOfType(reader, ZVX_BRIR_TYPE), 0u);
}

TEST(BrokerReset, UpdateAtTheMaximumResetsEverythingAndCountsTheMessage) {
  Fixture f("reset-max", {1, 2}, 3);
  ASSERT_TRUE(f.writer.OK());
  // The first node's record in the area at the largest count.
  unsigned char* at = static_cast<unsigned char*>(f.nodes[0]->getStatsRecord()->getAddress());
  ASSERT_NE(at, nullptr);
  char text[24] = {0};
  std::memcpy(text, "2147483647", 10);
  std::memcpy(at + 40, text, sizeof text);
  EXPECT_EQ(f.writer.updateStatistics(f.nodes[0]->getStatsRecord(), {0, 1}, {0, 1}, 1), ZVX_RC_OK);
  EXPECT_EQ(countInArea(f.writer, f.nodes[0]), 1) << "the message is counted in the reset record";
  EXPECT_EQ(countInArea(f.writer, f.nodes[1]), 0) << "every statistics record was reset";
  ZVX_Broker reader(&f.id.id);
  ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
  EXPECT_NE(reader.lastResetTime(), 0u);
  EXPECT_EQ(recordsOfType(reader, ZVX_BRIR_TYPE), 1u);
}

TEST(BrokerResource, UnusableAndEmptyCases) {
  const ZVX_String empty("");
  ZVX_TRBX_Resource plain(static_cast<const ZVX_REIR*>(nullptr));
  EXPECT_EQ(plain.getType(), 1u);
  EXPECT_EQ(plain.getLabel().size(), 0u);
  const ZVX_Resource_ID none(&empty, &empty);
  EXPECT_TRUE(plain.alike(&none));
  ZVX_STIR in(0);
  EXPECT_EQ(plain.getStatistics(&in, nullptr, nullptr), ZVX_RC_RECORD_MISSING) << "before initStatistics";
  plain.initStatistics();
  ZVX_STIR* slot = plain.getInputStatistics();
  plain.initStatistics();
  EXPECT_EQ(plain.getInputStatistics(), slot) << "a second init resets the same records";
  EXPECT_EQ(plain.getStatistics(&in, nullptr, &in), ZVX_RC_RECORD_MISSING);
}

TEST(BrokerReset, ResetsWhileTheWriterCountsNeverWaitOnEachOther) {
  Fixture f("reset-concurrent", {1, 2, 3, 3}, 1);
  ASSERT_TRUE(f.writer.OK());
  ZVX_Broker reader(&f.id.id);
  ASSERT_TRUE(reader.OK());
  // The first node's record near the maximum, so the writer's own reset
  // (area lock after giving back the record lock) meets the reader's.
  unsigned char* at = static_cast<unsigned char*>(f.nodes[0]->getStatsRecord()->getAddress());
  char text[24] = {0};
  std::memcpy(text, "2147483600", 10);
  std::memcpy(at + 40, text, sizeof text);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      for (ZVX_Node* n : f.nodes) f.writer.updateStatistics(n->getStatsRecord(), {0, 1}, {0, 1}, 10);
    done = true;
  });
  int resets = 0;
  // At least one reset meets the writer, however soon the writer is done.
  do {
    reader.flush();
    reader.resetStatistics(1);
    ++resets;
  } while (!done);
  writer.join();
  reader.flush();
  reader.resetStatistics(1);
  for (ZVX_Node* n : f.nodes) EXPECT_EQ(countInArea(f.writer, n), 0);
  EXPECT_GT(resets, 0);
  EXPECT_EQ(recordsOfType(reader, ZVX_BRIR_TYPE), 1u);
}

namespace {

// Everything a reader's tree shows, with places as offsets into the area so
// that two readers (two mappings) compare; sums when summed is set.
std::string describe(ZVX_Broker& b, bool summed) {
  const unsigned char* base = static_cast<const unsigned char*>(b.getStatsArea()->getAddress());
  std::string out;
  auto place = [&](const ZVX_Record* r) {
    return r->getAddress() ? std::to_string(static_cast<const unsigned char*>(r->getAddress()) - base)
                           : std::string("-");
  };
  auto id = [](const ZVX_Record_ID* i) {
    return std::to_string(i->type) + "." + std::to_string(i->seconds) + "." + std::to_string(i->milliseconds);
  };
  auto record = [&](const ZVX_REIR* r) {
    out += ZVX_Narrow(r->getUuid()) + "|" + ZVX_Narrow(r->getLabel()) + "|" + id(r->getRecordId()) + "|" +
           id(r->getParentId()) + "|" + std::to_string(r->isDeleted()) + "|" + place(r) + "|" +
           std::to_string(r->lockNeedsInitialising());
  };
  auto slots = [&](ZVX_TRBX_Resource* r) {
    if (!summed) {
      out += r->getInputStatistics() || r->getOutputStatistics() || r->getOtherStatistics() ? " slots" : " -";
      return;
    }
    const Sums s = sumsOf(*r);
    out += " " + std::to_string(s.in) + "/" + std::to_string(s.out) + "/" + std::to_string(s.other);
  };
  record(b.getInformationRecord());
  out += "|" + std::to_string(b.lastResetTime()) + "\n";
  for (ZVX_TRBX_Resource* gr : b.getExecutionGroups().items()) {
    auto* g = static_cast<ZVX_Execution_Group*>(gr);
    out += " G ";
    record(g->getInformationRecord());
    out += "|" + std::to_string(g->getProcessId());
    slots(g);
    out += "\n";
    for (ZVX_TRBX_Resource* fr : g->getMessageFlows().items()) {
      auto* f = static_cast<ZVX_Message_Flow*>(fr);
      out += "  F ";
      record(f->getInformationRecord());
      slots(f);
#ifndef ZVX_SHM_REDUCED
      out += " sub-flows " + std::to_string(f->getSubFlows().entries());
#endif
      out += "\n";
      for (ZVX_TRBX_Resource* nr : f->getNodes().items()) {
        auto* n = static_cast<ZVX_Node*>(nr);
        const ZVX_STIR* s = n->getStatsRecord();
        out += "   N ";
        record(n->getInformationRecord());
        out += "|" + std::to_string(n->getNodeType()) + "|" + ZVX_Narrow(n->getSubFlowName()) + " stats " +
               id(s->getParentId()) + "|" + place(s) + "|" + std::to_string(s->getMessageCount()) + "|" +
               std::to_string(s->getSumSize()) + "|" + std::to_string(s->getfirstCollection());
        // A statistics record made anew has an identifier of its own.
        if (s->getAddress()) out += "|" + id(s->getRecordId());
        slots(n);
        out += "\n";
      }
    }
  }
  return out;
}

}  // namespace

// flush() keeps the tree for the next read; whatever happened in between, the
// read gives what a fresh reader reads from the same area.
TEST(ResourceTree, AReadAfterFlushEqualsAFreshRead) {
  struct Case {
    const char* name;
    int firstKeepAll, keepAll;
    std::function<void(Fixture&, ZVX_Broker&)> between;
    bool sameNodes;  // the kept resources are taken back
  } cases[] = {
      {"nothing changed", 0, 0, [](Fixture&, ZVX_Broker&) {}, true},
      {"counts changed", 0, 0,
       [](Fixture& f, ZVX_Broker&) { f.writer.updateStatistics(f.nodes[1]->getStatsRecord(), {0, 1}, {0, 2}, 70); },
       true},
      {"a counted record's first collection cleared in place (it reads as empty)", 0, 0,
       [](Fixture& f, ZVX_Broker&) {
         ZVX_STIR* s = f.nodes[1]->getStatsRecord();
         f.writer.updateStatistics(s, {0, 1}, {0, 2}, 70);
         ASSERT_NE(s->getAddress(), nullptr);
         std::memset(static_cast<unsigned char*>(s->getAddress()) + 160, 0, 4);
       },
       true},
      {"the reader's tree changed before the flush", 0, 0,
       [](Fixture&, ZVX_Broker& r) {
         auto* g = static_cast<ZVX_Execution_Group*>(r.getExecutionGroups().items()[0]);
         auto* fl = static_cast<ZVX_Message_Flow*>(g->getMessageFlows().items()[0]);
         auto* n = static_cast<ZVX_Node*>(fl->getNodes().items()[0]);
         const ZVX_String label("CHANGED");
         n->setLabel(&label);
         n->setNodeType(ZVX_NODE_OTHER);
         n->getStatsRecord()->reset();
         n->markDeleted();
         g->setProcessId(99);
#ifndef ZVX_SHM_REDUCED
         fl->buildSubFlowCollection();
#endif
       },
       true},
      {"a resource that is no node among the nodes", 0, 0,
       [](Fixture&, ZVX_Broker& r) {
         auto* g = static_cast<ZVX_Execution_Group*>(r.getExecutionGroups().items()[0]);
         auto* fl = static_cast<ZVX_Message_Flow*>(g->getMessageFlows().items()[0]);
         fl->getNodes().insert(new ZVX_TRBX_Resource(static_cast<const ZVX_REIR*>(nullptr)));
       },
       false},
      {"a node deleted", 0, 0, [](Fixture& f, ZVX_Broker&) { f.writer.deleteNode(f.nodes[0]); }, false},
      {"a node deleted, all kept", 1, 1, [](Fixture& f, ZVX_Broker&) { f.writer.deleteNode(f.nodes[0]); }, false},
      {"another keepAll", 0, 1, [](Fixture&, ZVX_Broker&) {}, false},
      {"a node appended", 0, 0,
       [](Fixture& f, ZVX_Broker&) {
         const Id n("n-new", "NEW");
         ZVX_Node* node = f.flow->insertNode(&n.id);
         f.writer.putRecord(node->getInformationRecord());
       },
       false},
      {"a label rewritten in place", 0, 0,
       [](Fixture& f, ZVX_Broker&) {
         const ZVX_String label("N9");  // as long as "N1"
         f.nodes[0]->setLabel(&label);
         f.writer.putRecord(f.nodes[0]->getInformationRecord());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(std::string("tree-kept-") + std::to_string(&c - cases), {1, 2, 3, 4}, 3, {"S", "S", "", ""});
    ASSERT_TRUE(f.writer.OK());
    ZVX_Broker reader(&f.id.id);
    ASSERT_TRUE(reader.OK());
    // Read twice, so that the second read already took the tree back.
    ASSERT_EQ(reader.readStatsArea(c.firstKeepAll), ZVX_RC_OK);
    reader.flush();
    ASSERT_EQ(reader.readStatsArea(c.firstKeepAll), ZVX_RC_OK);
    reader.initStatistics();
    sumsOf(reader);
    const ZVX_TRBX_Resource* before =
        static_cast<ZVX_Execution_Group*>(reader.getExecutionGroups().items()[0])->getMessageFlows().items()[0];
    c.between(f, reader);
    reader.flush();
    EXPECT_EQ(reader.getExecutionGroups().entries(), 0u) << "flush empties the tree";
    ASSERT_EQ(reader.readStatsArea(c.keepAll), ZVX_RC_OK);
    ZVX_Broker fresh(&f.id.id);
    ASSERT_EQ(fresh.readStatsArea(c.keepAll), ZVX_RC_OK);
    EXPECT_EQ(describe(reader, false), describe(fresh, false)) << "before the sums";
    if (c.sameNodes) {
      EXPECT_EQ(static_cast<ZVX_Execution_Group*>(reader.getExecutionGroups().items()[0])->getMessageFlows().items()[0],
                before)
          << "the kept tree was taken back";
    }
    reader.initStatistics();
    fresh.initStatistics();
    EXPECT_EQ(describe(reader, true), describe(fresh, true)) << "after the sums";
  }
}

// Nodes alike by name in one flow (the first read takes the second's
// records through the first node) and a node written again under another
// flow: the tree taken back after counting is the one a fresh read gives.
TEST(ResourceTree, AlikeNodesReadBackAsAFreshRead) {
  for (int keepAll = 0; keepAll < 2; ++keepAll) {
    SCOPED_TRACE(keepAll);
    Fixture f("tree-alike-" + std::to_string(keepAll), {1, 2, 3}, 2);
    ASSERT_TRUE(f.writer.OK());
    const Id twin("n0", "N1"), f2("f2", "F2");
    ZVX_Node* alike = f.flow->insertNode(&twin.id);
    ZVX_Node* moved = f.group->insertMessageFlow(&f2.id)->insertNode(&twin.id);
    ASSERT_NE(alike, nullptr);
    ASSERT_NE(moved, nullptr);
    f.writer.populateStatsArea();
    f.writer.updateStatistics(alike->getStatsRecord(), {0, 1}, {0, 2}, 40);
    ZVX_Broker reader(&f.id.id);
    ASSERT_TRUE(reader.OK());
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      reader.flush();
      ASSERT_EQ(reader.readStatsArea(keepAll), ZVX_RC_OK);
      ZVX_Broker fresh(&f.id.id);
      ASSERT_EQ(fresh.readStatsArea(keepAll), ZVX_RC_OK);
      EXPECT_EQ(describe(reader, false), describe(fresh, false));
      reader.initStatistics();
      fresh.initStatistics();
      EXPECT_EQ(describe(reader, true), describe(fresh, true));
      f.writer.updateStatistics(f.nodes[0]->getStatsRecord(), {0, 1}, {0, 2}, 30);
      f.writer.updateStatistics(moved->getStatsRecord(), {0, 1}, {0, 2}, 20);
    }
  }
}

// A node's own slots after the sums, in a tree read anew and in one taken
// back: its statistics copied into the slot of its type (as they were when
// summed, the record's header with them), the other two reset; a later
// change of the node leaves them as summed until the next initStatistics.
// Nodes used, changed or added between the read and the sums are
// initialised and summed as the others; the broker's sums are the nodes'.
TEST(ResourceTree, ANodesOwnSlotsHoldWhatItsSumsCopied) {
  using Flow = ZVX_Message_Flow;
  auto node = [](Flow* fl, size_t i) { return static_cast<ZVX_Node*>(fl->getNodes().items()[i]); };
  struct Case {
    const char* name;
    std::function<void(Flow*)> before;  // between the read and initStatistics
    std::function<void(Flow*)> middle;  // between initStatistics and the sums
    std::function<void(ZVX_Node*)> after;  // between the sums and the look at the slots
  };
  const auto none = [](Flow*) {};
  const auto nothing = [](ZVX_Node*) {};
  const Case cases[] = {
      {"nothing", none, none, nothing},
      {"its statistics changed", none, none,
       [](ZVX_Node* n) { n->getStatsRecord()->updateStatistics({0, 1}, {0, 1}, 5); }},
      {"its statistics reset", none, none, [](ZVX_Node* n) { n->resetStatistics(nullptr); }},
      {"its type changed", none, none, [](ZVX_Node* n) { n->setNodeType(ZVX_NODE_OTHER); }},
      {"a node's slots asked for before initStatistics",
       [&](Flow* fl) { EXPECT_EQ(node(fl, 1)->getOutputStatistics(), nullptr) << "no slots before initStatistics"; },
       none, nothing},
      {"a node summed before initStatistics",
       [&](Flow* fl) {
         ZVX_Sum_Slots scratch;
         node(fl, 2)->getStatistics(&scratch.input, &scratch.output, &scratch.other);
       },
       none, nothing},
      {"a node added to the flow before initStatistics",
       [](Flow* fl) {
         const Id n("n-added", "ADDED");
         fl->insertNode(&n.id)->setNodeType(ZVX_NODE_INPUT);
       },
       none, nothing},
      {"a node counted before the sums", none,
       [&](Flow* fl) { node(fl, 1)->getStatsRecord()->updateStatistics({0, 1}, {0, 1}, 5); }, nothing},
      {"a node's type changed before the sums", none, [&](Flow* fl) { node(fl, 0)->setNodeType(ZVX_NODE_OUTPUT); },
       nothing},
      {"a node's record changed through its pointer before the sums", none,
       [&](Flow* fl) { static_cast<ZVX_NOIR*>(node(fl, 4)->getInformationRecord())->setNodeType(ZVX_NODE_INPUT); },
       nothing},
      {"a node summed before the sums", none,
       [&](Flow* fl) {
         ZVX_Sum_Slots scratch;
         node(fl, 3)->getStatistics(&scratch.input, &scratch.output, &scratch.other);
       },
       nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(std::string("own-slots-") + std::to_string(&c - cases), {1, 2, 3, 4, 6}, 2);
    ASSERT_TRUE(f.writer.OK());
    ZVX_Broker reader(&f.id.id);
    ASSERT_TRUE(reader.OK());
    for (int read = 0; read < 3; ++read) {
      SCOPED_TRACE(read == 0 ? "read anew" : "taken back");
      f.writer.updateStatistics(f.nodes[0]->getStatsRecord(), {0, 1}, {0, 2}, 70);
      reader.flush();
      ASSERT_EQ(reader.readStatsArea(0), ZVX_RC_OK);
      auto* g = static_cast<ZVX_Execution_Group*>(reader.getExecutionGroups().items()[0]);
      auto* fl = static_cast<Flow*>(g->getMessageFlows().items()[0]);
      // The second read takes the tree back.
      if (read == 1) c.before(fl);
      reader.initStatistics();
      if (read == 1) c.middle(fl);
      const Sums total = sumsOf(reader);
      Sums expected{0, 0, 0};
      for (size_t i = 0; i < fl->getNodes().items().size(); ++i) {
        ZVX_Node* n = node(fl, i);
        const ZVX_NodeType type = n->getNodeType();
        const int own = type == ZVX_NODE_INPUT ? 0 : type == ZVX_NODE_OUTPUT ? 1 : type <= ZVX_NODE_SUBFLOW_OUTPUT ? 2 : -1;
        // What was summed: the record as the area holds it (the writer's),
        // or as the reader changed it.
        const ZVX_STIR summed = *(i < f.nodes.size() && read != 1 ? f.nodes[i]->getStatsRecord() : n->getStatsRecord());
        int64_t* const into[3] = {&expected.in, &expected.out, &expected.other};
        if (own >= 0) *into[own] += summed.getMessageCount();
        c.after(n);
        const ZVX_STIR* slots[3] = {n->getInputStatistics(), n->getOutputStatistics(), n->getOtherStatistics()};
        for (int k = 0; k < 3; ++k) {
          ASSERT_NE(slots[k], nullptr);
          EXPECT_EQ(slots[k]->getMessageCount(), k == own ? summed.getMessageCount() : 0) << "node type " << type;
          EXPECT_EQ(slots[k]->getSumSize(), k == own ? summed.getSumSize() : 0);
          EXPECT_EQ(slots[k]->getfirstCollection(), k == own ? summed.getfirstCollection() : 0u);
          if (k == own) {
            EXPECT_EQ(*slots[k]->getRecordId(), *summed.getRecordId());
          }
        }
        EXPECT_EQ(n->isStatisticsSummed(), 1);
        const Sums again = sumsOf(*n);
        EXPECT_EQ(again.in + again.out + again.other, own >= 0 ? summed.getMessageCount() : 0);
      }
      EXPECT_EQ(total.in, expected.in);
      EXPECT_EQ(total.out, expected.out);
      EXPECT_EQ(total.other, expected.other);
    }
  }
}

// The blocks a read's records and resources take go back when the tree
// goes, whatever the read did: whole, read again after a flush (the kept
// tree), read again into the tree it made, or stopped halfway by a record
// that is not whole.
TEST(ResourceTree, AReadsBlocksGoBackOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, ZVX_Broker&)> read;
    ZVX_ReturnCode rc;
  } cases[] = {
      {"one read", [](Fixture&, ZVX_Broker& r) { r.readStatsArea(0); }, ZVX_RC_OK},
      {"flushed and read again", [](Fixture&, ZVX_Broker& r) {
         r.readStatsArea(0);
         r.flush();
         r.readStatsArea(0);
       }, ZVX_RC_OK},
      {"read twice into one tree", [](Fixture&, ZVX_Broker& r) {
         r.readStatsArea(1);
         const uint64_t first = ZVX_Record_Blocks::held();
         r.readStatsArea(0);
         // Its records come from the heap: the few the tree keeps of an
         // earlier read must not hold that read's blocks as well.
         EXPECT_EQ(ZVX_Record_Blocks::held(), first) << "the second read takes no block";
       }, ZVX_RC_OK},
      {"a record halfway not whole", [](Fixture& f, ZVX_Broker& r) {
         std::memcpy(f.nodes[1]->getStatsRecord()->getAddress(), "XXXX", 4);
         r.readStatsArea(0);
       }, ZVX_RC_NOT_FOUND},
  };
  int i = 0;
  for (const Case& c : cases) {
    Fixture f("tree-blocks-" + std::to_string(i++), {1, 2, 3}, 2);
    ASSERT_TRUE(f.writer.OK());
    const uint64_t before = ZVX_Record_Blocks::held();
    {
      ZVX_Broker reader(&f.id.id);
      ASSERT_TRUE(reader.OK());
      c.read(f, reader);
      reader.flush();
      EXPECT_EQ(reader.readStatsArea(0), c.rc) << c.name;
      EXPECT_GT(ZVX_Record_Blocks::held(), before) << c.name;
      reader.initStatistics();
      EXPECT_EQ(sumsOf(reader).in, 2) << c.name << ": the input node comes before the broken record";
    }
    EXPECT_EQ(ZVX_Record_Blocks::held(), before) << c.name;
  }
}

// An area read empty again and again (the second read takes the empty tree
// back): nothing is compared past the end of what was kept (run under the
// sanitizers).
TEST(ResourceTree, AnEmptyAreaReadThreeTimes) {
  const BrokerId id(shmtest::uuidFor("tree-empty"), "BRK");
  ZVX_Broker reader(&id.id);
  ASSERT_TRUE(reader.OK());
  for (int i = 0; i < 3; ++i) {
    reader.flush();
    EXPECT_EQ(reader.readStatsArea(0), ZVX_RC_OK) << i;
    reader.initStatistics();
    EXPECT_EQ(sumsOf(reader).in, 0) << i;
    EXPECT_EQ(reader.getExecutionGroups().entries(), 0u) << i;
  }
}

// Another broker's record in the area, before or after this broker's: the
// read takes this broker's (its groups, its reset time) in every read, and
// names the other once per segment.
TEST(ResourceTree, ASecondBrokerRecordIsIgnoredAndNamedOncePerSegment) {
  ZVX_Logger logger;
  pLogger = &logger;
  for (const bool otherFirst : {true, false}) {
    SCOPED_TRACE(otherFirst ? "the other first" : "the other after");
    const std::string uuid = shmtest::uuidFor(otherFirst ? "tree-second-1" : "tree-second-2");
    const BrokerId id(uuid, "BRK");
    const Id otherId("0f000000-0000-4000-8000-000000000001", "OTHER");
    ZVX_Broker writer(&id.id);
    ASSERT_TRUE(writer.OK());
    ZVX_BRIR other(&otherId.id);
    other.setResetTime(77);
    if (otherFirst) {
      ASSERT_EQ(writer.putRecord(&other), ZVX_RC_OK);
    }
    const Id g1("g1", "G1"), f1("f1", "F1"), n1("n1", "N1");
    writer.insertExecutionGroup(&g1.id)->insertMessageFlow(&f1.id)->insertNode(&n1.id);
    writer.getInformationRecord()->setResetTime(55);
    writer.populateStatsArea();
    if (!otherFirst) {
      ASSERT_EQ(writer.putRecord(&other), ZVX_RC_OK);
    }
    zvxtest::MessageCapture capture;
    for (int reader = 0; reader < 2; ++reader) {
      ZVX_Broker b(&id.id);
      ASSERT_TRUE(b.OK());
      for (int i = 0; i < 3; ++i) {
        b.flush();
        ASSERT_EQ(b.readStatsArea(0), ZVX_RC_OK);
        EXPECT_EQ(b.getExecutionGroups().entries(), 1u) << reader << " " << i;
        EXPECT_EQ(b.lastResetTime(), 55u) << reader << " " << i;
        EXPECT_EQ(b.getUuid(), id.u);
      }
    }
#ifdef ZVX_SHM_REDUCED
    EXPECT_TRUE(capture.messages().empty());
#else
    ASSERT_EQ(capture.count(ZVXA165W), 1);
    EXPECT_EQ(capture.messages()[0].key, "zvxcglbl.003");
    EXPECT_EQ(capture.messages()[0].inserts, "BRK|OTHER|0f000000-0000-4000-8000-000000000001");
#endif
  }
  pLogger = nullptr;
}

TEST(RecordIndex, ChildrenAreThoseNamingTheParentInTheGivenOrder) {
  // Records given in order, each "name:parent" ("-" none of them, "?x" a
  // parent that is no record, "=name" a second record with name's
  // identifier); made lists the order their identifiers were stamped in
  // (empty: the given order).
  const struct {
    const char* name;
    std::vector<std::string> given;
    std::string made;
  } cases[] = {
      {"walk order", {"b:-", "g:b", "f:g", "n1:f", "s1:n1", "n2:f", "s2:n2", "h:b"}, ""},
      {"child before its parent", {"b:-", "g:b", "s1:n1", "n1:g", "n2:g"}, "b g n1 s1 n2"},
      {"child of an earlier branch", {"b:-", "g1:b", "f1:g1", "g2:b", "n:f1", "m:g2"}, ""},
      {"identifiers falling", {"b:-", "g:b", "f:g", "n:f"}, "n f g b"},
      {"one identifier twice", {"b:-", "g:b", "n:g", "=n:g", "s:n", "t:n"}, ""},
      {"parents that are no record", {"x1:?p", "b:-", "x2:?q", "g:b", "x3:?p", "n:g"}, ""},
      {"its own parent", {"b:-", "g:g", "n:g"}, ""},
      {"one record", {"b:-"}, ""},
  };
  const ZVX_String label("L");
  const ZVX_Resource_ID rid(&label, &label);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::unique_ptr<ZVX_REIR>> byName;
    std::string order = c.made;
    if (order.empty())
      for (const std::string& g : c.given)
        if (g[0] != '=') order += g.substr(0, g.find(':')) + " ";
    for (size_t at = 0; at < order.size();) {
      const size_t end = std::min(order.find(' ', at), order.size());
      if (end > at) byName[order.substr(at, end - at)] = std::make_unique<ZVX_REIR>(ZVX_REIR_TYPE, &rid);
      at = end + 1;
    }
    std::vector<std::unique_ptr<ZVX_REIR>> twins;
    std::vector<ZVX_Record*> records;
    std::vector<ZVX_Record_ID> foreign;
    for (const std::string& g : c.given) {
      const std::string name = g.substr(0, g.find(':')), parent = g.substr(g.find(':') + 1);
      ZVX_REIR* r = nullptr;
      if (name[0] == '=') {
        twins.push_back(std::make_unique<ZVX_REIR>(*byName.at(name.substr(1))));
        r = twins.back().get();
      } else {
        r = byName.at(name).get();
      }
      if (parent[0] == '?') {
        const ZVX_Record_ID p{ZVX_REIR_TYPE, 5, static_cast<uint32_t>(parent[1]), 0};
        r->setParent(&p);
        foreign.push_back(p);
      } else if (parent != "-") {
        r->setParent(byName.at(parent)->getRecordId());
      }
      records.push_back(r);
    }
    // What the index must answer for id: every record naming it, in the given order.
    auto expected = [&](const ZVX_Record_ID& id) {
      std::vector<ZVX_Record*> out;
      for (ZVX_Record* r : records)
        if (*r->getParentId() == id) out.push_back(r);
      return out;
    };
    auto got = [](ZVX_Record_Index::Range range) { return std::vector<ZVX_Record*>(range.begin(), range.end()); };
    std::vector<std::unique_ptr<ZVX_Record>> owners;
    for (int taking = 0; taking < 2; ++taking) {
      SCOPED_TRACE(taking ? "taking" : "observing");
      const ZVX_Record_Index index = taking ? ZVX_Record_Index(records, owners) : ZVX_Record_Index(records);
      std::vector<ZVX_Record_ID> ids = foreign;
      ids.push_back({ZVX_REIR_TYPE, 6, 6, 6});
      for (ZVX_Record* r : records) ids.push_back(*r->getRecordId());
      for (const ZVX_Record_ID& id : ids) EXPECT_EQ(got(index.childrenOf(&id)), expected(id));
      // Where the index holds each record: the same with it as the hint.
      for (ZVX_Record* r : records) {
        const ZVX_Record_Index::Range siblings = index.childrenOf(r->getParentId());
        for (ZVX_Record* const* at = siblings.begin(); at != siblings.end(); ++at) {
          EXPECT_EQ(got(index.childrenOf((*at)->getRecordId(), at)), expected(*(*at)->getRecordId()));
          ZVX_Record* const* first = index.firstChildAfter(at);
          if (first) {
            EXPECT_EQ(*first, expected(*(*at)->getRecordId()).front());
          }
        }
      }
    }
  }
}
