// The XML library's platform, set up once for the test program as main does
// for the agent.
#pragma once
#include <gtest/gtest.h>

#include <xercesc/util/PlatformUtils.hpp>

namespace zvxtest {

class XercesPlatform : public ::testing::Environment {
 public:
  void SetUp() override { xercesc::XMLPlatformUtils::Initialize(); }
  void TearDown() override { xercesc::XMLPlatformUtils::Terminate(); }
};

inline ::testing::Environment* const gXercesPlatform = ::testing::AddGlobalTestEnvironment(new XercesPlatform);

}  // namespace zvxtest
