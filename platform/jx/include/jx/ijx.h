// JX client classes: a thin layer over the procedural calls of jx/jxc.h.
//
// Every operation that talks to the queue manager returns true when its
// completion code is not JXCC_FAILED; completionCode() and reasonCode() tell
// the outcome (a warning such as 2079 returns true with completion code 1).
// An object is used by one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jx/jxc.h"

// A character value taken from or given to a descriptor field.
class IjxStr {
 public:
  IjxStr() = default;
  IjxStr(const char* text);                 // NOLINT: implicit from text
  IjxStr(const char* text, size_t maximum);  // up to the first NUL or maximum characters
  // A fixed-width field: up to the first NUL, trailing blanks removed.
  static IjxStr fromField(const char* field, size_t width);

  const char* text() const { return value.c_str(); }
  size_t length() const { return value.size(); }
  bool isEmpty() const { return value.empty(); }
  bool operator==(const IjxStr& other) const { return value == other.value; }
  bool operator==(const char* other) const { return value == (other ? other : ""); }
  // NUL-terminated copy of at most size-1 characters; the characters copied.
  size_t copyOut(char* buffer, size_t size) const;
  // Exactly width bytes: the text, cut to width, then pad characters.
  void padOut(char* buffer, size_t width, char pad = ' ') const;

 private:
  std::string value;
};

// A byte value such as a message or correlation identifier.
class IjxBin {
 public:
  IjxBin() = default;
  IjxBin(const void* data, size_t length);

  const JXBYTE* dataPointer() const { return bytes.data(); }
  size_t dataLength() const { return bytes.size(); }
  // Empty or all zero bytes (the "none" identifier).
  bool isNull() const;
  bool operator==(const IjxBin& other) const { return bytes == other.bytes; }
  bool operator!=(const IjxBin& other) const { return bytes != other.bytes; }
  // Copies min(length, dataLength()) bytes and fills the rest with pad; the bytes copied.
  size_t copyOut(void* buffer, size_t length, JXBYTE pad = 0) const;

 private:
  std::vector<JXBYTE> bytes;
};

// Completion and reason code of an object's last operation.
class IjxErr {
 public:
  IjxErr() = default;
  IjxErr(const IjxErr&) = default;
  IjxErr& operator=(const IjxErr&) = default;
  virtual ~IjxErr();

  JXLONG completionCode() const { return compCode; }
  JXLONG reasonCode() const { return reason; }
  void clearErrorCodes() { compCode = JXCC_OK; reason = JXRC_NONE; }

 protected:
  // Keeps both codes; true when the completion code is not JXCC_FAILED.
  bool setCodes(JXLONG completion, JXLONG reasonCode);

 private:
  JXLONG compCode = JXCC_OK;
  JXLONG reason = JXRC_NONE;
};

// The data buffer of a message.
//  - buffer pointer/length: the whole storage (NULL/0 before anything is stored);
//  - message length: bytes of message data counted from the buffer start;
//  - data offset: the read/write position; data pointer/length: that position
//    and the bytes from it to the end of the message data.
class IjxCac : public virtual IjxErr {
 public:
  IjxCac() = default;
  IjxCac(const IjxCac& other);
  IjxCac& operator=(const IjxCac& other);
  ~IjxCac() override;

  // Stores length bytes at the data offset, growing the buffer as needed; the
  // offset moves behind them and the message length grows to cover them.
  // False (2071) when the storage could not be grown.
  bool write(size_t length, const void* bytes);
  // Copies length bytes from the data offset and moves it; false (2010) when
  // fewer remain.
  bool read(size_t length, void* bytes);

  char* bufferPointer() const { return buffer; }
  uint32_t bufferLength() const { return bufLength; }
  uint32_t messageLength() const { return msgLength; }
  uint32_t dataOffset() const { return offset; }
  char* dataPointer() const { return buffer ? buffer + offset : nullptr; }
  uint32_t dataLength() const { return msgLength - offset; }
  // False when beyond the message length.
  bool setDataOffset(uint32_t newOffset);
  // Makes the storage exactly n bytes (0 frees it), keeping what fits; the
  // message length and offset are cut to n. False (2071) when it cannot.
  bool resizeBuffer(uint32_t n);
  // Declares the first n bytes of the buffer the message data; the offset
  // is cut to n. False (2010) when n is beyond the buffer.
  bool setMessageLength(uint32_t n);
  // Empties the message data (length and offset 0); the storage stays.
  void clearMessage() { msgLength = 0; offset = 0; }

 private:
  char* buffer = nullptr;
  uint32_t bufLength = 0;
  uint32_t msgLength = 0;
  uint32_t offset = 0;
};

// Message and correlation identifiers (24 bytes; NULL sets "none").
class IjxMtr : public virtual IjxErr {
 public:
  IjxMtr() = default;
  IjxMtr(const IjxMtr&) = default;
  IjxMtr& operator=(const IjxMtr&) = default;
  ~IjxMtr() override;

