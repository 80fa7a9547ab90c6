// The broker-events sub-collector: the registration, its answers, the
// publications and the deregistration (the row builder is in
// zvx_broker_event_row.cpp).
#include "zvx_broker_events.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <zvxfw/duv1.h>

#include "jx/jxc.h"
#include "zvx_broker_collector.h"
#include "zvx_broker_events_listener.h"
#include "zvx_constants.h"
#include "zvx_definitions_support.h"
#include "zvx_exception.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_parms.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_qmgr_subscription.h"
#include "zvx_rfh2.h"
#include "zvx_subnode.h"
#include "zvx_topology_link.h"
#include "zvx_trace.h"
#include "zvx_xml_reply.h"

namespace {

ZVX_TRACE_UNIT(tuEvents, "ZVX_Broker_Events");

// Passed to the log calls and to requestRefused as the name of the reporting class.
constexpr char kClass[] = "ZVX_Broker_Events";
constexpr char kCorrelText[] = "::ZVXAgent Events";
constexpr int kComponent = 9503;
constexpr int kAllocFailure = 11;
// 10,485,760 bytes, used when there are no parameters or the configured maximum is not positive.
constexpr int kDefaultMaxMessageLength = 10240 * 1024;

ZVX_Parms* parms() { return pZVXTopologyLink ? pZVXTopologyLink->getParms() : nullptr; }

// Appends blanks until the length is a multiple of four, as RFH2 folders require: 10 bytes become
// 12, while 8 stay 8.
std::string padded(std::string text) {
  while (text.size() % 4) text += ' ';
  return text;
}

}  // namespace

ZVX_Broker_Events::ZVX_Broker_Events(ZVX_Broker_Collector* o) : ZVX_Broker_Sub_Collector(o) {
  // The identifier is a fixed-width, blank-filled field with no terminator. The agent ID comes
  // first and the 17-character suffix after it; whatever exceeds the field is cut from the end, so
  // a long ID costs part of the suffix.
  std::memset(correlationId, ' ', sizeof correlationId);
  std::string id = parms() ? parms()->getAgentID() : "";
  id += kCorrelText;
  std::memcpy(correlationId, id.data(), std::min(id.size(), sizeof correlationId));
  if (eventsLock.getStatus() != 0) {
    // A nonzero status keeps initialize from preparing a registration and makes processCycle
    // return at once, so neither goes on without a working lock.
    status = kStatusMutex;
    ZVX_Log("zvxabrev.001", 0, 0, ZVXA015E, "ssis", "eventsLock", "ZVX_Mutex", eventsLock.getStatus(), kClass);
  }
}

ZVX_Broker_Events::~ZVX_Broker_Events() {
  ZVX_MutexHold hold(eventsLock);
  // The queue holds plain pointers, so clearing it frees no request.
  arrivedRequests.clear();
}

const char* ZVX_Broker_Events::nativeName() const { return owner->getBrokerNameNative(); }

// Looked up afresh on each call, and 0 when there are no parameters or none for this broker. The
// answer selects Pers or NonPers at registration and decides whether cleanup deregisters.
int ZVX_Broker_Events::persistentBrokerData() const {
  ZVX_Parms* p = parms();
  if (!p) return 0;
  std::unique_ptr<BrokerParmData> bp(p->determineBrokerParms(owner->getBrokerName()));
  return bp && bp->persistentBrokerData ? 1 : 0;
}

// For a broker BRK1 the topic is $SYS/Broker/BRK1/#, which covers everything below that level.
// InformIfRet asks for the IsRetainedPub option that handlePublication looks for; CorrelAsId makes
// the correlation identifier part of the subscriber's identity.
std::string ZVX_Broker_Events::registrationFolder(const char* broker, int persistent) {
  return padded(std::string("<psc><Command>RegSub</Command><RegOpt>Local</RegOpt><RegOpt>") +
                (persistent ? "Pers" : "NonPers") +
                "</RegOpt><RegOpt>InformIfRet</RegOpt><RegOpt>CorrelAsId</RegOpt><Topic>$SYS/Broker/" +
                (broker ? broker : "") + "/#</Topic></psc>");
}

