// Files a broker's accounting publications (a snapshot and an archive record
// of every flow, with its threads, nodes and terminals) and its
// publish/subscribe statistics publications (Statistics and the three
// multicast kinds of every execution group) as the collector thread files
// them: each received message parsed (its folder and its body) by the
// broker-events sub-collector, turned into a broker-event row and handed to
// the accounting and pub/sub statistics sub-collectors, which file their
// samples. Paired with a bare SAX2 parse of the same folders and bodies on one
// reused reader; the XML tree alone (the message parsed as the reply message
// parses it - a publication folder into its record, the body into its tree -
// nothing filed) is paired with the same floor. Between rounds, outside the timing, both
// sub-collectors trim their samples as on a full cycle. Each round files
// both kinds, one after the other, unless kinds names one (1 accounting, 2
// pub/sub statistics, 3 both): alone, a kind's filing does not begin after
// the other kind's work has taken the caches.
//
// Usage: bench_publications [groups [flows [nodes [rounds [kinds]]]]]
//        (defaults 5 groups x 10 flows x 12 nodes, 21 rounds, both kinds)
#include <jx/jxc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/PlatformUtils.hpp>

#include "bench_paired.h"
#include "brokersim_accounting.h"
#include "brokersim_broker.h"
#include "brokersim_pubsub_stats.h"
#include "brokersim_responder.h"
#include "zvx_bench_sax.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events.h"
#include "zvx_broker_extensions.h"
#include "zvx_exception.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_mflow_accounting.h"
#include "zvx_pubsub_statistics.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_request.h"
#include "zvx_xml_reply.h"

namespace {

// One publication as received: the RFH2 message data, and its folder and
// body apart for the bare parse.
struct Received {
  std::string data;
  std::string folder;
  std::string body;
};

Received received(const brokersim::Publication& p) {
  Received r;
  r.folder = brokersim::publicationFolder(p.topic, false);
  r.body = p.body;
  r.data = brokersim::rfh2Message(r.folder, r.body);
  return r;
}

ZVX_JX_Message* messageOf(const Received& r) {
  auto* m = new ZVX_JX_Message;
  m->setFormat(JXFMT_RF_HEADER_2);
  m->setEncoding(JXENC_NATIVE);
  m->write(r.data.size(), r.data.data());
  m->setDataOffset(0);
  return m;
}

// The pub/sub publications of round k, one second after those of round k-1.
std::vector<Received> pubSubRound(const brokersim::SimBroker& b, int k) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2026-12-27 %02d:%02d:%02d.000", 10 + k / 3600, k / 60 % 60, k % 60);
  std::vector<Received> out;
  for (const brokersim::Publication& p : brokersim::pubSubStatisticsPublications(b, static_cast<uint64_t>(k), stamp))
    out.push_back(received(p));
  return out;
}

// Snapshot and archive records of every flow, each over one second.
std::vector<Received> accountingRound(const brokersim::SimBroker& b, int k) {
  brokersim::AccountingCounts c;
  c.messages = 100 + static_cast<uint32_t>(k);
  c.startMillis = 1798365600000ll + 1000ll * k;
  c.endMillis = c.startMillis + 1000;
  std::vector<Received> out;
  for (bool archive : {false, true})
    for (const brokersim::Publication& p : brokersim::accountingRound(b, archive, c)) out.push_back(received(p));
  return out;
}

bool bareRound(const std::vector<Received>& round) {
  for (const Received& r : round)
    if (!zvxbench::bareParse(r.folder) || !zvxbench::bareParse(r.body)) return false;
  return true;
}

bool treeRound(const std::vector<std::unique_ptr<ZVX_JX_Message>>& messages) {
  for (const auto& m : messages) {
    ZVX_XML_ReplyMessage parsed(m.get(), XML_PUBSUB_MESSAGE);
    if (parsed.getStatus() != 0 || !parsed.getXMLHandle()) return false;
  }
  return true;
}