  IjxBin messageId() const { return IjxBin(msgId, sizeof msgId); }
  IjxBin correlationId() const { return IjxBin(correlId, sizeof correlId); }
  const JXBYTE* messageIdPointer() const { return msgId; }
  const JXBYTE* correlationIdPointer() const { return correlId; }
  void setMessageId(const void* id = nullptr);  // 24 bytes, or none
  void setMessageId(const IjxBin& id);           // cut or zero-filled to 24 bytes
  void setCorrelationId(const void* id = nullptr);
  void setCorrelationId(const IjxBin& id);

 private:
  JXBYTE msgId[JX_MSG_ID_LENGTH] = {};
  JXBYTE correlId[JX_CORREL_ID_LENGTH] = {};
};

// A message: descriptor fields, identifiers and data buffer. Character
// getters return the field without trailing blanks; setters cut the text to
// the field's width and blank-fill it.
class IjxMsg : public IjxCac, public IjxMtr {
 public:
  IjxMsg() = default;
  IjxMsg(const IjxMsg&) = default;
  IjxMsg& operator=(const IjxMsg&) = default;
  ~IjxMsg() override;

  IjxStr format() const { return IjxStr::fromField(md.Format, JX_FORMAT_LENGTH); }
  void setFormat(const char* name);
  // Compares the format with name blank-padded to 8 characters.
  bool formatIs(const char* name) const;
  JXLONG messageType() const { return md.MsgType; }
  void setMessageType(JXLONG type) { md.MsgType = type; }
  JXLONG report() const { return md.Report; }
  void setReport(JXLONG options) { md.Report = options; }
  JXLONG feedback() const { return md.Feedback; }
  void setFeedback(JXLONG value) { md.Feedback = value; }
  JXLONG characterSet() const { return md.CodedCharSetId; }
  void setCharacterSet(JXLONG ccsid) { md.CodedCharSetId = ccsid; }
  JXLONG encoding() const { return md.Encoding; }
  void setEncoding(JXLONG value) { md.Encoding = value; }
  JXLONG expiry() const { return md.Expiry; }
  void setExpiry(JXLONG tenths) { md.Expiry = tenths; }
  JXLONG priority() const { return md.Priority; }
  void setPriority(JXLONG value) { md.Priority = value; }
  JXLONG persistence() const { return md.Persistence; }
  void setPersistence(JXLONG value) { md.Persistence = value; }
  IjxStr replyToQueueName() const { return IjxStr::fromField(md.ReplyToQ, JX_Q_NAME_LENGTH); }
  void setReplyToQueueName(const char* name);
  IjxStr replyToQueueManagerName() const { return IjxStr::fromField(md.ReplyToQMgr, JX_Q_MGR_NAME_LENGTH); }
  void setReplyToQueueManagerName(const char* name);
  IjxStr userId() const { return IjxStr::fromField(md.UserIdentifier, JX_USER_ID_LENGTH); }
  void setUserId(const char* id);
  JXLONG backoutCount() const { return md.BackoutCount; }
  JXLONG putApplicationType() const { return md.PutApplType; }
  IjxStr putApplicationName() const { return IjxStr::fromField(md.PutApplName, JX_PUT_APPL_NAME_LENGTH); }
  IjxStr putDate() const { return IjxStr::fromField(md.PutDate, JX_PUT_DATE_LENGTH); }  // YYYYMMDD UTC
  IjxStr putTime() const { return IjxStr::fromField(md.PutTime, JX_PUT_TIME_LENGTH); }  // HHMMSSTT UTC
  // Full length of the message data reported by the last get (also when it
  // was truncated, 2079, or left on the queue, 2080).
  uint32_t totalMessageLength() const { return totalLength; }
  void setTotalMessageLength(uint32_t n) { totalLength = n; }

  // The whole descriptor, identifiers included.
  void descriptor(JXMD& out) const;
  void setDescriptor(const JXMD& in);

 private:
  JXMD md;
  uint32_t totalLength = 0;
};

// Get-message options (default: no syncpoint, no wait).
class IjxGmo3 {
 public:
  IjxGmo3() = default;
  explicit IjxGmo3(const JXGMO& gmo) : opts(gmo) {}
  JXLONG options() const { return opts.Options; }
  void setOptions(JXLONG options) { opts.Options = options; }
  JXLONG waitInterval() const { return opts.WaitInterval; }
  void setWaitInterval(JXLONG milliseconds) { opts.WaitInterval = milliseconds; }
  JXLONG matchOptions() const { return opts.MatchOptions; }
  void setMatchOptions(JXLONG options) { opts.MatchOptions = options; }
  IjxStr resolvedQueueName() const { return IjxStr::fromField(opts.ResolvedQName, JX_Q_NAME_LENGTH); }
  JXGMO& structure() { return opts; }
  const JXGMO& structure() const { return opts; }

