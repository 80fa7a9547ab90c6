// Event records of the two event areas and their in-memory join.
//   ZVX_EVTR (7) template, after the header: execution group, message flow,
//                node (strings), u32 node type, message text (string)
//   ZVX_EVDR (8) data, 144 bytes; parent = its template's identifier:
//                40 u32 event time (seconds since 1901)  44 u32 thread id
//                48 24 message id   72 24 correlation id  96 i32 put appl type
//               100 28 put appl name 128 8 put date       136 8 put time
//   ZVX_EVIR (9) built in memory: its own header, a whole template record,
//                a whole data record. The template is held through a shared
//                handle: joins of one cached template share one copy.
// Character fields are not terminated. Reading and writing follow the record
// base's rules (zvx_record.h).
#pragma once
#include <memory>

#include "zvx_resource_records.h"

struct JXMD;

class ZVX_EVTR : public ZVX_Record {
 public:
  // A fresh identifier exactly when executionGroup is given.
  ZVX_EVTR(const ZVX_String* executionGroup, const ZVX_String* messageFlow, const ZVX_String* node,
           ZVX_NodeType type, const ZVX_String* message);
  ZVX_EVTR(const ZVX_EVTR&) = default;
  ZVX_EVTR& operator=(const ZVX_EVTR& other);
  int operator==(const ZVX_EVTR& other) const;

  const ZVX_String& getExecGroup() const { return group; }
  const ZVX_String& getMsgFlow() const { return flow; }
  const ZVX_String& getNode() const { return node; }
  const ZVX_String& getEventMsg() const { return message; }
  ZVX_NodeType getNodeType() const { return nodeType; }

  uint64_t size() const override;
  bool get(ZVX_Shm_Cursor& c) override;
  bool put(ZVX_Shm_Cursor& c) override;
  void printLines(std::vector<std::string>& out) const override;

 private:
  ZVX_String group;
  ZVX_String flow;
  ZVX_String node;
  ZVX_NodeType nodeType = ZVX_NODE_OTHER;
  ZVX_String message;
};

class ZVX_EVDR : public ZVX_Record {
 public:
  static constexpr uint64_t kSize = 144;
  static constexpr size_t kIdLength = 24;
  static constexpr size_t kApplNameLength = 28;
  static constexpr size_t kDateLength = 8;

  // A fresh identifier exactly when descriptor is given; the event time is now
  // in every case; the descriptor's fields, all zero without one.
  ZVX_EVDR(const JXMD* descriptor, int32_t threadId);
  ZVX_EVDR(const ZVX_EVDR&) = default;
  ZVX_EVDR& operator=(const ZVX_EVDR& other);

  uint32_t getEventTime() const { return body.eventTime; }
  uint32_t getThreadID() const { return body.threadId; }
  int32_t getPutApplType() const { return body.putApplType; }
  const unsigned char* getMsgID() const { return body.msgId; }
  const unsigned char* getCorelID() const { return body.correlId; }
  const char* getPutApplName() const { return body.putApplName; }
  const char* getPutDate() const { return body.putDate; }
  const char* getPutTime() const { return body.putTime; }
  void setEventTime(uint32_t seconds1901) { body.eventTime = seconds1901; }

  uint64_t size() const override { return OK() ? kSize : 0; }
  bool get(ZVX_Shm_Cursor& c) override;
  bool put(ZVX_Shm_Cursor& c) override;
  void printLines(std::vector<std::string>& out) const override;

 private:
  struct Body {
    uint32_t eventTime;
    uint32_t threadId;
    unsigned char msgId[kIdLength];
    unsigned char correlId[kIdLength];
    int32_t putApplType;
    char putApplName[kApplNameLength];
    char putDate[kDateLength];
    char putTime[kDateLength];
  } body;
};

class ZVX_EVIR : public ZVX_Record {
 public:
  // A fresh identifier exactly when eventTemplate is given; copies of both
  // records given (an empty template of node type 3 and an empty data record
  // otherwise).
  ZVX_EVIR(const ZVX_EVTR* eventTemplate, const ZVX_EVDR* data);
  // The same, sharing the template given (never changed through this record);
  // a fresh identifier exactly when it is non-null (the empty template
  // otherwise).
  ZVX_EVIR(std::shared_ptr<const ZVX_EVTR> eventTemplate, const ZVX_EVDR* data);
  ZVX_EVIR(const ZVX_EVIR&) = default;
  ZVX_EVIR& operator=(const ZVX_EVIR& other);
  void init(const ZVX_EVTR* eventTemplate, const ZVX_EVDR* data);

  const ZVX_String& getExecGroup() const { return tmpl->getExecGroup(); }
  const ZVX_String& getMsgFlow() const { return tmpl->getMsgFlow(); }
  const ZVX_String& getNode() const { return tmpl->getNode(); }
  ZVX_NodeType getNodeType() const { return tmpl->getNodeType(); }
  const ZVX_String& getEventMsg() const { return tmpl->getEventMsg(); }
  uint32_t getEventTime() const { return data.getEventTime(); }
  uint32_t getThreadID() const { return data.getThreadID(); }
  const unsigned char* getMsgID() const { return data.getMsgID(); }
  const unsigned char* getCorelID() const { return data.getCorelID(); }
  int32_t getPutApplType() const { return data.getPutApplType(); }
  const char* getPutApplName() const { return data.getPutApplName(); }
  const char* getPutDate() const { return data.getPutDate(); }
  const char* getPutTime() const { return data.getPutTime(); }
  const ZVX_EVTR& getTemplate() const { return *tmpl; }
  const ZVX_EVDR& getData() const { return data; }

  uint64_t size() const override;
  bool get(ZVX_Shm_Cursor& c) override;
  bool put(ZVX_Shm_Cursor& c) override;
  void printLines(std::vector<std::string>& out) const override;

 private:
  std::shared_ptr<const ZVX_EVTR> tmpl;  // never null
  ZVX_EVDR data;
};
