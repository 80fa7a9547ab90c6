// The XML library's platform, set up once for the test program (as main does
// for the agent), and a logger whose messages the tests capture.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "zrj.h"
#include "zvx_logger.h"

namespace zvxtest {

class XercesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xercesc::XMLPlatformUtils::Initialize();
    if (!pLogger) {
      pLogger = new ZVX_Logger();
      ownLogger = true;
    }
  }
  void TearDown() override {
    if (ownLogger) {
      delete pLogger;
      pLogger = nullptr;
    }
    // The main thread's reader and transcoder go before the library.
    zrjTerminate();
    xercesc::XMLPlatformUtils::Terminate();
  }

 private:
  bool ownLogger = false;
};

inline ::testing::Environment* const gXercesEnvironment =
    ::testing::AddGlobalTestEnvironment(new XercesEnvironment);

// A parsed tree, closed at the end of the scope.
class Tree {
 public:
  explicit Tree(const std::string& xml) {
    rc = zrjParseMessage(xml.data(), static_cast<unsigned>(xml.size()), root);
  }
  ~Tree() {
    if (root) zrjCloseHandle(root);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  unsigned rc = 0;
  CZRJNode* root = nullptr;
};

}  // namespace zvxtest
