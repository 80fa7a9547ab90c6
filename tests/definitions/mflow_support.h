// The message-flow definitions over a broker collector whose dispatcher is
// not connected: the agent object with its parameters, the collector with a
// known broker UUID, and views of the pending list.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "def_test_support.h"
#include "zvx_agent.h"
#include "zvx_broker_collector.h"
#include "zvx_exception.h"
#include "zvx_mflow_definitions.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_test_support.h"

namespace deftest {

// Gives tests of the message-flow definitions an agent configured from a parameter file, fixed
// identifiers, and plain values to compare with the queue of pending requests. A test drives the
// definitions object, then compares pendingOf or kindsOf with what it expects. request builds the
// expected text for a kind, and the text read back from the queue must match it byte for byte. The
// queue readers copy strings out, so their results outlive the queued commands. AgentWithParms
// sets global pointers, so two of them must not be alive at once.
inline const char kBrokerUuid[] = "b0000000-0000-4000-8000-000000000001";
inline const char kG1[] = "e0000000-0000-4000-8000-000000000001";
inline const char kG2[] = "e0000000-0000-4000-8000-000000000002";
inline const char kF1[] = "f0000000-0000-4000-8000-000000000001";
inline const char kF2[] = "f0000000-0000-4000-8000-000000000002";
inline const char kF3[] = "f0000000-0000-4000-8000-000000000003";
// The element is left open because every body for a known kind ends with the closing tag. The uuid
// repeats kBrokerUuid as a literal, so change both together.
inline const char kBrokerElement[] = R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1">)";

// The agent object with a parameter file; pZVXAgent points at it.
class AgentWithParms {
 public:
  // Imitates a command line of program name and file path. The global pointers are set before
  // parse runs, and its result is stored in parsed rather than checked, so the test has to look at
  // it.
  explicit AgentWithParms(const std::string& parmsXml) {
    pExcHndlr = ZVX_Exception_Handler::getHandler();
    agent = std::make_unique<ZVXAgent>();
    pZVXAgent = agent.get();
    pZVXAgentLink = agent.get();
    std::string file = dir.file("zvx.xml");
    zvxtest::writeFile(file, parmsXml);
    char arg0[] = "zvxagent";
    // argv needs writable, terminated characters, so the path is copied into a vector that gets
    // its own null byte.
    std::vector<char> arg1(file.begin(), file.end());
    arg1.push_back('\0');
    char* argv[] = {arg0, arg1.data(), nullptr};
    parsed = agent->getParms()->parse(2, argv);
  }
  // This body runs before the members are destroyed, so the globals are already null when the
  // agent goes away. pExcHndlr stays set.
  ~AgentWithParms() {
    pZVXAgentLink = nullptr;
    pZVXAgent = nullptr;
  }
  // Declared before agent and so destroyed after it: the parameter file exists for the agent's
  // whole life.
  zvxtest::TempDir dir;
  std::unique_ptr<ZVXAgent> agent;
  int parsed = 0;
};

// A pending request as the tests see it.
struct Queued {
  int kind;
  std::string id1, id2, text;
  bool operator==(const Queued&) const = default;
};

inline std::string requestText(ZVX_Qmgr_Request* r) {
  // The length comes from the message, not from a terminator, so a null byte inside the text would
  // show up in a comparison. A missing message or buffer reads as empty text.
  ZVX_JX_Message* m = r->getRequest();
  return m && m->bufferPointer() ? std::string(m->bufferPointer(), m->messageLength()) : "";
}

inline std::vector<Queued> pendingOf(const ZVX_MFlow_Definitions& d) {
  std::vector<Queued> out;
  for (size_t i = 0; i < d.pendingCount(); ++i) {
    ZVX_Qmgr_TRBXCommand* c = d.pendingAt(i);
    // A null id becomes an empty string, so a comparison cannot tell the two apart.
    out.push_back({c->getCommandType(), c->getId1() ? c->getId1() : "", c->getId2() ? c->getId2() : "",
                   requestText(c)});
  }
  return out;
}

inline std::vector<int> kindsOf(const ZVX_MFlow_Definitions& d) {
  std::vector<int> out;
  for (const Queued& q : pendingOf(d)) out.push_back(q.kind);
  return out;
}

// The request bodies, byte for byte, behind the Broker element.
inline std::string body(int kind, const std::string& g = "", const std::string& f = "") {
  // Kinds 1 and 3 share one text, as do 4 and 5, so a test must compare the kind as well as the
  // text. The f argument matters only for 6, 8 and 9. A kind outside 0 to 9 gives an empty body.
  switch (kind) {
    case 0: return "<Report><BrokerControl></BrokerControl></Report></Broker>";
    case 1:
    case 3: return R"(<Report recursive="no"><AllExecutionGroups/></Report></Broker>)";
    case 2: return R"(<Report recursive="no"><ExecutionGroup uuid=")" + g + R"("/></Report></Broker>)";
    case 4:
    case 5:
      return R"(<ExecutionGroup uuid=")" + g +
             R"("><Report recursive="no"><TraceLog/><UserTraceLog/><EventLog/></Report><Report recursive="no"><AllMessageFlows/></Report></ExecutionGroup></Broker>)";
    case 6:
      return R"(<ExecutionGroup uuid=")" + g + R"("><Report recursive="no"><MessageFlow uuid=")" + f +
             R"("/></Report></ExecutionGroup></Broker>)";
    case 7: return R"(<ExecutionGroup uuid=")" + g + R"("><Status><AllMessageFlows/></Status></ExecutionGroup></Broker>)";
    case 8:
      return R"(<ExecutionGroup uuid=")" + g + R"("><Status><MessageFlow uuid=")" + f +
             R"("/></Status></ExecutionGroup></Broker>)";
    case 9:
      return R"(<ExecutionGroup uuid=")" + g + R"("><Report recursive="yes"><MessageFlow uuid=")" + f +
             R"("/></Report></ExecutionGroup></Broker>)";
  }
  return "";
}

inline std::string request(int kind, const std::string& g = "", const std::string& f = "") {
  return kBrokerElement + body(kind, g, f);
}

// A broker-event row as the broker-events sub-collector builds it.
inline zvx_zvxtbrev_data_t eventRow(const char* type, int action, int object) {
  zvx_zvxtbrev_data_t r;
  // Blank-fills the whole row, so a field not assigned below holds blanks rather than zero or a
  // terminator.
  std::memset(&r, ' ', sizeof r);
  // Copies without a terminator: a short type stays padded with blanks and a long one is cut at
  // the field size.
  std::memcpy(r.brev_type, type, std::min(std::strlen(type), sizeof r.brev_type));
  r.brev_evnt = action;
  r.brev_desc1 = object;
  return r;
}

}  // namespace deftest