// Topic and CorrelAsId must stay the same as in registrationFolder, or the broker would not match
// this command to the registration.
std::string ZVX_Broker_Events::deregistrationFolder(const char* broker) {
  return padded(std::string("<psc><Command>DeregSub</Command><RegOpt>CorrelAsId</RegOpt><Topic>$SYS/Broker/") +
                (broker ? broker : "") + "/#</Topic></psc>");
}

// Returns null after reporting the failure; a message that could not be filled is freed on the way
// out. The status is not set here, so a later full cycle can try again.
std::unique_ptr<ZVX_JX_Message> ZVX_Broker_Events::buildCmdMessage(const std::string& folder) {
  std::unique_ptr<ZVX_JX_Message> message = ZVX_NewOwned<ZVX_JX_Message>();
  if (!message) {
    if (pExcHndlr) pExcHndlr->terminateOnNew("ZVX_Broker_Events__ZVX_JX_Message");
    return nullptr;
  }
  std::string data;
  if (!ZVX_RFH2Command(folder.data(), folder.size(), &data) || !message->write(data.size(), data.data())) {
    ZVX_Log("zvxabrev.010", 0, 0, ZVXA097E, "");
    return nullptr;
  }
  return message;
}

std::unique_ptr<ZVX_Qmgr_Subscription> ZVX_Broker_Events::newSubscription(const std::string& folder,
                                                                          ZVX_Qmgr_Dispatcher* dispatcher,
                                                                          ZVX_Qmgr_Subscription* original,
                                                                          const char* where) {
  std::unique_ptr<ZVX_JX_Message> message = buildCmdMessage(folder);
  if (!message) return nullptr;
  auto request = ZVX_NewOwned<ZVX_Qmgr_Subscription>(message.get(), dispatcher, this, original);
  if (!request) {
    // Unlike a message that could not be built, this failure sets the status and thereby stops
    // later cycles.
    status = kStatusAlloc;
    if (pExcHndlr) pExcHndlr->terminateOnNew(where);
    return nullptr;
  }
  message.release();  // the request's now
  return request;
}

// Persistence here concerns the command message alone; that of the registration is the Pers or
// NonPers option in the folder. A request without a message is left as it is.
void ZVX_Broker_Events::prepareRequest(ZVX_Qmgr_Subscription* request) {
  ZVX_JX_Message* m = request->getRequest();
  if (!m) return;
  m->setCorrelationId(correlationId);
  m->setPersistence(JXPER_NOT_PERSISTENT);
}

// Builds and prepares the request but does not send it; processCycle does. The object is kept and
// reused for retries, so its folder, including the persistence option, is fixed when it is first
// built.
void ZVX_Broker_Events::issueSubscription() {
  if (!subscription)
    subscription = newSubscription(registrationFolder(owner->getBrokerName(), persistentBrokerData()),
                                   owner->getQmgrDispatcher(), nullptr, "ZVX_Broker_Events__ZVX_Qmgr_Subscription__1");
  if (subscription) prepareRequest(subscription.get());
}

int ZVX_Broker_Events::initialize() {
  ZVX_TraceScope t(&tuEvents);
  definedBroker = owner->getDefinedBroker();
  // Without parameters the retry limit keeps its earlier value.
  if (ZVX_Parms* p = parms()) maxRetryCount = p->getMaxCommandRetryCount();
  if (status == 0 && !subscriptionIssued && owner->isFullCycle() && owner->isBrokerActive()) issueSubscription();
  return status;
}

