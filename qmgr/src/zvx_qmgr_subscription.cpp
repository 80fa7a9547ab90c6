/*
 * Passes a registration or deregistration on to its dispatcher and returns the dispatcher's
 * answer.
 */
#include "zvx_qmgr_subscription.h"

#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_support.h"

using zvx_qmgr::Scope;

namespace {
ZVX_TRACE_UNIT(tuIssue, "ZVX_Qmgr_Subscription::issueRequest");
}  // namespace

ZVX_Qmgr_Subscription::ZVX_Qmgr_Subscription(ZVX_JX_Message* message, ZVX_Qmgr_Dispatcher* dispatcher,
                                             ZVX_Qmgr_ReplyHandler* handler, ZVX_Qmgr_Subscription* original)
    : ZVX_Qmgr_Request(message, dispatcher, handler), originalSubscription(original) {}

ZVX_Qmgr_Subscription::~ZVX_Qmgr_Subscription() = default;

int ZVX_Qmgr_Subscription::issueRequest() {
  Scope t(&tuIssue);
  // A request without a dispatcher, or with a status already set, is not issued; the 0 returned
  // then looks the same to the caller as a 0 from addSubscription.
  if (!getDispatcher() || getStatus() != 0) return 0;
  int accepted = getDispatcher()->addSubscription(this);
  if (t.detail())
    DUV1_Printf(t.get(), "%s %p issued, accepted %d", isDeregister() ? "deregistration" : "registration",
                static_cast<void*>(this), accepted);
  return accepted;
}
