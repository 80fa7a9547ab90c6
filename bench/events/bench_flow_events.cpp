// Reads the flow events a broker posted since the last read and makes their
// ZVXTFLEV rows (every column, the push and the collector's ring), as the
// flow-events thread does, over templates spread across the events. Paired
// with the raw scan: a copy of the same event bytes out of the area into a
// reused buffer. Prints events per second and the paired ratio with its range.
//
// Usage: bench_flow_events [templates [events [rounds]]]
//        (defaults 100 templates, 20,000 events a round, 15 rounds)
#include <sys/stat.h>
#include <unistd.h>

#include <jx/jxc.h>
#include <xercesc/util/PlatformUtils.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_paired.h"
#include "bench_shm_tree.h"
#include "brokersim_host.h"
#include "zvx_agent.h"
#include "zvx_agent_link.h"
#include "zvx_broker.h"
#include "zvx_broker_collector.h"
#include "zvx_event_records.h"
#include "zvx_event_rows.h"
#include "zvx_events_area.h"
#include "zvx_exception.h"
#include "zvx_hostroot.h"
#include "zvx_logger.h"
#include "zvx_mflow_events.h"
#include "zvx_selfdiscovery.h"
#include "zvx_time.h"

namespace {

// The one identifier of this broker: it goes into the host description and into the writer's and
// reader's resource ID, so all three must keep using the same string.
constexpr const char* kUuid = "b0000000-0000-4000-8000-0000000000e1";

// Stands in for the real push and drops the rows, so a round times the making of rows but no
// delivery.
unsigned long noPush(zvx_zvxtflev_data_t*, int) { return 0; }

}  // namespace