 private:
  JXGMO opts;
};

// Put-message options (default: no syncpoint).
class IjxPmo {
 public:
  IjxPmo() = default;
  explicit IjxPmo(const JXPMO& pmo) : opts(pmo) {}
  JXLONG options() const { return opts.Options; }
  void setOptions(JXLONG options) { opts.Options = options; }
  IjxStr resolvedQueueName() const { return IjxStr::fromField(opts.ResolvedQName, JX_Q_NAME_LENGTH); }
  IjxStr resolvedQueueManagerName() const {
    return IjxStr::fromField(opts.ResolvedQMgrName, JX_Q_MGR_NAME_LENGTH);
  }
  JXPMO& structure() { return opts; }
  const JXPMO& structure() const { return opts; }

 private:
  JXPMO opts;
};

class IjxMgr;

// An object of a queue manager: a queue, or the queue manager itself.
class IjxObj : public virtual IjxErr {
 public:
  IjxObj();
  ~IjxObj() override;  // closes the object when open
  IjxObj(const IjxObj&) = delete;
  IjxObj& operator=(const IjxObj&) = delete;

  IjxStr name() const { return objName; }
  // False (2152) while open or for a name longer than 48 characters.
  bool setName(const char* name);
  void setConnectionReference(IjxMgr& manager) { setConnectionReference(&manager); }
  void setConnectionReference(IjxMgr* manager);
  IjxMgr* connectionReference() const { return manager; }
  JXLONG openOptions() const { return openOpts; }
  void setOpenOptions(JXLONG options) { openOpts = options; }
  IjxStr alternateUserId() const { return altUser; }
  // False while open or for an identifier longer than 12 characters.
  bool setAlternateUserId(const char* id);

  bool open();
  bool close();
  bool openStatus() const { return hobj != JXHO_UNUSABLE_HOBJ; }
  JXHOBJ objectHandle() const { return hobj; }
  // One integer or character attribute (needs JXOO_INQUIRE).
  bool inquire(JXLONG selector, JXLONG& value);
  bool inquire(JXLONG selector, IjxStr& value);

 protected:
  virtual JXLONG objectType() const = 0;
  virtual void prepareDescriptor(JXOD& od) const;
  // Called after a successful open with the returned descriptor.
  virtual void opened(const JXOD& od);
  void setObjectName(const IjxStr& name) { objName = name; }
  IjxMgr* manager = nullptr;
  JXHOBJ hobj = JXHO_UNUSABLE_HOBJ;

 private:
  friend class IjxMgr;
  void connectionGone();  // the manager disconnected or went away
  IjxStr objName;
  IjxStr altUser;
  JXLONG openOpts = 0;
};

// A connection to a queue manager.
class IjxMgr : public IjxObj {
 public:
  IjxMgr();
  explicit IjxMgr(const char* name);
  ~IjxMgr() override;  // disconnects when connected

  bool setName(const char* name);  // false while connected
  bool connect();
  bool disconnect();
  bool connectionStatus() const { return hconn != JXHC_UNUSABLE_HCONN; }
  JXHCONN connectionHandle() const { return hconn; }
  bool commit();
  bool backout();

 protected:
  JXLONG objectType() const override { return JXOT_Q_MGR; }

 private:
  friend class IjxObj;
  void attach(IjxObj* object);
  void detach(IjxObj* object);
  JXHCONN hconn = JXHC_UNUSABLE_HCONN;
  std::vector<IjxObj*> objects;
};

// A queue. Opening a model queue creates a dynamic queue named from the
// dynamic queue name; name() is then the dynamic queue's name.
class IjxQue : public IjxObj {
 public:
  IjxQue();
  explicit IjxQue(const char* name);
  ~IjxQue() override;

  bool setDynamicQueueName(const char* name);  // false while open or too long
  IjxStr dynamicQueueName() const { return dynName; }

  // Gets into the message's buffer, sized to bufferSize first. With 2079 the
  // message holds bufferSize bytes; with 2080 it holds none and stays queued.
  // totalMessageLength() is the message's full length in both cases.
  bool get(IjxMsg& msg, IjxGmo3& gmo, size_t bufferSize);
  // Gets the whole message, however long (the buffer grows as needed).
  bool get(IjxMsg& msg, IjxGmo3& gmo);
  bool get(IjxMsg& msg);
  // Puts messageLength() bytes from the buffer start; the returned
  // descriptor (a fresh message identifier when none was set, put date and
  // time) goes back into the message.
  bool put(IjxMsg& msg, IjxPmo& pmo);
  bool put(IjxMsg& msg);

 protected:
  JXLONG objectType() const override { return JXOT_Q; }
  void prepareDescriptor(JXOD& od) const override;
  void opened(const JXOD& od) override;

 private:
  IjxStr dynName;
};
