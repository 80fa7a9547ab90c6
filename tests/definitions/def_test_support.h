// Shared pieces of the definitions tests: the XML library for the process, a
// parsed broker reply built from a text, and small model builders.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "zrj.h"
#include "zvx_defined_object.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_test_support.h"
#include "zvx_xml_reply.h"

namespace deftest {

class XmlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zvxtest::processTraceFile();
    xercesc::XMLPlatformUtils::Initialize();
  }
  // The main thread's reader and transcoder go before the library.
  void TearDown() override {
    zrjTerminate();
    xercesc::XMLPlatformUtils::Terminate();
  }
};

inline ::testing::Environment* const gXmlEnvironment = ::testing::AddGlobalTestEnvironment(new XmlEnvironment);

// A broker administration reply parsed from text, as received from a queue.
class Reply {
 public:
  explicit Reply(const std::string& xml) : message(new ZVX_JX_Message) {
    message->write(xml.size(), xml.data());
    message->setDataOffset(0);
    parsed = new ZVX_XML_ReplyMessage(message, XML_BROKER_REPLY);
  }
  ~Reply() {
    delete parsed;
    delete message;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ZVX_XML_ReplyMessage* get() const { return parsed; }
  ZVX_XML_ReplyMessage* operator->() const { return parsed; }

 private:
  ZVX_JX_Message* message;
  ZVX_XML_ReplyMessage* parsed = nullptr;
};

inline std::string text(const char* s) { return s ? s : "<none>"; }

}  // namespace deftest
