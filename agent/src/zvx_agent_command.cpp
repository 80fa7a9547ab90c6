// Take-action callback registered with the framework: who asks, for which
// node; component commands run here, everything else goes to the collector of
// the broker subnode that the command targets. Every command gets one result.
#include <cstring>
#include <string>
#include <vector>

#include <zvxfw/duv1.h>
#include <zvxfw/runtime.h>
#include <zvxfw/wal2.h>
#include <zvxfw/ylorv.h>

#include "zvx_agent.h"
#include "zvx_collector.h"
#include "zvx_component_rows.h"
#include "zvx_logger.h"
#include "zvx_selfdiscovery.h"
#include "zvx_subnode.h"
#include "zvx_trace.h"
#include "zvx_util.h"

namespace {

ZVX_TRACE_UNIT(gCallbackUnit, "ZVXAgent::ZVX_CommandCallback");
ZVX_TRACE_UNIT(gNodeUnit, "ZVXAgent::GetNodeSubNode");
ZVX_TRACE_UNIT(gParseUnit, "ZVXAgent::ParseCommand");

// The refusal codes that go with a logged message are 9000 plus the number in that message's name:
// 9077 goes with ZVXA077E, 9148 with ZVXA148W. A new refusal should keep that pairing.
constexpr int kSuccess = 9000;
// Not a failure: ParseCommand returns it when the first word is not in kCommandWords, and the
// callback then routes the command to a collector.
constexpr int kNotComponentCommand = 5;
constexpr int kNoOriginNode = 9075;
constexpr int kNoCommandWord = 9077;
constexpr int kNoComponent = 9078;
constexpr int kNoSubnode = 9079;
constexpr int kUnexpectedText = 9080;
constexpr int kTooManyParms = 9082;
constexpr int kNoDiscovery = 9083;
constexpr int kNotAuthorized = 9148;
constexpr int kLockFailed = 9000 + ZVXA061E;
constexpr int kNotHandled = 9611;  // the collector has no take-action sub-collector

constexpr size_t kParmBuffer = 1024;  // component and option buffers
constexpr size_t kMaxUserId = 10;
constexpr size_t kMaxNodeName = 32;

// Only kSuccess is worded "Success". Each path of the callback that settles a command itself calls
// this once; a collector that leaves results in the capsule has already answered.
void report(YlorvAutomationCapsule* capsule, int code) {
  if (pLogger) pLogger->logTakeActionMessage(capsule, code == kSuccess ? "Success" : "Failure", code);
}

// Only space and tab count as blank, so a line break inside a command is text and makes allBlank
// fail.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimRight(std::string s) {
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  return s;
}

std::string strip(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits at runs of blanks and never yields an empty word: "a  b" gives two words, a blank string
// none.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool allBlank(const std::string& s) {
  for (char c : s)
    if (!isBlank(c)) return false;
  return true;
}


// verb is the number ParseCommand hands out; kind and immediate are what TRBXCommand gets for it.
// Verbs 2 and 3 are both STOP and differ only in immediate.
struct CommandWord {
  const char* word;
  int verb;
  ZVX_SelfDiscovery::_RequestType kind;
  int immediate;
};
// The numbering matters: ParseCommand accepts an option for verbs from 4 up and refuses one below.
// A new command must be numbered on the right side of that line.
const CommandWord kCommandWords[] = {
    {"trbxstart", 1, ZVX_SelfDiscovery::START, 0},
    {"trbxstop", 2, ZVX_SelfDiscovery::STOP, 0},
    {"trbxstop-q", 3, ZVX_SelfDiscovery::STOP, 1},
    {"trbxchangetrace", 4, ZVX_SelfDiscovery::CHANGE_TRACE, 0},
    {"trbxchangeflowstats", 5, ZVX_SelfDiscovery::CHANGE_FLOWSTATS, 0},
    {"trbxchangebroker", 6, ZVX_SelfDiscovery::CHANGE_BROKER, 0},
    {"trbxchangeproperties", 7, ZVX_SelfDiscovery::CHANGE_PROPERTIES, 0},
};

const CommandWord* commandWord(int verb) {
  for (const CommandWord& w : kCommandWords)
    if (w.verb == verb) return &w;
  return nullptr;
}

