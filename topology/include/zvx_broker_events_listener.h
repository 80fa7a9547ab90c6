// Listener of the broker-events sub-collector: called on the collector thread
// for every topic of every broker publication that arrived on the broker's
// events subscription (the one added last first).
#pragma once
#include "zvx_event_rows.h"

class ZVX_XML_ReplyMessage;
class ZVX_JX_Message;

class ZVX_Broker_EventsListener {
 public:
  virtual ~ZVX_Broker_EventsListener() = default;
  // row: the broker-event row built for the topic; body: the parsed
  // publication (paths relative to the root element of its body; the body's
  // tree is built when first asked for, and a listener that reads the body's
  // text itself through getBodyText never builds it); msg: the
  // publication; isRetained: 1 for a retained publication. The result is not
  // used.
  virtual int processEvent(zvx_zvxtbrev_data_t* row, ZVX_XML_ReplyMessage* body, ZVX_JX_Message* msg,
                           int isRetained) = 0;
};
