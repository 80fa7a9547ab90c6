// Fixture of the flow-events sub-collector tests: a broker collector of its
// own, captured messages and pushes, and data records with stamps of the
// test's choosing.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jx/jxc.h"
#include "shm_support.h"
#include "zvx_broker.h"
#include "zvx_broker_collector.h"
#include "zvx_e2e.h"
#include "zvx_event_records.h"
#include "zvx_logger.h"
#include "zvx_mflow_events.h"
#include "zvx_msgids.h"
#include "zvx_test_support.h"
#include "zvx_thread_manager.h"
#include "zvx_time.h"

namespace flevtest {

// The host root of the test process, with its temporary directory.
inline const shmtest::HostEnvironment* const gHost = shmtest::HostEnvironment::instance();

using zvxtest::eventually;

// For an all-blank column find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
// an empty string.
inline std::string text(const char* field, size_t width) {
  std::string s(field, width);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Rows pushed to the flow-event table while the capture lives.
class PushCapture {
 public:
  // The instance is set before the hook, so that the first push already finds it. One capture at a
  // time: a second would take over the pointer.
  PushCapture() {
    current() = this;
    ZVX_SetFlowEventPush(&push);
  }
  // The reverse order of the constructor: no new push is directed here once the instance pointer
  // is cleared.
  ~PushCapture() {
    ZVX_SetFlowEventPush(nullptr);
    current() = nullptr;
  }
  // Returns a copy made under the lock, since a flow-events thread may be pushing meanwhile.
  std::vector<zvx_zvxtflev_data_t> rows() {
    std::lock_guard<std::mutex> g(mutex);
    return pushed;
  }

 private:
  // The hook is a plain function without a context argument, so push() finds its capture through
  // this static.
  static PushCapture*& current() {
    static PushCapture* c = nullptr;
    return c;
  }
  static unsigned long push(zvx_zvxtflev_data_t* rows, int n) {
    PushCapture* c = current();
    if (!c) return 0;
    std::lock_guard<std::mutex> g(c->mutex);
    for (int i = 0; i < n; ++i) c->pushed.push_back(rows[i]);
    return 0;
  }
  std::mutex mutex;
  std::vector<zvx_zvxtflev_data_t> pushed;
};

// A data record read from bytes, so that its stamp is the test's.
inline ZVX_EVDR dataRecord(uint32_t seconds, uint32_t ms, int32_t thread, const unsigned char* msgId = nullptr,
                    const char* applName = "", const char* date = "20261227", const char* time = "01020300") {
  shmtest::Image img;
  img.header(ZVX_EVDR_TYPE, seconds, ms);
  // The header stamp takes seconds as given, while the event time adds them to a fixed base: 10
  // becomes 1700000010.
  img.u32(ZVX_Time::to1901(1700000000 + seconds)).u32(static_cast<uint32_t>(thread));
  unsigned char id[24] = {};
  if (msgId) std::memcpy(id, msgId, sizeof id);
  img.raw(id, 24).zeros(24).i32(7);
  char appl[28] = {};
  // At most 28 bytes are copied. A shorter name is followed by NULs, a full one has no terminator.
  std::memcpy(appl, applName, std::min(std::strlen(applName), sizeof appl));
  img.raw(appl, 28).raw(date, 8).raw(time, 8);
  ZVX_EVDR r(nullptr, 0);
  ZVX_Shm_Cursor c(img.bytes.data(), img.size());
  EXPECT_TRUE(r.get(c));
  return r;
}

class FlowEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
    // A scaled second lasts one millisecond, so the collector's 15-second flow-event interval
    // passes in 15 ms.
    ZVX_Time::setScale(0.001);
    collector = std::make_unique<ZVX_Broker_Collector>("FLEVBRK", "FLEVBRK", 1, nullptr, 15, 60, 10, 10);
  }
  void TearDown() override {
    // The sub-collector was given a pointer to the collector, so it goes first; the time scale and
    // the logger are reset only after both are gone.
    events.reset();
    collector.reset();
    const std::string unclaimed = remade.unclaimed();
    if (!unclaimed.empty()) ADD_FAILURE() << "no segment key of its own for the key file made anew at " << unclaimed;
    ZVX_Time::setScale(1.0);
    pLogger = nullptr;
  }
  std::vector<zvx_zvxtflev_data_t> ring() {
    std::vector<zvx_zvxtflev_data_t> out;
    zvx_zvxtflev_data_t row;
    // A fresh cursor on each call, so every call replays the whole ring from its oldest row and
    // consumes nothing.
    int start = -1, current = 0;
    while (collector->getNextFlowEvent(&row, &start, &current)) out.push_back(row);
    return out;
  }
  std::vector<int> threads() {
    std::vector<int> out;
    for (const auto& r : ring()) out.push_back(r.thread);
    return out;
  }
  ZVX_MFlow_Events& make() {
    // The new object is constructed before the old one is destroyed. A test that replaces the
    // collector must therefore reset events beforehand.
    events = std::make_unique<ZVX_MFlow_Events>(collector.get());
    return *events;
  }
  // The collector's broker, its UUID made from name and its segment's key
  // claimed for the test.
  ::testing::AssertionResult claimBroker(const std::string& name) {
    const std::string uuid = shmtest::uuidFor(name);
    if (!key.emplace(uuid).ok()) return ::testing::AssertionFailure() << "no segment key of its own for " << uuid;
    collector->setBrokerUUID(uuid.c_str(), uuid.c_str());
    return ::testing::AssertionSuccess();
  }

  // Members are destroyed in reverse order, so the agent link, the capture, the logger and the key
  // claim outlast the collector and its events.
  zvxtest::FakeAgent agentLink;
  zvxtest::MessageCapture capture;
  ZVX_Logger logger;
  shmtest::RemadeKeyClaims remade;
  std::optional<shmtest::KeyClaim> key;
  std::unique_ptr<ZVX_Broker_Collector> collector;
  std::unique_ptr<ZVX_MFlow_Events> events;
};

}  // namespace flevtest