// Compares the text as it stands apart from letter case; blanks around it are the caller's matter,
// which is why ParseCommand tries the written and then the stripped form.
bool isOtherComponent(const std::string& name) {
  return ZVXUTF8stricmp(name.c_str(), ZVX_TOLVANCE) == 0 || ZVXUTF8stricmp(name.c_str(), ZVX_PERSIMMER) == 0;
}

// The discovered broker a component parameter names: the first with exactly
// this name, else the last with it in another letter case, else as written.
std::string brokerComponent(const std::string& written) {
  const std::string wanted = strip(written);
  ZVX_SelfDiscovery* sd = pZVXAgent ? pZVXAgent->getSelfDiscovery() : nullptr;
  if (!sd) return written;
  std::vector<BrokerDiscoveredData> brokers = sd->getDiscoveredBrokers();
  // Points into the local copy of the broker list, so the name is copied out on return. The loop
  // goes on after a caseless match because an exact one may still follow.
  const std::string* caseless = nullptr;
  for (const BrokerDiscoveredData& b : brokers) {
    if (strip(b.brokerName) == wanted) return strip(b.brokerName);
    if (ZVXUTF8stricmp(strip(b.brokerName).c_str(), wanted.c_str()) == 0) caseless = &b.brokerName;
  }
  return caseless ? strip(*caseless) : written;
}

// A component a command may run for: a row of the component table (letter
// case ignored, as the commands' own lookups do), never a name that the
// program could read as an option (docs/decisions.md). Without discovery
// nothing is run anyway.
bool runnableComponent(const std::string& name) {
  if (name.empty() || name[0] == '-') return false;
  ZVX_SelfDiscovery* sd = pZVXAgent ? pZVXAgent->getSelfDiscovery() : nullptr;
  if (!sd) return true;
  // The rows are built from the current discovery records on each call, so a broker found by a
  // later discovery pass is accepted without a restart.
  for (const std::string& listed : ZVX_ComponentNames(ZVX_GetComponentRows(ZVX_CopyComponentRecords(*sd))))
    if (ZVXUTF8stricmp(listed.c_str(), name.c_str()) == 0) return true;
  return false;
}

// The user authorised for a target: the whole user id; one too long for the
// parameters' user ids is never authorised (docs/decisions.md).
bool authorized(ZVXAgent* agent, const std::string& userId, const char* brokerName) {
  if (!agent || userId.empty() || userId.size() > kMaxUserId) return false;
  return agent->getParms()->isAuthorized(userId.c_str(), brokerName) == 1;
}

}  // namespace

// Finds the node a command is meant for. nodeName must hold 33 bytes; it is left untouched when
// kNoOriginNode is returned, so the caller clears it beforehand.
int ZVXAgent::GetNodeSubNode(ylorv* request, int row, char* nodeName) {
  ZVX_TraceScope t(&gNodeUnit);
  // Requests on this table name their target in the destination, or failing that in the first
  // subnode of the request; no data row is read. Other tables carry it in the ORIGINNODE column of
  // the selected row.
  if (request && std::strcmp(request->TableName(), "CLACTRMT") == 0) {
    const char* node = request->DestinationNode();
    if (!node || !*node) {
      request->ResetGetSubnode();
      node = request->GetSubnode();
    }
    ZVX_CopyField(nodeName, node ? node : "", static_cast<int>(kMaxNodeName + 1));
    if (t.detail()) DUV1_Printf(t.get(), "Target node <%s> from the destination", nodeName);
    return 0;
  }
  ColumnInfo* column = request ? request->GetColumnInfoByName("ORIGINNODE") : nullptr;
  char* data = request ? request->Data(row) : nullptr;
  // The signs are checked before the casts, as a negative offset would turn into a huge unsigned
  // number. The sum then keeps the whole column inside the row.
  if (!column || !data || column->offset < 0 || column->size <= 0 ||
      static_cast<unsigned long>(column->offset) + static_cast<unsigned long>(column->size) > request->RowSize()) {
    ZVX_Log("zvxagent.042", 0, 0, ZVXA075E, "");
    return kNoOriginNode;
  }
  // At most 32 bytes are taken, so a 128-byte column is cut to 32. The field need not be
  // terminated: it ends at a NUL if there is one, and the first word of the rest is the node.
  size_t width = static_cast<size_t>(column->size) < kMaxNodeName ? static_cast<size_t>(column->size) : kMaxNodeName;
  std::string field(data + column->offset, width);
  field = field.substr(0, field.find('\0'));
  std::vector<std::string> w = words(field);
  ZVX_CopyField(nodeName, w.empty() ? "" : w[0].c_str(), static_cast<int>(kMaxNodeName + 1));
  if (t.detail()) DUV1_Printf(t.get(), "Target node <%s> from row %d", nodeName, row);
  return 0;
}

