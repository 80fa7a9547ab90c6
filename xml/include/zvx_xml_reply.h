// Parsed view of a message that holds XML: a broker publication or command
// response (RFH2), a broker administration reply, or a plain XML buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrj.h"
#include "zvx_jx_message.h"

enum _XMLMessageType {
  XML_PUBSUB_MESSAGE = 0,
  XML_BROKER_REPLY = 1,
  XML_DATA_BUFFER = 2,
};

enum {
  XML_TYPE_STRING = 0,   // char array of length bytes, always NUL-terminated
  XML_TYPE_ULONG = 1,    // uint32_t
  XML_TYPE_UINT64 = 2,   // uint64_t
  XML_TYPE_POINTER = 3,  // const char* into the tree (pointer size)
  XML_TYPE_END = 4,
};

// One row of a field table: fills the field at offset of an object from the
// element or attribute at path (relative to a base node).
struct _XML_Table_Type {
  const char* path;
  int type;
  int length;
  int offset;
};

// What the readers of a publication's <psc> folder take from it, read from
// the folder's parse events without its tree: the texts of the root's
// children Command (the first), Topic and PubOpt, each as the tree holds an
// element's text.
struct ZVX_PublishFolder {
  enum List { kTopic = 0, kPubOpt = 1 };
  // The texts, each ended by a NUL; the lists and the command are offsets into it.
  std::string texts;
  std::vector<size_t> lists[2];
  size_t command = std::string::npos;  // none

  void clear();
};

class ZVX_XML_ReplyMessage {
 public:
  static constexpr int kStatusOK = 0;
  static constexpr int kStatusParseFailed = 307;
  static constexpr int kStatusWrongMessage = 308;

  // 1 when the parser library can be used, else 0 (logged).
  static int initXMLParser();
  static void termXMLParser();

  // deferBody (publications): the body's tree is built when it is first
  // asked for, so that a reader that takes the body's text itself never
  // builds it; the message must then outlive this view.
  ZVX_XML_ReplyMessage(ZVX_JX_Message* message, _XMLMessageType type, bool deferBody = false);
  ~ZVX_XML_ReplyMessage();
  ZVX_XML_ReplyMessage(const ZVX_XML_ReplyMessage&) = delete;
  ZVX_XML_ReplyMessage& operator=(const ZVX_XML_ReplyMessage&) = delete;

  int getStatus() const { return status; }
  // Observes the body's tree, which lives as long as this message.
  CZRJNode* getXMLHandle() const { return body(); }
  // The body's bytes of a publication (into the message); false when it has none.
  bool getBodyText(const char** data, uint32_t* length) const;
  // The bytes getXMLHandle's tree was parsed from (into the message: a broker
  // reply as repaired, a data buffer, a publication's body, which is parsed
  // here first when it was deferred); false when there is no tree.
  bool getDocumentText(const char** data, uint32_t* length) const;

  const char* getOverallCompletionResult();
  unsigned long getOverallCompletionReason();

  const char* getPublishField(const char* path, CZRJNode** base);
  unsigned long getPublishArrayLength(const char* path);
  void getPublishArrayHandle(const char* path, int index, CZRJNode** out);
  // The folder's Command, the length of one of its lists and the text of an
  // element of it: what getPublishField("Command"), getPublishArrayLength and
  // the text of getPublishArrayHandle's element give (the same error kept,
  // the same messages), a <psc> folder read without its tree.
  const char* getPublishCommand();
  unsigned long getPublishListLength(ZVX_PublishFolder::List list);
  const char* getPublishListText(ZVX_PublishFolder::List list, unsigned long index);

  const char* getXMLField(const char* path);
  unsigned long getXMLIntField(const char* path);
  unsigned long getArrayLength(CZRJNode** base, const char* path);
  void getArrayHandle(CZRJNode** base, const char* path, int index, CZRJNode** out);
  const char* getArrayField(const char* path, CZRJNode** node);
  unsigned long getArrayIntField(const char* path, CZRJNode** node);
  int getInfoFieldName(CZRJNode** base, int index, char* name, int size);
  void getTableValues(CZRJNode** base, const _XML_Table_Type* table, void* object);

  void logError(const char* context, int universal);
  void dumpParseData(const char* title);
  void dumpParseData(CZRJNode* node, const char* fieldName);

  // Repairs a repeated property inside elements of one adapter node type (in place).
  static void removeDuplicatedMessageSetProperty(char* data, int size, const char* nodeType, const char* property);

 private:
  void parseBrokerReply();
  void parsePublication();
  void parseBody(const char* data, uint32_t length);
  unsigned parseTree(const char* data, uint32_t length) const;
  // The body's tree, built here first when it was deferred.
  CZRJNode* body() const;
  void keepError(unsigned rc);
  void missingTree(const char* key, const char* operation);

  int status = kStatusOK;
  mutable std::unique_ptr<CZRJNode> bodyRoot;  // the body's document
  const char* bodyData = nullptr;              // into the message: the publication's body
  uint32_t bodyLength = 0;
  mutable const char* documentData = nullptr;  // into the message: what the body's tree is parsed from
  mutable uint32_t documentLength = 0;
  mutable bool bodyPending = false;            // deferred and not parsed yet
  // The folder's tree: a <psc> folder's is built from the message when a path
  // is first looked up in it (the message outlives this view, as its readers keep it).
  CZRJNode* folder();
  // Reads a <psc> folder into folder; a code of the parser library.
  static unsigned readPublishFolder(const char* data, uint32_t length, ZVX_PublishFolder& folder);
  static const char* listName(ZVX_PublishFolder::List list);
  std::unique_ptr<CZRJNode> folderRoot;  // the folder's document
  ZVX_PublishFolder publishFolder;       // a <psc> folder read whole (folderRead)
  const char* folderData = nullptr;      // into the message: the folder not built yet
  uint32_t folderLength = 0;
  bool folderRead = false;
  // The code of the last failure; its text is made only when it is shown.
  unsigned lastCode = 0;
  ZRJERROR lastError() const;
  ZVX_JX_Message* message;
  _XMLMessageType messageType;
  int responseFlag = 0;
};
