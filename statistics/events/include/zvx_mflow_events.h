// The message-flow events sub-collector (slot MFlowEvents of a broker
// collector). Unlike the other sub-collectors it works on a thread of its
// own: every flow-event interval it attaches to the broker's shared-memory
// segment (a ZVX_Broker), takes the events written since its last read and
// turns each into a ZVXTFLEV row, pushed to the table (ZVX_PushFlowEvent) and
// kept in the collector's flow-event ring (addFlowEvent).
//
// Empty segments: right after each attach, a segment whose statistics area
// and event template area are both empty is detached again. During the grace
// period (from initialize, from the last configuration or broker status
// event, or from the broker being seen becoming active) that is silent; the
// first such detach after the grace period (kFlowEventEmptyGrace) ends it,
// the next one logs ZVXA123W once and suspends attaching until processEvent
// lifts the suspension and starts a new grace period. A segment that is not
// empty stays attached until it is removed or replaced (each pass looks):
// then ZVXA164W is logged once, and the thread lets go of it and attaches
// the current one.
//
// Threads: initialize, processCycle, cleanup and processEvent run on the
// collector thread; run, processEventSample and signalEvent on the
// flow-events thread (docs/threads.md). The flags they share are atomic; the
// grace period and the suspension change together under graceLock (a leaf).
// isAttached is 1 once a segment is kept (not while one is looked at).
// cleanup wakes the thread, which ends at once; the destructor ends it too
// (or takes it out of the thread manager's queue) before anything it uses
// goes. The thread runs in the places of its collector's thread set; outside
// an admitted set it counts against the thread manager's limit on its own (a
// start beyond it is queued and logged as such by the thread base).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "zvx_broker_events_listener.h"
#include "zvx_broker_extensions.h"
#include "zvx_broker_sub_collector.h"
#include "zvx_event_rows.h"
#include "zvx_mutex.h"
#include "zvx_record.h"
#include "zvx_thread.h"

class ZVX_Broker;
class ZVX_EVIR;

class ZVX_MFlow_Events final : public ZVX_Broker_Sub_Collector, public ZVX_Broker_EventsListener {
 public:
  static constexpr int kStatusUnusable = 301;

  explicit ZVX_MFlow_Events(ZVX_Broker_Collector* owner);
  ~ZVX_MFlow_Events() override;
  ZVX_MFlow_Events(const ZVX_MFlow_Events&) = delete;
  ZVX_MFlow_Events& operator=(const ZVX_MFlow_Events&) = delete;

  // Registers as a listener of the broker events (whatever the status),
  // starts a new grace period and, when usable, the thread; returns status.
  int initialize() override;
  // Nothing: all work is done on the thread.
  int processCycle() override { return 0; }
  // Asks the thread to end, wakes it, removes the listener; 0.
  int cleanup() override;
  // A configuration event, or a broker status event that is not retained,
  // lifts a suspension and starts a new grace period.
  int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                   int isRetained) override;

  // The thread body.
  void run();
  // The events of one read, signalled in stamp order (oldest first, equal
  // stamps in the order read), whatever the number of places where the
  // writer wrapped round its area. The columns fixed for the thread are set
  // in row first; the others are written per event.
  void processEventSample(const ZVX_Ordered_Record_Set& events, zvx_zvxtflev_data_t* row);
  // One event: every per-event column written afresh (the fixed ones are
  // left as they are), pushed, kept in the ring.
  void signalEvent(const ZVX_EVIR& event, zvx_zvxtflev_data_t* row);

  int getStatus() const { return status; }
  int isAttached() const { return attached.load(); }
  int isAttachSuspended() const { return attachSuspended.load(); }
  int isInEmptyGrace() const { return emptyGrace.load(); }
  const ZVX_Thread& getThread() const { return worker; }

 private:
  class Worker final : public ZVX_Thread {
   public:
    explicit Worker(ZVX_MFlow_Events& events) : events(events) {}
    // The body ends before the object goes (the base's destructor joins).
    ~Worker() override { waitForThreadToFinish(); }
    void run() override { events.run(); }

   private:
    ZVX_MFlow_Events& events;
  };

  // One working pass that began at start (monotonic milliseconds).
  void workPass(int64_t start, zvx_zvxtflev_data_t* row);
  // Attaches when free to; applies the empty-segment rule.
  void attach(int64_t start);
  // A new grace period, and any suspension lifted.
  void startGrace();
  // The columns fixed for the life of the thread: origin node and broker.
  void prepareRow(zvx_zvxtflev_data_t* row) const;

  int status = 0;
  ZVX_Mutex graceLock;  // emptyGrace, emptyGraceStart and attachSuspended change under it
  std::atomic<int> stopRequested{0};
  std::atomic<int> attached{0};
  std::atomic<int> attachSuspended{0};
  std::atomic<int> emptyGrace{1};
  std::atomic<int64_t> emptyGraceStart{0};  // monotonic milliseconds
  char originnode[128];                     // copied on the collector thread at initialize
  ZVX_Resource_ID brokerId;
  std::unique_ptr<ZVX_Broker> brokerResource;  // the flow-events thread's
  // Last: destroyed first, so the thread has ended before the members above go.
  Worker worker;
};

// The slot's factory, set by the agent (ZVX_SetSubCollectorFactory).
ZVX_Sub_Collector_Factory ZVX_MFlowEventsFactory();