// Splits a command into verb, component and option, which are cleared first. Both buffers must
// hold kParmBuffer bytes. 0 means parsed; after an error verb or component may already be set, so
// callers use them only on 0.
int ZVXAgent::ParseCommand(char* command, int& verb, char* component, char* option) {
  ZVX_TraceScope t(&gParseUnit);
  verb = 0;
  component[0] = '\0';
  option[0] = '\0';
  const std::string text = command ? command : "";
  const std::string local = ZVX_ToLocal(text);
  // The first three characters are skipped unread; a text of three or fewer leaves nothing and
  // ends as kNoCommandWord. For "trbxstart 'BRK1'" after them, q1 is 10, q2 is 15 and the
  // component is the 4 characters from 11.
  const std::string work = text.size() > 3 ? text.substr(3) : std::string();

  // Command word: before the first apostrophe.
  const size_t q1 = work.find('\'');
  const std::string head = work.substr(0, q1);
  if (head.empty()) {
    ZVX_Log("zvxagent.043", 0, 0, ZVXA077E, "");
    return kNoCommandWord;
  }
  // The first word must match a whole entry, so trbxstop-q is never taken for trbxstop. A head of
  // blanks only has no words and counts as no component command.
  std::vector<std::string> headWords = words(head);
  const CommandWord* found = nullptr;
  if (!headWords.empty())
    for (const CommandWord& w : kCommandWords)
      if (ZVXUTF8stricmp(headWords[0].c_str(), w.word) == 0) found = &w;
  if (!found) return kNotComponentCommand;
  verb = found->verb;
  if (headWords.size() > 1) {
    ZVX_Log("zvxagent.050", 0, 0, ZVXA080E, "s", local.c_str());
    return kUnexpectedText;
  }

  // Component: between the first and the second apostrophe.
  const size_t q2 = q1 == std::string::npos ? std::string::npos : work.find('\'', q1 + 1);
  // A missing apostrophe and an empty pair both mean that no component was given.
  if (q2 == std::string::npos || q2 == q1 + 1) {
    ZVX_Log("zvxagent.048", 0, 0, ZVXA078E, "s", "");
    return kNoComponent;
  }
  const std::string written = work.substr(q1 + 1, q2 - q1 - 1);
  std::string bare;
  std::string name;
  // The two fixed components are passed on bare, while a broker name is put in double quotes. bare
  // keeps the unquoted name, as the component table is searched with it.
  if (isOtherComponent(written)) {
    name = bare = written;
  } else if (isOtherComponent(strip(written))) {
    name = bare = strip(written);
  } else {
    bare = brokerComponent(written);
    name = "\"" + bare + "\"";
  }
  // The quotes count, so a broker name may have at most 1021 characters: with them it is 1023, and
  // the terminator fills the buffer.
  if (name.size() >= kParmBuffer) {
    // Never cut: a shorter name could be another component (docs/decisions.md).
    ZVX_Log("zvxagent.050", 0, 0, ZVXA080E, "s", local.c_str());
    return kUnexpectedText;
  }
  if (!runnableComponent(bare)) {
    // Nothing is run for a name that is no component of this host.
    ZVX_Log("zvxagent.061", 0, 0, ZVXA078E, "s", ZVX_ToLocal(written).c_str());
    return kNoComponent;
  }
  std::memcpy(component, name.c_str(), name.size() + 1);

  // Separator and option.
  const size_t q3 = work.find('\'', q2 + 1);
  // Without a third apostrophe this is all the text after the component, so stray words there are
  // refused below.
  const std::string separator = work.substr(q2 + 1, q3 == std::string::npos ? std::string::npos : q3 - q2 - 1);
  if (verb >= 4) {
    if (!allBlank(separator)) {
      ZVX_Log("zvxagent.046", 0, 0, ZVXA080E, "s", local.c_str());
      return kUnexpectedText;
    }
    // In "trbxchangetrace 'B1' 'x'" q2 is 19, q3 is 21 and q4 is 23: the separator is one blank
    // and the option is x. Only blanks may follow q4. Without q3 the option stays empty, which is
    // accepted.
    if (q3 != std::string::npos) {
      const size_t q4 = work.find('\'', q3 + 1);
      if (q4 == std::string::npos) {
        // An option without its closing apostrophe.
        ZVX_Log("zvxagent.046", 0, 0, ZVXA080E, "s", local.c_str());
        return kUnexpectedText;
      }
      const std::string opt = work.substr(q3 + 1, q4 - q3 - 1);
      if (opt.size() >= kParmBuffer) {
        ZVX_Log("zvxagent.046", 0, 0, ZVXA080E, "s", local.c_str());
        return kUnexpectedText;
      }
      if (!allBlank(work.substr(q4 + 1))) {
        ZVX_Log("zvxagent.047", 0, 0, ZVXA082E, "si", local.c_str(), 1);
        return kTooManyParms;
      }
      std::memcpy(option, opt.c_str(), opt.size() + 1);
    }
  } else {
    if (!allBlank(separator)) {
      ZVX_Log("zvxagent.044", 0, 0, ZVXA082E, "si", local.c_str(), 1);
      return kTooManyParms;
    }
    if (q3 != std::string::npos) {
      ZVX_Log("zvxagent.045", 0, 0, ZVXA082E, "si", local.c_str(), 1);
      return kTooManyParms;
    }
  }
  if (t.detail()) DUV1_Printf(t.get(), "Verb %d component <%s> option <%s>", verb, component, option);
  return 0;
}

