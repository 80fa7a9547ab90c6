// Reason codes of the agent's own queue-manager objects (the messaging
// product's reason codes pass through unchanged), and the option values the
// dispatcher and receiver use.
#pragma once

enum {
  ZVX_QMGR_RC_ALLOCATION = 9305,      // an object could not be allocated
  ZVX_QMGR_RC_NO_PIPE = 9310,         // no free pipe connection
  ZVX_QMGR_RC_NOT_CONNECTED = 9311,   // no queue-manager object or primary pipe connection
  ZVX_QMGR_RC_PIPE_PRESET = 9312,     // preset before every piped request
};

enum {
  ZVX_QMGR_ADMIN_OPEN_OPTIONS = 0x2010,   // output, fail if quiescing
  ZVX_QMGR_REPLY_OPEN_OPTIONS = 0x2004,   // exclusive input, fail if quiescing
  ZVX_QMGR_PUT_OPTIONS = 0x2004,          // no syncpoint, fail if quiescing
  ZVX_QMGR_GET_OPTIONS = 0x12005,         // wait, no syncpoint, fail if quiescing, complete message
  ZVX_QMGR_SMALL_GET_BUFFER = 4096,       // first, small get of an in-process reply
};

// What the child can answer for a call: completion codes 0 (ok), 1 (warning)
// and 2 (failed); reason 0, one of the product's reason codes (2001 to 2999),
// or one of the pipe transport's own above.
inline bool ZVX_IsJXCompletionCode(long cc) { return cc >= 0 && cc <= 2; }
inline bool ZVX_IsJXReason(long rc) {
  return rc == 0 || (rc >= 2001 && rc <= 2999) || rc == ZVX_QMGR_RC_ALLOCATION || rc == ZVX_QMGR_RC_NO_PIPE ||
         rc == ZVX_QMGR_RC_NOT_CONNECTED || rc == ZVX_QMGR_RC_PIPE_PRESET;
}
