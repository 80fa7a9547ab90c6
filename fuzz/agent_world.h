// What the fuzz targets over the definitions sub-collectors set up once: the
// agent object with a parameter file (pZVXAgent points at it), a logger and a
// dispatcher that is not connected, and a broker reply made from a text as it
// arrives from a queue.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "fuzz_support.h"
#include "zvx_agent.h"
#include "zvx_exception.h"
#include "zvx_jx_message.h"
#include "zvx_qmgr_dispatcher.h"
#include "zvx_test_support.h"
#include "zvx_xml_reply.h"

namespace zvxfuzz {

struct AgentWorld {
  std::unique_ptr<ZVXAgent> agent;
  std::unique_ptr<ZVX_Qmgr_Dispatcher> dispatcher;
  ZVX_Logger logger;
};

// The process set up, the XML library started and the agent made with the
// parameter file parmsXml; ends the process when the file does not parse.
inline AgentWorld* makeAgentWorld(const char* parmsXml) {
  setUpProcess();
  xercesc::XMLPlatformUtils::Initialize();
  pExcHndlr = ZVX_Exception_Handler::getHandler();
  auto* world = new AgentWorld;
  pLogger = &world->logger;
  world->agent = std::make_unique<ZVXAgent>();
  pZVXAgent = world->agent.get();
  pZVXAgentLink = world->agent.get();
  std::string file = runDir() + "/zvx.xml";
  zvxtest::writeFile(file, parmsXml);
  char arg0[] = "zvxagent";
  std::vector<char> arg1(file.begin(), file.end());
  arg1.push_back('\0');
  char* argv[] = {arg0, arg1.data(), nullptr};
  if (world->agent->getParms()->parse(2, argv) != 1) abort();
  world->dispatcher =
      std::make_unique<ZVX_Qmgr_Dispatcher>("QM1", "ZVX.AGENT.REPLY.QUEUE", "SYSTEM.BROKER.MODEL.QUEUE", 0);
  return world;
}

// A broker reply parsed from text.
struct Reply {
  explicit Reply(const std::string& text) {
    message.write(text.size(), text.data());
    message.setDataOffset(0);
    parsed = std::make_unique<ZVX_XML_ReplyMessage>(&message, XML_BROKER_REPLY);
  }
  ZVX_JX_Message message;
  std::unique_ptr<ZVX_XML_ReplyMessage> parsed;
};

}  // namespace zvxfuzz