// Returns 0 on success, 1 when a round fails and 2 when the setup fails; the figures are printed
// only for 0.
int main(int argc, char** argv) {
  const int templateCount = zvxbench::arg(argc, argv, 1, 100);
  const int eventCount = zvxbench::arg(argc, argv, 2, 20000);
  const int rounds = zvxbench::arg(argc, argv, 3, 15);
  // The last argument 0 keeps a value already set in the environment, so a caller can redirect the
  // trace or the messages.
  setenv("ZVX_TRACE_FILE", "-", 0);
  setenv("ZVX_MSG_PATH", ZVX_SOURCE_DIR "/base/messages", 0);
  xercesc::XMLPlatformUtils::Initialize();
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/zvxbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string root = tmpl;
  ZVX_SetHostRoot(root);
  ::mkdir((root + "/tmp").c_str(), 0700);
  // Room for the templates and twice the events of a round (the area wraps).
  const unsigned long long need =
      4ull * (templateCount * 1200ull + 2ull * eventCount * ZVX_EVDR::kSize) + 1048576;
  const std::string host = "boot 1700000000\nbroker BENCH trbx-new\n  qmgr QMB\n  uuid " + std::string(kUuid) +
                           "\n  pid 4242\n  running 1700003600\nplugin memory " + std::to_string(need) + "\n";
  std::string error;
  if (!brokersim::layOutText(host, root, false, error)) {
    std::fprintf(stderr, "bench_flow_events: %s\n", error.c_str());
    return 2;
  }
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  auto logger = std::make_unique<ZVX_Logger>();
  pLogger = logger.get();
  // The inner block makes the collector, the broker objects and the templates go before the
  // logger, the XML platform and the host root are taken down below.
  int status = 0;
  {
    const zvxbench::Id brokerId(kUuid, "BENCH");
    ZVX_Broker writer(&brokerId.id);
    ZVX_Broker reader(&brokerId.id);
    if (!writer.OK() || !reader.OK()) {
      std::fprintf(stderr, "bench_flow_events: the segment cannot be used\n");
      return 2;
    }
    const ZVX_String message("Flow event at the node");
    // Held by pointer so that growth of the vector leaves each string where it is: group and flow
    // are still used after later push_backs. Declared before templates, so the strings outlive
    // them.
    std::vector<std::unique_ptr<ZVX_String>> names;
    std::vector<std::unique_ptr<ZVX_EVTR>> templates;
    for (int t = 0; t < templateCount; ++t) {
      // Template 57, for example, gets EG7, FLOW_5 and Node 57, so every template has a name
      // combination of its own.
      names.push_back(std::make_unique<ZVX_String>(("EG" + std::to_string(t % 10)).c_str()));
      const ZVX_String* group = names.back().get();
      names.push_back(std::make_unique<ZVX_String>(("FLOW_" + std::to_string(t / 10)).c_str()));
      const ZVX_String* flow = names.back().get();
      names.push_back(std::make_unique<ZVX_String>(("Node " + std::to_string(t)).c_str()));
      templates.push_back(std::make_unique<ZVX_EVTR>(group, flow, names.back().get(), ZVX_NODE_INPUT, &message));
      if (writer.setEventTemplate(templates.back().get()) != 1) {
        std::fprintf(stderr, "bench_flow_events: template %d could not be written\n", t);
        return 2;
      }
    }
    ZVX_SetFlowEventPush(&noPush);
    auto collector = std::make_unique<ZVX_Broker_Collector>("BENCH", "BENCH", ZVX_COMPONENT_BROKER, nullptr, 15, 60, 2, 2);
    ZVX_MFlow_Events events(collector.get());
    ZVX_Ordered_Record_Set none;
    reader.getEvents(&none);  // the read position and the template cache
    none.clearAndDestroy();

    JXMD md{};
    std::memcpy(md.PutApplName, "bench_flow_events", 17);
    std::memcpy(md.PutDate, "20261227", 8);
    std::memcpy(md.PutTime, "10203040", 8);
    // Runs on across rounds: with 20,000 events a round, the second round starts at 20,001.
    uint32_t sequence = 0;
    auto post = [&] {
      for (int i = 0; i < eventCount; ++i) {
        ZVX_EVDR d(&md, static_cast<int32_t>(++sequence));
        // Multiplying by the prime 7919 scatters neighbouring events over the templates. With 100
        // templates, sequences 1, 2 and 3 take indexes 19, 38 and 57, and any 100 consecutive
        // events of a default run use each template once.
        d.setParent(templates[(sequence * 7919u) % templates.size()]->getRecordId());
        if (writer.postEvent(&d) != ZVX_RC_OK) return false;
      }
      return true;
    };
    zvx_zvxtflev_data_t row;
    std::memset(&row, ' ', sizeof row);
    // Allocated and zeroed before the rounds, so the raw side never pays for fresh memory.
    std::vector<unsigned char> copy(static_cast<size_t>(eventCount) * ZVX_EVDR::kSize);
    ZVX_Events_Data_Area* area = writer.getEventsArea()->getDataArea();
    zvxbench::PairedFigures f;
    size_t lastRead = 0;
    for (int r = 0; r < rounds && status == 0; ++r) {
      // Posting stays outside both timings, and must come before either side runs so that the
      // reader finds exactly one round of new events.
      if (!post()) {
        std::fprintf(stderr, "bench_flow_events: an event could not be posted\n");
        status = 1;
        break;
      }
      auto readSide = [&] {
        return zvxbench::timeMs([&] {
          ZVX_Ordered_Record_Set read;
          if (reader.getEvents(&read) != ZVX_RC_OK) return false;
          events.processEventSample(read, &row);
          // The count has to be taken before the set is cleared; the check after the timing needs
          // it.
          lastRead = read.entries();
          read.clearAndDestroy();
          return true;
        });
      };
      auto rawSide = [&] {
        return zvxbench::timeMs([&] {
          const unsigned char* first = area->getFirstPosition();
          std::memcpy(copy.data(), first, copy.size());
          // Looking at copied bytes makes the result depend on the copy, so the compiler cannot
          // drop the memcpy.
          return copy[copy.size() / 2] != 0x5A || copy[0] != 0x5A;
        });
      };
      double ta, tb;
      if (r % 2 == 0) {
        ta = readSide();
        tb = rawSide();
      } else {
        tb = rawSide();
        ta = readSide();
      }
      // A read that returned fewer or more events than were posted would time a different amount
      // of work, so it ends the run instead of entering the medians. Refusing a zero tb also
      // protects the division below.
      if (ta < 0 || tb <= 0 || lastRead != static_cast<size_t>(eventCount)) {
        std::fprintf(stderr, "bench_flow_events: the read returned %zu events of %d\n", lastRead, eventCount);
        status = 1;
        break;
      }
      f.a.push_back(ta);
      f.b.push_back(tb);
      f.ratios.push_back(ta / tb);
    }
    if (status == 0) {
      std::printf("flow events: %d templates, %d events a round (%zu bytes each), %d rounds\n", templateCount,
                  eventCount, static_cast<size_t>(ZVX_EVDR::kSize), rounds);
      // The median is in milliseconds, hence the division by 1000: 20,000 events in 10 ms give
      // 2,000,000 events per second.
      std::printf("  read with rows %.2f ms (%.0f events per second), raw copy %.3f ms\n", f.medianA(),
                  eventCount / (f.medianA() / 1000.0), f.medianB());
      f.print("  paired ratio read with rows / raw copy:");
    }
    ZVX_SetFlowEventPush(nullptr);
  }
  // The global only borrows the logger, so it is cleared before the owner frees it.
  pLogger = nullptr;
  logger.reset();
  xercesc::XMLPlatformUtils::Terminate();
  std::error_code ec;
  // With the error_code form a failed removal does not throw, and the benchmark's own status is
  // still returned.
  std::filesystem::remove_all(root, ec);
  return status;
}