int ZVX_Broker_Events::processCycle() {
  ZVX_TraceScope t(&tuEvents);
  if (status != 0) return status;
  ZVX_Qmgr_Dispatcher* dispatcher = owner->getQmgrDispatcher();
  // The flag is set only once the request has been issued, and handleAnswer clears it on a
  // refusal. Either failure is therefore tried again at a later full cycle, once the broker is
  // active and the dispatcher connected.
  if (!subscriptionIssued && owner->isFullCycle() && owner->isBrokerActive() && dispatcher &&
      dispatcher->isConnected()) {
    issueSubscription();
    if (subscription) {
      if (subscription->issueRequest())
        subscriptionIssued = 1;
      else
        zvx_definitions::requestRefused("zvxabrev.008", nativeName(), kClass);
    }
  }
  int dropped = 0;
  {
    ZVX_MutexHold hold(eventsLock);
    // Read and reset under one hold, so that drops counted by processReply in between are not
    // lost; the logging waits until the lock is released.
    dropped = droppedPublications;
    droppedPublications = 0;
  }
  if (dropped > 0) ZVX_Log("zvxabrev.016", 0, 0, ZVXA173W, "isi", dropped, nativeName(), kMaxQueuedPublications);
  while (status == 0) {
    ZVX_Qmgr_Request* request = nullptr;
    {
      ZVX_MutexHold hold(eventsLock);
      if (arrivedRequests.empty()) break;
      request = arrivedRequests.front();
      // The request leaves the queue before its replies are read, and the lock is not held while
      // they are handled. A reply arriving meanwhile puts the request back, so it is picked up by
      // a later pass even if this one has just found no more.
      arrivedRequests.pop_front();
    }
    // Each message is this sub-collector's once taken out.
    while (std::unique_ptr<ZVX_JX_Message> message{request->getNextReply()}) handleMessage(message.get());
  }
  return status;
}

void ZVX_Broker_Events::handleMessage(ZVX_JX_Message* message) {
  ZVX_TraceScope t(&tuEvents);
  // A message that filled the get's buffer arrived cut short: never parsed.
  ZVX_Parms* p = parms();
  int maxLength = p ? p->getMaximumMessageLength() : kDefaultMaxMessageLength;
  if (maxLength <= 0) maxLength = kDefaultMaxMessageLength;
  // With the default limit a message of 10,485,760 bytes is still parsed and one of 10,485,761 is
  // rejected.
  if (message->dataLength() >= static_cast<uint32_t>(maxLength) + 1u) {
    ZVX_Log("zvxabrev.015", 0, 0, ZVXA103E, "ss", nativeName(), kClass);
    return;
  }
  // The body's tree is built only for a listener or row rule that asks for it.
  std::unique_ptr<ZVX_XML_ReplyMessage> parsed(ZVX_New<ZVX_XML_ReplyMessage>(message, XML_PUBSUB_MESSAGE, true));
  if (!parsed) {
    // Only an allocation failure is taken off the exception handler here; the message is logged
    // and skipped, and the cycle goes on with the next one.
    if (pExcHndlr && pExcHndlr->getExcType() == kAllocFailure)
      pExcHndlr->handleAndRemove("ZVX_Broker_Events__ZVX_XML_ReplyMessage");
    ZVX_Log("zvxabrev.007", 1, 1, ZVXA104E, "si", nativeName(), kComponent);
    return;
  }
  if (parsed->getStatus() != 0) {
    ZVX_Log("zvxabrev.006", 0, 0, ZVXA103E, "ss", nativeName(), kClass);
    return;
  }
  // A completion result marks the answer to a command; a message without one is taken as a
  // publication.
  if (const char* result = parsed->getOverallCompletionResult())
    handleAnswer(*parsed, result);
  else
    handlePublication(*parsed, message);
}

void ZVX_Broker_Events::handleAnswer(ZVX_XML_ReplyMessage& parsed, const char* result) {
  if (std::strcmp(result, ZVX_CONSTR_PS_OK) == 0) {
    // An accepted command ends the run of refusals, so the limit can be reported again in a later
    // run.
    failureCount = 0;
    retryLimitLogged = 0;
    return;
  }
  ZVX_Log("zvxabrev.002", 1, 1, ZVXA113E, "ssi", nativeName(), result,
          static_cast<int>(parsed.getOverallCompletionReason()));
  // With a limit of 3, the first two refusals log only the refusal, the third also logs the limit,
  // and the fourth again only the refusal.
  ++failureCount;
  // At the limit the registration is still tried again at each later full
  // cycle; the limit is reported once per run of refusals.
  if (failureCount >= maxRetryCount && !retryLimitLogged) {
    ZVX_Log("zvxabrev.003", 1, 1, ZVXA105E, "si", nativeName(), kComponent);
    retryLimitLogged = 1;
  }
  subscriptionIssued = 0;
}