size_t bytesOf(const std::vector<Received>& round) {
  size_t n = 0;
  for (const Received& r : round) n += r.folder.size() + r.body.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = zvxbench::arg(argc, argv, 1, 5);
  const int flows = zvxbench::arg(argc, argv, 2, 10);
  const int nodes = zvxbench::arg(argc, argv, 3, 12);
  const int rounds = zvxbench::arg(argc, argv, 4, 21);
  const int only = zvxbench::arg(argc, argv, 5, 3) & 3;
  setenv("ZVX_TRACE_FILE", "/dev/null", 0);
  xercesc::XMLPlatformUtils::Initialize();
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  auto logger = std::make_unique<ZVX_Logger>();
  pLogger = logger.get();
  if (ZVX_XML_ReplyMessage::initXMLParser() != 1) return 2;
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowAccounting, {ZVX_CreateMFlowAccounting, ZVX_DestroyMFlowAccounting});
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, ZVX_PubSubStatisticsFactory());

  const brokersim::SimBroker b = brokersim::generateBroker("BENCH", groups, flows, nodes);
  int status = 0;
  {
    ZVX_Qmgr_Dispatcher dispatcher("QMBENCH", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
    // Without a connection the collector makes and initialises its
    // sub-collectors and reports the missing connection.
    auto bc = std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", 1, nullptr, 15, 60, 3, 3);
    bc->initCollector();
    ZVX_Broker_Events* events = bc->getBrokerEventsCollector();
    auto* accounting = static_cast<ZVX_MFlow_Accounting*>(bc->getSubCollector(ZVX_Sub_Slot::MFlowAccounting));
    auto* pubsub = static_cast<ZVX_PubSub_Statistics*>(bc->getSubCollector(ZVX_Sub_Slot::PubSubStatistics));
    if (!events || !accounting || !pubsub) {
      std::fprintf(stderr, "bench_publications: the sub-collectors were not made\n");
      return 2;
    }

    // The messages of a round queued as the receiver queues them; filing them
    // is the broker-events cycle that takes them.
    auto queue = [&](const std::vector<Received>& round) {
      auto request = std::make_unique<ZVX_Qmgr_Request>(new ZVX_JX_Message, &dispatcher, events);
      for (const Received& r : round)
        if (request->addReply(messageOf(r)) != 1) return std::unique_ptr<ZVX_Qmgr_Request>();
      events->processReply(request.get());
      return request;
    };
    auto trim = [&] {
      accounting->processCycle();
      pubsub->processCycle();
    };

    struct Kind {
      const char* name;
      std::vector<Received> (*make)(const brokersim::SimBroker&, int);
      bool run;
      zvxbench::PairedFigures filed, tree;
      size_t publications = 0, bytes = 0;
    } kinds[] = {{"accounting", accountingRound, (only & 1) != 0, {}, {}},
                 {"pub/sub statistics", pubSubRound, (only & 2) != 0, {}, {}}};

    // A round of each before the timing: the holders exist, the reader is made.
    int k = 1;
    for (Kind& kind : kinds) {
      if (!kind.run) continue;
      std::vector<Received> round = kind.make(b, k);
      auto request = queue(round);
      if (!request || events->processCycle() != 0 || !bareRound(round)) status = 1;
    }
    for (int r = 0; r < rounds && status == 0; ++r) {
      ++k;
      for (Kind& kind : kinds) {
        if (!kind.run) continue;
        std::vector<Received> round = kind.make(b, k);
        kind.publications = round.size();
        kind.bytes = bytesOf(round);
        std::unique_ptr<ZVX_Qmgr_Request> request;
        // The queueing is outside the timing.
        auto file = [&] {
          return (request = queue(round)) ? zvxbench::timeMs([&] { return events->processCycle() == 0; }) : -1.0;
        };
        auto bare = [&] { return zvxbench::timeMs([&] { return bareRound(round); }); };
        std::vector<std::unique_ptr<ZVX_JX_Message>> messages;
        for (const Received& x : round) messages.emplace_back(messageOf(x));
        auto tree = [&] { return zvxbench::timeMs([&] { return treeRound(messages); }); };
        if (!zvxbench::addPair(r, file, bare, kind.filed) || !zvxbench::addPair(r, tree, bare, kind.tree)) {
          status = 1;
          break;
        }
        trim();
      }
    }
    if (status != 0) {
      std::fprintf(stderr, "bench_publications: a publication was not filed or not parsed\n");
    } else {
      // Every flow filed each round: the newest snapshot of each is there.
      size_t filedFlows = 0;
      for (const auto& g : accounting->getExecutionGroups())
        for (const auto& f : g->messageFlows) filedFlows += f->snapshotSamples.empty() ? 0 : 1;
      if ((kinds[0].run && filedFlows != b.flowCount()) || (kinds[1].run && pubsub->holderCount() != b.groups.size())) {
        std::fprintf(stderr, "bench_publications: %zu flows and %zu groups filed, expected %zu and %zu\n", filedFlows,
                     pubsub->holderCount(), b.flowCount(), b.groups.size());
        status = 1;
      }
    }
    if (status == 0) {
      std::printf("broker: %d groups x %d flows x %d nodes; %d rounds\n", groups, flows, nodes, rounds);
      for (const Kind& kind : kinds) {
        if (!kind.run) continue;
        std::printf("%s: %zu publications a round, %.1f KB of folders and bodies\n", kind.name, kind.publications,
                    kind.bytes / 1e3);
        std::printf("  filed (parse, row, sample):  %8.3f ms a round, %6.1f us a publication (median)\n",
                    kind.filed.medianA(), 1e3 * kind.filed.medianA() / static_cast<double>(kind.publications));
        std::printf("  bare parse of the same:      %8.3f ms a round\n", kind.filed.medianB());
        std::printf("  XML tree alone:              %8.3f ms a round\n", kind.tree.medianA());
        kind.filed.print("  paired ratio filed / bare parse:    ");
        kind.tree.print("  paired ratio XML tree / bare parse: ");
      }
    }
    bc->cleanupCollector();
    bc.reset();
  }
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::MFlowAccounting, {});
  ZVX_SetSubCollectorFactory(ZVX_Sub_Slot::PubSubStatistics, {});
  ZVX_XML_ReplyMessage::termXMLParser();
  zvxbench::releaseBareReader();
  pLogger = nullptr;
  logger.reset();
  xercesc::XMLPlatformUtils::Terminate();
  return status;
}
