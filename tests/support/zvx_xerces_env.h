// The XML library's platform, set up once for the test program as main does
// for the agent.
#pragma once
#include <gtest/gtest.h>

#include <xercesc/util/PlatformUtils.hpp>

#include "zrj.h"

namespace zvxtest {

class XercesPlatform : public ::testing::Environment {
 public:
  void SetUp() override { xercesc::XMLPlatformUtils::Initialize(); }
  // The main thread's reader and transcoder go before the library.
  void TearDown() override {
    zrjTerminate();
    xercesc::XMLPlatformUtils::Terminate();
  }
};

inline ::testing::Environment* const gXercesPlatform = ::testing::AddGlobalTestEnvironment(new XercesPlatform);

}  // namespace zvxtest
