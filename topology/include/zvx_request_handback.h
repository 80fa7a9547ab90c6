// The requests a definitions sub-collector handed to the dispatcher and what
// the receiver holds of them, shared by both definitions sub-collectors.
#pragma once
#include <deque>
#include <memory>
#include <unordered_map>

#include "zvx_logger.h"
#include "zvx_mutex.h"
#include "zvx_qmgr_command.h"
#include "zvx_qmgr_request.h"
#include "zvx_thread.h"

// The requests a sub-collector handed to the dispatcher and what the
// receiver holds of them: the arrived list (handed back, not yet processed)
// and per request whether it is in flight, how often it waits in the arrived
// list and how many time-outs passed after a successful put. Place is the
// sub-collector's own record of where it keeps the request. Every call is
// made under the sub-collector's mutex (the lock passed where one is taken).
template <class Place>
class ZVX_Request_Handback {
 public:
  struct Entry : Place {
    bool inFlight = false;  // accepted by the dispatcher, not yet handed back
    int arrived = 0;        // entries in the arrived list
    int expiries = 0;       // time-outs after a successful put
  };

  // The receiver thread's hand-back (a reply, or the request given up): into
  // the arrived list, then the collector thread is woken.
  void handBack(ZVX_Mutex& lock, ZVX_Qmgr_Request* request, ZVX_Thread* owner) {
    ZVX_MutexHold h(lock);
    arrivedList.push_back(request);
    auto it = tracked.find(request);
    if (it != tracked.end()) {
      it->second.inFlight = false;
      ++it->second.arrived;
    }
    owner->notify();
  }
  // The time-out rule: a request whose put went out waits once more (key
  // logs ZVXA107W with the component); the second time, and for a failed put
  // the first, it is given up: handed back without a reply (0).
  int timeout(ZVX_Mutex& lock, ZVX_Qmgr_Request* request, ZVX_Thread* owner, const char* key,
              const char* brokerName, int component) {
    if (request->getLastPutRC() == 0) {
      bool waitAgain = false;
      {
        ZVX_MutexHold h(lock);
        auto it = tracked.find(request);
        if (it != tracked.end()) waitAgain = it->second.expiries++ == 0;
      }
      if (waitAgain) {
        ZVX_Log(key, 1, 1, ZVXA107W, "si", brokerName, component);
        return 1;
      }
    }
    handBack(lock, request, owner);
    return 0;
  }
  // The oldest handed-back request, or null.
  ZVX_Qmgr_Request* takeArrived(ZVX_Mutex& lock) {
    ZVX_MutexHold h(lock);
    if (arrivedList.empty()) return nullptr;
    ZVX_Qmgr_Request* r = arrivedList.front();
    arrivedList.pop_front();
    auto it = tracked.find(r);
    if (it != tracked.end() && it->second.arrived > 0) --it->second.arrived;
    return r;
  }
  // The dispatcher accepted request (lock held).
  void accepted(const ZVX_Qmgr_Request* request) {
    Entry& e = tracked[request];
    if (!e.inFlight) e.expiries = 0;
    e.inFlight = true;
  }
  // Still with the receiver or waiting in the arrived list (lock held).
  bool withReceiver(const Entry& e) const { return e.inFlight || e.arrived > 0; }
  // A request no list holds any more: forgotten unless the receiver still
  // holds it; true when it may be deleted now, false when it is deleted once
  // its hand-back has been processed (lock held).
  bool release(const ZVX_Qmgr_Request* request) {
    auto it = tracked.find(request);
    if (it == tracked.end()) return true;
    if (withReceiver(it->second)) return false;
    tracked.erase(it);
    return true;
  }
  bool arrivedEmpty() const { return arrivedList.empty(); }
  void clear() {
    arrivedList.clear();
    tracked.clear();
  }

  std::unordered_map<const ZVX_Qmgr_Request*, Entry> tracked;

 private:
  std::deque<ZVX_Qmgr_Request*> arrivedList;  // not owning
};


// The requests a sub-collector made and has not destroyed yet: their one
// owner. The lists, the hand-back record and the receiver only point at
// them. Every call is made under the sub-collector's mutex.
class ZVX_Request_Store {
 public:
  // Takes request (a builder's result) unless it is held already.
  void adopt(ZVX_Qmgr_TRBXCommand* request) {
    if (request) owned.try_emplace(request, request);
  }
  // Hands request over (null when it is not held), to be destroyed once the
  // mutex is released.
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> give(const ZVX_Qmgr_Request* request) {
    auto it = owned.find(request);
    if (it == owned.end()) return nullptr;
    std::unique_ptr<ZVX_Qmgr_TRBXCommand> r = std::move(it->second);
    owned.erase(it);
    return r;
  }

 private:
  std::unordered_map<const ZVX_Qmgr_Request*, std::unique_ptr<ZVX_Qmgr_TRBXCommand>> owned;
};