// Runs on the framework's call for one take action: finds user and node, parses the command, then
// runs a component command itself or hands the rest to the broker's collector. Authorisation is
// checked on both routes before anything is run.
int ZVXAgent::ZVX_CommandCallback(YlorvAutomationCapsule* capsule) {
  ZVX_TraceScope t(&gCallbackUnit);
  if (!capsule) return kNoOriginNode;
  ylorv* request = capsule->Request();
  ZVXAgent* agent = pZVXAgent;

  // The user: the whole id up to its first blank.
  std::string userId = capsule->User() ? capsule->User() : "";
  userId = userId.substr(0, userId.find_first_of(" \t"));
  std::vector<char> userBuf(userId.begin(), userId.end());
  userBuf.push_back('\0');

  // Passed to takeAction, and 1 only for requests on this table.
  const int wait = request && std::strcmp(request->TableName(), "CLACTRMT") == 0 ? 1 : 0;
  char nodeName[kMaxNodeName + 1] = {};
  const int nodeRc = GetNodeSubNode(request, capsule->DataRowNum(), nodeName);
  const bool nodeFound = nodeRc == 0;

  const std::string raw = capsule->Command() ? capsule->Command() : "";
  // Two forms are kept: the UTF-8 one is parsed and compared, the local one goes to the log.
  const std::string utf8 = trimRight(capsule->IsUTF8command() ? raw : ZVX_ToUTF8(raw));
  const std::string local = trimRight(capsule->IsUTF8command() ? ZVX_ToLocal(raw) : raw);
  ZVX_Log("zvxagent.039", 0, 1, ZVXA084I, "ss", userId.c_str(), local.c_str());

  std::vector<char> commandBuf(utf8.begin(), utf8.end());
  commandBuf.push_back('\0');
  int verb = 0;
  char component[kParmBuffer];
  char option[kParmBuffer];
  int result = 0;
  // component and option hold nothing yet on this path; they are read only when result is 0, which
  // needs a successful ParseCommand.
  if (!zvxfw::validUtf8(utf8.data(), utf8.size())) {
    // Nothing is run or routed for text that is not UTF-8; the log shows its
    // bytes escaped (docs/decisions.md).
    result = kUnexpectedText;
    ZVX_Log("zvxagent.059", 0, 0, ZVXA080E, "s", local.c_str());
  } else {
    result = ParseCommand(commandBuf.data(), verb, component, option);
  }

  if (result == 0) {
    const CommandWord* word = commandWord(verb);
    const std::string localComponent = ZVX_ToLocal(component);
    const std::string localOption = ZVX_ToLocal(option);
    // The permission is looked up under the bare name, so the quotes ParseCommand added come off:
    // the 6 characters "BRK1" in quotes become BRK1 again.
    std::string brokerName = component;
    if (!brokerName.empty() && brokerName[0] == '"')
      brokerName = brokerName.size() >= 2 ? brokerName.substr(1, brokerName.size() - 2) : std::string();
    if (!authorized(agent, userId, brokerName.c_str())) {
      result = kNotAuthorized;
      ZVX_Log("zvxagent.054", 1, 1, ZVXA148W, "sis", userId.c_str(), kNotAuthorized, local.c_str());
      report(capsule, result);
    } else {
      // Stays 0 when the node, its collector or the lock cannot be had; the command still runs
      // then, with that type.
      int componentType = 0;
      if (nodeFound && agent) {
        // The hold ends with this block, before TRBXCommand, so the subnode lock is not kept while
        // the command runs. Only the plain number leaves it, no pointer to the collector.
        ZVX_SubnodeHold hold(*agent);
        if (hold.result() != 0) {
          ZVX_Log("zvxagent.058", 0, 0, ZVXA061E, "si", "Subnode", hold.result());
        } else {
          ZVX_Subnode* s = agent->findSubnode(nodeName);
          if (s && s->getCollector()) componentType = s->getCollector()->getComponentType();
        }
      }
      ZVX_SelfDiscovery* sd = agent ? agent->getSelfDiscovery() : nullptr;
      if (!sd || !word) {
        result = kNoDiscovery;
        ZVX_Log("zvxagent.049", 0, 0, ZVXA083E, "s", local.c_str());
        report(capsule, result);
      } else {
        int rc = sd->TRBXCommand(word->kind, componentType, localComponent.c_str(), word->immediate,
                                 localOption.empty() ? nullptr : localOption.c_str());
        result = rc == 0 ? kSuccess : rc;
        report(capsule, result);
      }
    }
  } else if (result == kNotComponentCommand) {
    if (!nodeFound) {
      // GetNodeSubNode has logged why.
      result = nodeRc;
      report(capsule, result);
    } else if (!agent) {
      result = kNoSubnode;
      report(capsule, result);
    } else {
      // Kept until takeAction has returned: the subnode and its collector are valid only under
      // this lock, since the re-discovery thread may remove them.
      ZVX_SubnodeHold hold(*agent);
      if (hold.result() != 0) {
        ZVX_Log("zvxagent.041", 0, 0, ZVXA061E, "si", "Subnode", hold.result());
        result = kLockFailed;
        report(capsule, result);
      } else {
        ZVX_Subnode* s = agent->findSubnode(nodeName);
        ZVX_Collector* c = s ? s->getCollector() : nullptr;
        if (!s) {
          result = kNoSubnode;
          ZVX_Log("zvxagent.040", 0, 0, ZVXA079E, "ss", local.c_str(), nodeName);
          report(capsule, result);
        } else if (!c || std::strcmp(c->getNodeType(), "ZVXB") != 0) {
          // Not a broker subnode: nothing can carry the command out.
          result = kNoSubnode;
          if (t.detail()) DUV1_Printf(t.get(), "Subnode %s has no broker collector", nodeName);
          report(capsule, result);
        } else if (!authorized(agent, userId, c->getCollectorName())) {
          // The permission asked for was that of the collector's own broker name, not the node
          // name of the request.
          result = kNotAuthorized;
          ZVX_Log("zvxagent.053", 1, 1, ZVXA148W, "sis", userId.c_str(), kNotAuthorized, local.c_str());
          report(capsule, result);
        } else {
          c->takeAction(capsule, wait, userBuf.data());
          if (!capsule->HasResults()) {
            // The collector could not take the command.
            report(capsule, kNotHandled);
            result = kNotHandled;
          }
        }
      }
    }
  } else {
    // Parse errors and text that is not UTF-8 arrive here already logged, and only the result is
    // still owed.
    report(capsule, result);
  }

  // Reached on every path but that of a null capsule, after refusals too, so the framework is told
  // that the command is finished.
  if (request) request->FinishedAutomationCommand(capsule);
  return result;
}