void ZVX_Broker_Events::handlePublication(ZVX_XML_ReplyMessage& parsed, ZVX_JX_Message* message) {
  ZVX_TraceScope t(&tuEvents);
  const char* command = parsed.getPublishCommand();
  if (!command || std::strcmp(command, "Publish") != 0) {
    ZVX_Log("zvxabrev.005", 0, 0, ZVXA115W, "s", nativeName());
    return;
  }
  // The options are read before the topics because the retained flag goes with each event made
  // below.
  int isRetained = 0;
  unsigned long options = parsed.getPublishListLength(ZVX_PublishFolder::kPubOpt);
  for (unsigned long i = 0; i < options; ++i) {
    const char* option = parsed.getPublishListText(ZVX_PublishFolder::kPubOpt, i);
    if (!option) {
      parsed.logError("PubOpt", 0);
      // An entry without text is logged and passed over; the remaining ones still count.
      continue;
    }
    if (std::strcmp(option, "IsRetainedPub") == 0) isRetained = 1;
  }
  unsigned long topics = parsed.getPublishListLength(ZVX_PublishFolder::kTopic);
  if (topics == 0) {
    ZVX_Log("zvxabrev.004", 0, 0, ZVXA114W, "s", nativeName());
    return;
  }
  // One event per topic: a publication naming two topics yields two calls with the same message
  // and retained flag.
  for (unsigned long i = 0; i < topics; ++i) {
    const char* topic = parsed.getPublishListText(ZVX_PublishFolder::kTopic, i);
    if (!topic) {
      parsed.logError("Topic", 0);
      continue;
    }
    createBrokerEvent(topic, &parsed, message, isRetained);
  }
}

int ZVX_Broker_Events::cleanup() {
  ZVX_TraceScope t(&tuEvents);
  ZVX_Qmgr_Dispatcher* dispatcher = owner->getQmgrDispatcher();
  // A persistent registration is deliberately left with the broker; otherwise the command is sent
  // only while it can be delivered.
  if (!persistentBrokerData() && owner->isBrokerActive() && dispatcher && dispatcher->isConnected()) {
    if (!deregistration)
      deregistration = newSubscription(deregistrationFolder(owner->getBrokerName()), dispatcher, subscription.get(),
                                       "ZVX_Broker_Events__ZVX_Qmgr_Subscription__2");
    if (deregistration) {
      prepareRequest(deregistration.get());
      // Cleared before the send, so the next full cycle registers anew even when the
      // deregistration could not be issued.
      subscriptionIssued = 0;
      if (deregistration->issueRequest())
        deregistrationIssued = 1;
      else
        zvx_definitions::requestRefused("zvxabrev.009", nativeName(), kClass);
    }
  }
  failureCount = 0;
  retryLimitLogged = 0;
  return 0;
}

int ZVX_Broker_Events::processReply(ZVX_Qmgr_Request* request) {
  // The request's lock is taken and given back before eventsLock.
  const int dropped = request->dropOldestReplies(kMaxQueuedPublications);
  ZVX_MutexHold hold(eventsLock);
  droppedPublications += dropped;
  // A request is queued once however many replies wait, since processCycle reads all of them per
  // entry: three replies before a cycle make one entry.
  if (std::find(arrivedRequests.begin(), arrivedRequests.end(), request) == arrivedRequests.end())
    arrivedRequests.push_back(request);
  owner->notify();
  return 0;
}

// Handled like a reply, so that anything already waiting on the request is still read, but returns
// 1 instead of 0.
int ZVX_Broker_Events::processTimeout(ZVX_Qmgr_Request* request) {
  ZVX_TraceScope t(&tuEvents);
  t.error("a time-out reached the events registration, which has none");
  processReply(request);
  return 1;
}

// Null is ignored but duplicates are not: a listener added twice needs two removals.
void ZVX_Broker_Events::addEventsListener(ZVX_Broker_EventsListener* listener) {
  if (listener) listeners.push_back(listener);
}

void ZVX_Broker_Events::removeEventsListener(ZVX_Broker_EventsListener* listener) {
  // The head is at the back.
  auto it = std::find(listeners.rbegin(), listeners.rend(), listener);
  // A reverse iterator's base lies one past its element, hence the step. Removing A from A, B, A
  // erases the last A, the one added most recently.
  if (it != listeners.rend()) listeners.erase(std::next(it).base());
}
