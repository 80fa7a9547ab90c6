/*
 * Carries out take-action commands and reports each result to its capsule. processCommand parses
 * the text, then either calls a statistics or refresh function of the collector or builds an XML
 * request that sendCommand gives to the dispatcher. Replies and time-outs are only queued in
 * arrived; processCycle later matches them to a waiting caller through pending, reports the result
 * and wakes that caller. The sent map owns each command until the receiver has let go of it, while
 * the other lists merely point at it. All of these lists are shared between threads and are
 * touched under actLock.
 */
#include "zvx_broker_actions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zvxfw/duv1.h>
#include <zvxfw/wal2.h>
#include <zvxfw/ylorv.h>

#include "zvx_agent_link.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_exception.h"
#include "zvx_logger.h"
#include "zvx_mflow_definitions.h"
#include "zvx_new.h"
#include "zvx_qmgr_command.h"
#include "zvx_time.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

namespace {

ZVX_TRACE_UNIT(gActUnit, "zvxabact");

// The codes 9078 to 9090 end in the number of the message logged with them, for example 9080 with
// ZVXA080E. Keep the two in step when adding one.
constexpr int kNoMemory = 9011;
constexpr int kMissingParm = 9078;
constexpr int kUnexpectedText = 9080;
constexpr int kNoBrokerElement = 9081;
constexpr int kTooManyParms = 9082;
constexpr int kParseFailed = 9086;
constexpr int kNoFlow = 9087;
constexpr int kNoGroup = 9088;
constexpr int kNoDefinitions = 9089;
constexpr int kNotDispatched = 9090;
// Used both when a waiting caller runs out of time and when a request whose put succeeded is given
// up without a reply; a failed put gives kPutFailed instead.
constexpr int kNoAnswer = 9600;
constexpr int kPutFailed = 9601;
constexpr int kNoReplyMemory = 9603;
constexpr int kLockFailed = 9000 + ZVXA061E;
constexpr int kStillWaiting = 9518;  // insert of ZVXA107W
// Includes the terminator, so the longest parameter is 1023 bytes. The parm1 and parm2 buffers
// passed to parseCommand must have this size.
constexpr size_t kParmBuffer = 1024;

void report(YlorvAutomationCapsule* capsule, const char* text, int code, const std::string& command = "") {
  if (pLogger) pLogger->logTakeActionMessage(capsule, text, code, command.c_str());
}

void detail(const char* fmt, const char* a, int b) {
  if (DUV1_Sync(&gActUnit) & DUV1_DETAIL) DUV1_Printf(&gActUnit, fmt, a, b);
}

// An allocation failure this code answers with a result code is not fatal.
void allocationHandled(const char* where) {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimRight(std::string s) {
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  return s;
}

// True for an empty string too, so blanks around the parameters are optional: mflowstart'A''B'
// reads as the word and the two parameters A and B.
bool allBlank(const std::string& s) {
  for (char c : s)
    if (!isBlank(c)) return false;
  return true;
}


struct ActionWord {
  const char* word;
  int verb;
  int maxParms;
};
// The order of the verb values matters: those below CREATE_USER_STATISTICS need a first parameter
// and are sent to the broker as XML, the others are handled through the collector. The words are
// compared without regard to case.
const ActionWord kWords[] = {
    {"mflowstart", ZVX_Broker_Actions::MFLOW_START, 2},
    {"mflowstop", ZVX_Broker_Actions::MFLOW_STOP, 2},
    {"retainedpubdelete", ZVX_Broker_Actions::RETAINED_PUB_DELETE, 2},
    {"allretainedpubdelete", ZVX_Broker_Actions::ALL_RETAINED_PUB_DELETE, 1},
    {"createUserStatistics", ZVX_Broker_Actions::CREATE_USER_STATISTICS, 1},
    {"sampleUserStatistics", ZVX_Broker_Actions::SAMPLE_USER_STATISTICS, 0},
    {"destroyUserStatistics", ZVX_Broker_Actions::DESTROY_USER_STATISTICS, 0},
    {"resetStatistics", ZVX_Broker_Actions::RESET_STATISTICS, 0},
    {"refreshBrokerData", ZVX_Broker_Actions::REFRESH_BROKER_DATA, 0},
};

// Minutes of "createUserStatistics": one plain decimal integer of at least 1.
bool plainPositive(const char* text, int* out) {
  // strtol sets errno on overflow but does not clear it on success, so an old value would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || !end || *end || v < 1 || v > 0x7FFFFFFF) return false;
  // Printing the number back and comparing refuses forms that strtol accepts: "05" gives 5, which
  // prints as "5" and differs, and "+5" or a leading blank fail in the same way.
  char back[32];
  std::snprintf(back, sizeof back, "%ld", v);
  if (std::strcmp(back, text) != 0) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// A lock that could not be created does not stop construction; it shows only in status.
ZVX_Broker_Actions::ZVX_Broker_Actions(ZVX_Broker_Collector* owner) : ZVX_Broker_Sub_Collector(owner) {
  if (actLock.getStatus() != 0) {
    status = 301;
    ZVX_Log("zvxabact.001", 0, 0, ZVXA015E, "ssis", "actLock", "ZVX_Mutex", actLock.getStatus(), "ZVX_Broker_Actions");
  }
}

// The commands go with sent, after the lists that observe them.
ZVX_Broker_Actions::~ZVX_Broker_Actions() = default;

// Splits the UTF-8 command into a word and up to two parameters in apostrophes, and returns 0 or
// the 90xx code to report. An apostrophe cannot be part of a parameter. After a failure verb and
// the parameters may already be filled, but parmCount is still 0, so callers must test the result
// first.
int ZVX_Broker_Actions::parseCommand(char* command, int* verb, char* parm1, char* parm2, int* parmCount) {
  *verb = 0;
  parm1[0] = parm2[0] = '\0';
  if (parmCount) *parmCount = 0;
  const std::string text = command ? command : "";
  const std::string local = ZVX_ToLocal(text);
  // The first three bytes are skipped unchecked; a text of three bytes or fewer leaves nothing to
  // parse.
  const std::string work = text.size() > 3 ? text.substr(3) : std::string();

  const size_t q1 = work.find('\'');
  const std::string head = work.substr(0, q1);
  size_t w = 0;
  while (w < head.size() && isBlank(head[w])) ++w;
  size_t wEnd = w;
  while (wEnd < head.size() && !isBlank(head[wEnd])) ++wEnd;
  const std::string word = head.substr(w, wEnd - w);
  const ActionWord* found = nullptr;
  for (const ActionWord& a : kWords)
    if (ZVXUTF8stricmp(word.c_str(), a.word) == 0) found = &a;
  const bool noWord = word.empty();
  // A command with neither word nor apostrophe is let through here, so that it is answered as a
  // missing parameter further down and not as unexpected text.
  if (!found && !(noWord && q1 == std::string::npos)) {
    ZVX_Log("zvxabact.008", 0, 0, ZVXA080E, "s", local.c_str());
    return kUnexpectedText;
  }
  if (found) *verb = found->verb;
  // Only blanks may stand between the word and the first apostrophe: mflowstart now 'A' is
  // refused.
  if (!allBlank(head.substr(wEnd))) {
    ZVX_Log("zvxabact.009", 0, 0, ZVXA080E, "s", local.c_str());
    return kUnexpectedText;
  }

  int parms = 0;
  if (q1 != std::string::npos) {
    const size_t q2 = work.find('\'', q1 + 1);
    if (q2 == std::string::npos) {
      // A parameter without its closing apostrophe.
      ZVX_Log("zvxabact.010", 0, 0, ZVXA080E, "s", local.c_str());
      return kUnexpectedText;
    }
    const std::string p1 = work.substr(q1 + 1, q2 - q1 - 1);
    const size_t q3 = work.find('\'', q2 + 1);
    // Without a third apostrophe this is the whole remainder, so the blank test below also refuses
    // text that follows a single parameter, as in 'A' x.
    const std::string separator = work.substr(q2 + 1, q3 == std::string::npos ? std::string::npos : q3 - q2 - 1);
    if (!allBlank(separator) || p1.size() >= kParmBuffer) {
      ZVX_Log("zvxabact.010", 0, 0, ZVXA080E, "s", local.c_str());
      return kUnexpectedText;
    }
    std::memcpy(parm1, p1.c_str(), p1.size() + 1);
    // An empty first parameter is not counted, so resetStatistics '' passes with 0 parameters. A
    // second pair of apostrophes always makes the count 2, even when it is empty.
    if (!p1.empty()) parms = 1;
    if (q3 != std::string::npos) {
      const size_t q4 = work.find('\'', q3 + 1);
      if (q4 == std::string::npos) {
        ZVX_Log("zvxabact.010", 0, 0, ZVXA080E, "s", local.c_str());
        return kUnexpectedText;
      }
      const std::string p2 = work.substr(q3 + 1, q4 - q3 - 1);
      if (p2.size() >= kParmBuffer) {
        ZVX_Log("zvxabact.010", 0, 0, ZVXA080E, "s", local.c_str());
        return kUnexpectedText;
      }
      // After the closing apostrophe at most one blank (trailing blanks are gone).
      const std::string rest = work.substr(q4 + 1);
      if (!(rest.empty() || rest == " ")) {
        ZVX_Log("zvxabact.011", 0, 0, ZVXA082E, "si", local.c_str(), 1);
        return kTooManyParms;
      }
      std::memcpy(parm2, p2.c_str(), p2.size() + 1);
      parms = 2;
    }
  }
  // For example, allretainedpubdelete 'T' 'S' has 2 parameters where the word takes 1, and ends
  // with 9082.
  if (found && parms > found->maxParms) {
    // Never drop a parameter the command word does not take.
    ZVX_Log("zvxabact.011", 0, 0, ZVXA082E, "si", local.c_str(), 1);
    return kTooManyParms;
  }
  if (!parm1[0] && *verb < CREATE_USER_STATISTICS) {
    ZVX_Log("zvxabact.012", 0, 0, ZVXA078E, "s", "");
    return kMissingParm;
  }
  if (!found) {
    ZVX_Log("zvxabact.008", 0, 0, ZVXA080E, "s", local.c_str());
    return kUnexpectedText;
  }
  if (parmCount) *parmCount = parms;
  return 0;
}

// Reports failures itself, except that sendCommand's result is reported in the last line. With
// wait set, the calling thread blocks in sendCommand until the answer or the time limit.
void ZVX_Broker_Actions::processCommand(YlorvAutomationCapsule* capsule, int wait, char* userId) {
  if (!capsule) return;
  const std::string raw = capsule->Command() ? capsule->Command() : "";
  const std::string utf8 = trimRight(capsule->IsUTF8command() ? raw : ZVX_ToUTF8(raw));
  std::vector<char> command(utf8.begin(), utf8.end());
  command.push_back('\0');

  int verb = 0;
  int parms = 0;
  char parm1[kParmBuffer];
  char parm2[kParmBuffer];
  int rc = parseCommand(command.data(), &verb, parm1, parm2, &parms);
  if (rc != 0) {
    report(capsule, "Failure", rc);
    return;
  }

  if (verb >= CREATE_USER_STATISTICS) {
    int r = 0;
    switch (verb) {
      case CREATE_USER_STATISTICS: {
        int minutes = 0;
        // Without a parameter the minutes stay 0 and are passed on as 0; a parameter that is given
        // must be at least 1.
        if (parm1[0] && !plainPositive(parm1, &minutes)) {
          ZVX_Log("zvxabact.014", 0, 0, ZVXA080E, "s", ZVX_ToLocal(utf8).c_str());
          report(capsule, "Failure", kUnexpectedText);
          return;
        }
        r = owner->createUserStatistics(userId, minutes);
        break;
      }
      case SAMPLE_USER_STATISTICS:
        r = owner->sampleUserStatistics(userId);
        break;
      case DESTROY_USER_STATISTICS:
        r = owner->destroyUserStatistics(userId);
        break;
      case RESET_STATISTICS:
        r = owner->resetStatistics();
        break;
      // REFRESH_BROKER_DATA is the one verb of the table left for this case.
      default:
        r = owner->setCollectDataStatus(1);
        break;
    }
    if (r == 0)
      report(capsule, "Success", 0);
    else
      report(capsule, "Failure", 9000 + r);
    return;
  }

  // This text has to open the Broker element, because each body built below ends with its closing
  // tag.
  const char* element = owner->getBrokerXMLElement();
  if (!element) {
    ZVX_Log("zvxabact.002", 0, 0, ZVXA081E, "");
    report(capsule, "Failure", kNoBrokerElement);
    return;
  }

  std::string body;
  if (verb == MFLOW_START || verb == MFLOW_STOP) {
    // Copies of the identifiers, because the tree may be read only while the data lock is held and
    // the XML is built after its release.
    std::string groupUuid, flowUuid;
    {
      // The definitions are read under the data lock, the answer given after it.
      ZVX_DataHold data = owner->accessData();
      if (!data.held()) {
        ZVX_Log("zvxabact.015", 0, 0, ZVXA061E, "si", "DataAccess", data.result());
        report(capsule, "Failure", kLockFailed);
        return;
      }
      ZVX_Defined_Broker* broker = owner->getDefinedBroker();
      if (!broker || !broker->children) {
        rc = kNoDefinitions;
        ZVX_Log("zvxabact.006", 0, 0, ZVXA089E, "s", parm1);
      } else {
        ZVX_Defined_Object* group = broker->findChildLabel(parm1);
        // Labels are looked up among children of any kind, so the kind is tested too; another
        // object with the same label is refused.
        if (!group || group->kind() != ZVX_Defined_Object::EGROUP) {
          rc = kNoGroup;
          ZVX_Log("zvxabact.005", 0, 0, ZVXA088E, "s", parm1);
        } else {
          ZVX_Defined_Object* flow = nullptr;
          // A second parameter names one flow, even when it is empty: '' names
          // none and is refused, never taken for the whole group (docs/decisions.md).
          if (parms == 2) {
            flow = parm2[0] ? group->findChildLabel(parm2) : nullptr;
            if (!flow || flow->kind() != ZVX_Defined_Object::MFLOW) {
              rc = kNoFlow;
              ZVX_Log("zvxabact.004", 0, 0, ZVXA087E, "s", parm2);
            }
          }
          // An identifier that is not one is never sent.
          if (rc == 0 && !ZVX_IsUUIDText(group->uuid)) {
            rc = kNoDefinitions;
            ZVX_Log("zvxabact.006", 0, 0, ZVXA089E, "s", parm1);
          } else if (rc == 0 && flow && !ZVX_IsUUIDText(flow->uuid)) {
            rc = kNoDefinitions;
            ZVX_Log("zvxabact.006", 0, 0, ZVXA089E, "s", parm2);
          }
          if (rc == 0) {
            groupUuid = ZVX_XMLEscape(group->uuid);
            if (flow) flowUuid = ZVX_XMLEscape(flow->uuid);
          }
        }
      }
    }
    if (rc != 0) {
      report(capsule, "Failure", rc);
      return;
    }
    // Empty means the whole group. A flow that was named cannot end up here by mistake: it has
    // either filled flowUuid or set rc, which has already returned.
    if (flowUuid.empty()) {
      body = "<ExecutionGroup uuid=\"" + groupUuid + "\"><" + (verb == MFLOW_START ? "Start" : "Stop") +
             "><AllMessageFlows/></" + (verb == MFLOW_START ? "Start" : "Stop") + "></ExecutionGroup></Broker>";
    } else if (verb == MFLOW_START) {
      body = "<ExecutionGroup uuid=\"" + groupUuid + "\"><Start><MessageFlow uuid=\"" + flowUuid +
             "\"/></Start></ExecutionGroup></Broker>   ";
    } else {
      body = "<ExecutionGroup uuid=\"" + groupUuid + "\">   <Stop><MessageFlow uuid=\"" + flowUuid +
             "\"/></Stop></ExecutionGroup></Broker>";
    }
  } else {
    // parm1 is the topic and parm2 an optional subscription point, which is left out of the XML
    // when empty. Both are escaped, since they are free text placed inside attributes.
    const std::string topic = ZVX_XMLEscape(parm1);
    std::string what;
    if (verb == ALL_RETAINED_PUB_DELETE)
      what = "<AllRetainedPublications/>";
    else if (parm2[0])
      what = "<RetainedPublication subscriptionPoint=\"" + ZVX_XMLEscape(parm2) + "\"/>";
    else
      what = "<RetainedPublication/>";
    body = "<ControlGroup><DynamicSubscriptionEngine><Topic name=\"" + topic + "\"><Delete>" + what +
           "</Delete></Topic></DynamicSubscriptionEngine></ControlGroup></Broker>";
  }

  rc = sendCommand((std::string(element) + body).c_str(), capsule, wait);
  if (rc != 0) report(capsule, "Failure", rc);
}

// Returns 0 when the capsule has had its report, "Sent" or the broker's answer, and otherwise a
// code that the caller must report. The command outlives this call: sent keeps it until
// processCycle or deleteKept removes it.
int ZVX_Broker_Actions::sendCommand(const char* text, YlorvAutomationCapsule* capsule, int wait) {
  std::unique_ptr<ZVX_Qmgr_TRBXCommand> built(ZVX_Qmgr_TRBXCommand::buildCommand(
      text, owner->getQmgrDispatcher(), this, kCommandTimeout, 0, 0, nullptr, nullptr));
  ZVX_Qmgr_TRBXCommand* cmd = built.get();  // owned by sent from here on
  int rc = 0;
  // Owned by this call, while pending holds a bare pointer to it. It must therefore be out of
  // pending before any return, which both the failure path and the end of the wait see to.
  std::unique_ptr<TakeActionObj> record;
  if (!cmd) {
    rc = kNoMemory;
    allocationHandled("ZVX_Broker_Actions__ZVX_Qmgr_TRBXCommand");
  } else if (wait) {
    record = ZVX_NewOwned<TakeActionObj>(cmd, capsule);
    if (!record) {
      rc = kNoMemory;
      allocationHandled("ZVX_Broker_Actions__TakeActionObj");
    } else {
      // In the list before the command goes out, so that a fast reply finds it.
      ZVX_MutexHold hold(actLock);
      pending.push_back(record.get());
    }
  }
  // Entered before issueRequest, because the reply may be processed before that call returns and
  // processCycle needs the entry for its log text and for the release.
  if (cmd) {
    const char* command = capsule ? capsule->Command() : nullptr;
    ZVX_MutexHold hold(actLock);
    sent[cmd] = {std::move(built), trimRight(command ? command : "")};
  }
  // A failure above leaves rc nonzero, so a null cmd is never used here.
  const bool accepted = rc == 0 && cmd->issueRequest() == 1;
  if (!accepted) {
    ZVX_Log("zvxabact.007", 0, 0, ZVXA090E, "");
    if (rc == 0) rc = kNotDispatched;
    // Declared outside the locked block, so that the command is destroyed after actLock has been
    // released.
    std::unique_ptr<ZVX_Qmgr_TRBXCommand> unsent;  // never reached the dispatcher
    {
      ZVX_MutexHold hold(actLock);
      if (record) pending.remove(record.get());
      if (auto it = sent.find(cmd); it != sent.end()) {
        unsent = std::move(it->second.command);
        sent.erase(it);
      }
    }
    return rc;
  }
  if (!record) {
    // Nobody waits: the capsule hears that the command went out; the broker's
    // answer is logged when it comes.
    report(capsule, "Sent", 9000);
    return 0;
  }
  // In the pending list already: endWaits either finds the record or ran
  // before this test.
  const int signalled =
      ZVX_AgentShuttingDown() ? 0 : record->done.waitMillis(ZVX_Time::scaledMillis(ZVX_Timing::kTakeActionWait));
  int answered;
  {
    // Removal and the read of answered share one hold: either processCycle has already reported to
    // the capsule, or it can no longer find the record and sends a later answer to the log only.
    // The wake-up alone proves nothing, since endWaits posts as well.
    ZVX_MutexHold hold(actLock);
    pending.remove(record.get());
    answered = record->answered;
  }
  if (answered) return 0;  // processCycle reported it
  detail("Take action %s: no answer in time (%d)", owner->getBrokerNameNative(), signalled);
  return kNoAnswer;
}

// Wakes the waiting callers without setting answered, so a caller that has no answer yet returns
// kNoAnswer.
void ZVX_Broker_Actions::endWaits() {
  ZVX_MutexHold hold(actLock);
  for (TakeActionObj* record : pending) record->done.post();
}

// Only queues the request and wakes the collector; the reply is parsed in processCycle.
int ZVX_Broker_Actions::processReply(ZVX_Qmgr_Request* request) {
  {
    ZVX_MutexHold hold(actLock);
    arrived.push_back(request);
  }
  owner->notify();
  return 0;
}

// Returns 1 to go on waiting and 0 when the request has been handed over. After a successful put
// the first time-out gives 1 and the second 0; after a failed put the first already gives 0.
int ZVX_Broker_Actions::processTimeout(ZVX_Qmgr_Request* request) {
  if (request->getLastPutRC() == 0) {
    bool first;
    {
      ZVX_MutexHold hold(actLock);
      first = timedOutOnce.insert(request).second;
    }
    if (first) {
      ZVX_Log("zvxabact.013", 1, 1, ZVXA107W, "si", owner->getBrokerNameNative(), kStillWaiting);
      return 1;
    }
    // Its time-out has passed a second time: given up.
  }
  processReply(request);
  return 0;
}

int64_t ZVX_Broker_Actions::lateReplyKeep() const { return ZVX_Timing::kLateReplyKeep; }

void ZVX_Broker_Actions::processLateReply(ZVX_Qmgr_Request* request) {
  {
    ZVX_MutexHold hold(actLock);
    // Reported as given up and kept; processed once more, now with its reply.
    kept.remove(request);
    // The request may still be queued from its time-out. A second entry would be processed after
    // the first had possibly destroyed the command.
    if (std::find(arrived.begin(), arrived.end(), request) == arrived.end()) arrived.push_back(request);
  }
  owner->notify();
}

// Called with actLock held. Erasing from sent is what destroys the command, so it comes before the
// list entry that names it is dropped.
void ZVX_Broker_Actions::deleteKept() {
  // A command handed over by processTimeout is released by the receiver only
  // after the call returns; it is destroyed once it is no longer active.
  for (auto it = kept.begin(); it != kept.end();) {
    if ((*it)->isActive()) {
      ++it;
      continue;
    }
    sent.erase(*it);
    it = kept.erase(it);
  }
}

// Holds actLock for the whole cycle. A waiting caller needs that lock to leave sendCommand, so its
// record cannot disappear while it is used here.
int ZVX_Broker_Actions::processCycle() {
  ZVX_MutexHold hold(actLock);
  deleteKept();
  while (!arrived.empty()) {
    ZVX_Qmgr_Request* request = arrived.front();
    arrived.pop_front();
    // Forgotten now, because a later command allocated at the same address would otherwise lose
    // its first, tolerated time-out.
    timedOutOnce.erase(request);
    TakeActionObj* record = nullptr;
    // No match means that nobody waits or that the caller has given up; record and capsule then
    // stay null.
    for (auto it = pending.begin(); it != pending.end(); ++it)
      if ((*it)->request == request) {
        record = *it;
        pending.erase(it);
        break;
      }
    YlorvAutomationCapsule* capsule = record ? record->capsule : nullptr;
    auto text = sent.find(request);
    const std::string command = text == sent.end() ? std::string() : text->second.text;
    auto answer = [&](const char* text, int code) {
      // The capsule gets one result; any further one goes to the log only,
      // with the take action's text.
      report(record && !record->answered ? capsule : nullptr, text, code, command);
      if (record && !record->answered) {
        record->answered = 1;
        record->done.post();
      }
    };

    int result = 0;
    int replies = 0;
    int parsed = 0;
    while (std::unique_ptr<ZVX_JX_Message> message{request->getNextReply()}) {
      ++replies;
      std::unique_ptr<ZVX_XML_ReplyMessage> reply = ZVX_NewOwned<ZVX_XML_ReplyMessage>(message.get(), XML_BROKER_REPLY);
      if (!reply) {
        allocationHandled("ZVX_Broker_Actions__ZVX_XML_ReplyMessage");
        result = kNoReplyMemory;
      } else if (reply->getStatus() != 0) {
        ZVX_Log("zvxabact.003", 0, 0, ZVXA086E, "i", reply->getStatus());
        result = kParseFailed;
      } else {
        const char* text = reply->getOverallCompletionResult();
        answer(text ? text : "", static_cast<int>(reply->getOverallCompletionReason()));
        ++parsed;
      }
    }
    // A reply that could not be read is reported only when no other one was: with one bad and one
    // good reply, the good one alone is answered.
    if (replies > 0 && parsed == 0 && result != 0)
      answer("Failure", result);
    else if (replies == 0)
      answer("Failure", request->getLastPutRC() != 0 ? kPutFailed : kNoAnswer);
    // While the receiver still holds the request it may not be destroyed; it stays in kept until
    // deleteKept finds it inactive or a late reply brings it back.
    if (request->isActive())
      kept.push_back(request);
    else
      sent.erase(request);
  }
  return 0;
}

// ---- forwarders of the collector for the take actions

// 611: the collector has no such sub-collector.
constexpr int kNoSubCollector = 611;

// The pointer is loaded once, so the test and the call use the same value. Without the
// sub-collector, 611 reaches the capsule as 9611.
int ZVX_Broker_Collector::resetStatistics() {
  ZVX_Broker_Statistics_Actions* s = statistics.load();
  return s ? s->resetStatistics() : kNoSubCollector;
}
int ZVX_Broker_Collector::createUserStatistics(char* user, int minutes) {
  ZVX_Broker_Statistics_Actions* s = statistics.load();
  return s ? s->createUserStatistics(user, minutes) : kNoSubCollector;
}
int ZVX_Broker_Collector::sampleUserStatistics(char* user) {
  ZVX_Broker_Statistics_Actions* s = statistics.load();
  return s ? s->sampleUserStatistics(user) : kNoSubCollector;
}
int ZVX_Broker_Collector::destroyUserStatistics(char* user) {
  ZVX_Broker_Statistics_Actions* s = statistics.load();
  return s ? s->destroyUserStatistics(user) : kNoSubCollector;
}

// The result for the flow definitions is dropped, so 611 can come back although their status was
// set.
int ZVX_Broker_Collector::setCollectDataStatus(int collectStatus) {
  // Both definitions sub-collectors; the result is the publish/subscribe one's.
  if (ZVX_MFlow_Definitions* flows = getMFlowDefinitions()) flows->setCollectDataStatus(collectStatus);
  ZVX_Broker_PubSub_Definitions* pubsub = pubsubDefinitions.load();
  return pubsub ? pubsub->setCollectDataStatus(collectStatus) : kNoSubCollector;
}
