// Test support of the publish/subscribe statistics: a broker collector with
// the real broker-events and pub/sub statistics sub-collectors (made through
// the slot's factory), publications delivered as the receiver hands them
// over, and the bodies of the four publication kinds.
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jx/jxc.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_parms_link.h"
#include "zvx_pubsub_statistics.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_request.h"
#include "zvx_rfh2.h"
#include "zvx_test_support.h"
#include "zvx_time.h"
#include "zvx_topology_link.h"
#include "zvx_xerces_env.h"
#include "zvx_xml_reply.h"

namespace pstest {

using Attrs = std::map<std::string, std::string>;

inline std::string attrs(const Attrs& a) {
  std::string out;
  for (const auto& [k, v] : a) out += " " + k + "='" + v + "'";
  return out;
}

inline std::string text(const char* field, size_t width) {
  std::string s(field, width);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}
template <size_t N>
std::string text(const char (&f)[N]) {
  return text(f, N);
}

inline std::string group(const std::string& label) {
  return label.empty() ? "<ExecutionGroup uuid='g'>" : "<ExecutionGroup label='" + label + "' uuid='g'>";
}
inline std::string wrap(const std::string& label, const std::string& report) {
  return "<Broker>" + group(label) + "<DynamicSubscriptionEngine><ReportResponse>" + report +
         "</ReportResponse></DynamicSubscriptionEngine></ExecutionGroup></Broker>";
}

// A "Statistics" publication body.
inline std::string statsBody(const std::string& label, const std::string& stamp, const Attrs& wide,
                             const Attrs& client, const Attrs& neighbour) {
  Attrs w = wide;
  w["timeStamp"] = stamp;
  return wrap(label, "<ExecutionGroupWideStatistics" + attrs(w) + "/><ClientStatistics" + attrs(client) +
                         "/><NeighbourStatistics" + attrs(neighbour) + "/>");
}

// A multicast publication body: the MulticastStatistics element with its
// timestamp and the given children.
inline std::string multicastBody(const std::string& label, const std::string& stamp, const std::string& children) {
  return wrap(label, "<MulticastStatistics timestamp='" + stamp + "'>" + children + "</MulticastStatistics>");
}

inline std::string rfh2(const std::string& topic, const std::string& body) {
  std::string folder = "<psc><Command>Publish</Command><Topic>" + topic + "</Topic></psc>";
  while (folder.size() % 4) folder += ' ';
  std::string data;
  ZVX_RFH2Command(folder.data(), folder.size(), &data);
  return data + body;
}

// A publication message as the receiver gets it.
inline ZVX_JX_Message* messageOf(const std::string& topic, const std::string& body) {
  auto* m = new ZVX_JX_Message;
  m->setFormat(JXFMT_RF_HEADER_2);
  m->setEncoding(JXENC_NATIVE);
  std::string data = rfh2(topic, body);
  m->write(data.size(), data.data());
  m->setDataOffset(0);
  return m;
}

inline std::string topicOf(const std::string& group, const std::string& kind) {
  return "$SYS/Broker/B1/ExecutionGroup/" + (group.empty() ? std::string("none") : group) +
         "/DynamicSubscriptionEngine/" + kind;
}

using zvxtest::ParmsLink;

// Broker B1's collector after its initialisation (no dispatcher: nothing is
// sent), with the pub/sub statistics sub-collector from its factory.
class PubSubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
    ZVX_Time::holdWall(true);  // only the offsets a test sets move it
    link = std::make_unique<ParmsLink>(parmsXml());
    ASSERT_EQ(link->parsed, 1);
    ASSERT_TRUE(ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, ZVX_PubSubStatisticsFactory()));
    bc = std::make_unique<ZVX_Broker_Collector>("B1", "B1", 1, nullptr, 15, 60, 3, 3);
    bc->initCollector();  // 303 without a dispatcher; the sub-collectors are made
    pss = static_cast<ZVX_PubSub_Statistics*>(bc->getSubCollector(ZVX_Sub_Slot::PubSubStatistics));
    ASSERT_NE(pss, nullptr);
    ASSERT_NE(bc->getBrokerEventsCollector(), nullptr);
    capture.clear();
  }
  void TearDown() override {
    if (bc) bc->cleanupCollector();
    bc.reset();
    ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, {});
    ZVX_Time::setWallOffset(0);
    ZVX_Time::holdWall(false);
    link.reset();
    pLogger = nullptr;
  }
  virtual std::string parmsXml() const { return "<ZvxAgent defaultRetainRecentPubSubSamples='3'/>"; }

  // One publication as the receiver hands it to the broker-events sub-collector.
  void publish(const std::string& topic, const std::string& body) {
    ZVX_Broker_Events* events = bc->getBrokerEventsCollector();
    ZVX_Qmgr_Request request(new ZVX_JX_Message, &dispatcher, events);
    ASSERT_EQ(request.addReply(messageOf(topic, body)), 1);
    events->processReply(&request);
    events->processCycle();
  }

  // Every row of one query walk (the caller's lock taken and released here).
  template <class Row>
  std::vector<Row> query(int table, int kind, const char* eg = nullptr, const char* g = nullptr,
                         const char* t = nullptr, int stamp = 0, uint64_t requester = 0) {
    std::vector<Row> rows;
    Row row;
    std::memset(&row, ' ', sizeof row);
    pubsubstatDataHandle h;
    h.requester = requester;
    {
      ZVX_DataHold hold = bc->accessPubSubStatData();
      EXPECT_EQ(hold.result(), 0);
      while (bc->getPubSubStatData(&row, table, &h, kind, stamp, eg, g, t)) {
        rows.push_back(row);
        if (rows.size() > 1000) break;
      }
    }
    EXPECT_TRUE(h.isClear());
    return rows;
  }
  size_t listSize(size_t holder, int list) {
    EXPECT_LT(holder, pss->holderCount());
    return holder < pss->holderCount() ? pss->holder(holder)->size(list) : 0;
  }

  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  std::unique_ptr<ParmsLink> link;
  ZVX_Qmgr_Dispatcher dispatcher{"QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0};
  std::unique_ptr<ZVX_Broker_Collector> bc;
  ZVX_PubSub_Statistics* pss = nullptr;
};

}  // namespace pstest
