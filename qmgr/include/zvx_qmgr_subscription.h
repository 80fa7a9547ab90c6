// A publish/subscribe registration with the broker, or (with an original)
// the deregistration of that registration. Put on the broker's control queue.
#pragma once
#include "zvx_qmgr_request.h"

class ZVX_Qmgr_Subscription : public ZVX_Qmgr_Request {
 public:
  // original NULL: a registration; otherwise the deregistration of original
  // (not owned).
  ZVX_Qmgr_Subscription(ZVX_JX_Message* message, ZVX_Qmgr_Dispatcher* dispatcher, ZVX_Qmgr_ReplyHandler* handler,
                        ZVX_Qmgr_Subscription* original);
  ~ZVX_Qmgr_Subscription() override;

  int getRequestType() override { return SUBSCRIPTION; }
  int isDeregister() const { return originalSubscription != nullptr; }
  ZVX_Qmgr_Subscription* getOriginalSubscription() const { return originalSubscription; }

  // Accepted also before the dispatcher has connected (it goes out after the
  // connect); does not set the issued flag.
  int issueRequest() override;

 private:
  // Observed: the requester owns both and keeps the original while this
  // deregistration is active.
  ZVX_Qmgr_Subscription* originalSubscription;
};
