// The agent's message: the JX client message under the agent's own name.
// Always created with new; may be deleted through any of its bases.
#pragma once
#include "jx/ijx.h"

class ZVX_JX_Message : public IjxMsg {
 public:
  ZVX_JX_Message() = default;
  ~ZVX_JX_Message() override;
};
