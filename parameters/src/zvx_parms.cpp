/*
 * Loads the agent's settings from an XML file and answers questions about them for a broker, a
 * queue manager or a user. Built-in defaults are set on construction, then parse joins the file
 * into one text, has it parsed and passes the tree to setAllParms, which reads root attributes
 * before child elements. Each accepted element becomes a record in brokerRecords or qmgrRecords,
 * where zero, null or empty text means "not given". The determine methods fill such gaps from the
 * defaults at lookup time, so parse has to run before them for the file's values to count.
 */
#include "zvx_parms.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <zvxfw/duv1.h>
#include <zvxfw/runtime.h>
#include <zvxfw/wal2.h>

#include "zvx_constants.h"
#include "zvx_exception.h"
#include "zvx_jx_message.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_new.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"
#include "zvx_xml_trace.h"

// The local code page, set by main; UTF-8 where no agent program defines it.

using zvx_xml_trace::Scope;

namespace {

constexpr int kLinePiece = 80;  // the file is read in pieces of at most 79 characters
// Upper bound in kilobytes. Times 1024 it gives 104857600, which still fits an int; raising it
// past 2097151 would overflow the multiplication in readRootAttribute.
constexpr int kMaxMessageLengthKB = 102400;
constexpr int kKilobyte = 1024;
constexpr size_t kMaxListText = 1023;  // authorised users and accounting type texts
constexpr size_t kQueueNameLength = 48;
constexpr size_t kAgentIdLength = 4;
// Room for 256 bytes and the terminator. An attribute name keeps at most 255 of its own bytes,
// since "@" takes one.
constexpr size_t kFieldName = 257;

constexpr const char* kMonitorBroker = ZVX_CONSTR_PARM_MONITORBROKER;
constexpr const char* kConnectQueueManager = ZVX_CONSTR_PARM_CONNECTQMGR;

ZVX_TRACE_UNIT(tuParse, "ZVX_Parms::parse");
ZVX_TRACE_UNIT(tuSetAll, "ZVX_Parms::setAllParms");
ZVX_TRACE_UNIT(tuDump, "ZVX_Parms::dumpObject");
ZVX_TRACE_UNIT(tuBroker, "ZVX_Parms::determineBrokerParms");
ZVX_TRACE_UNIT(tuQmgr, "ZVX_Parms::determineQmgrParms");
ZVX_TRACE_UNIT(tuMonitored, "ZVX_Parms::isMonitoredBroker");
ZVX_TRACE_UNIT(tuAuth, "ZVX_Parms::isAuthorized");
ZVX_TRACE_UNIT(tuPersistent, "ZVX_Parms::isPersistentBrokerData");
ZVX_TRACE_UNIT(tuMasks, "ZVX_Parms::setupTakeActionAuthUsers");

void terminateOnNew(const char* where) {
  // The global handler is preferred, and getHandler is asked only when it is not set. Callers
  // release what they hold and return a failure value after this call, so they do not depend on it
  // ending the process.
  ZVX_Exception_Handler* h = pExcHndlr ? pExcHndlr : ZVX_Exception_Handler::getHandler();
  if (h) h->terminateOnNew(where);
}

// Ignores case, so "@Name" and "@name" select the same rule.
bool sameName(const char* listed, const char* accepted) { return ZVXUTF8stricmp(listed, accepted) == 0; }

// Length of text cut to at most max bytes without splitting a UTF-8 character.
size_t utf8Cut(const char* text, size_t max) {
  // Returns n, the number of bytes to keep; the terminator is not counted.
  size_t n = std::strlen(text);
  if (n <= max) return n;
  // text[n] is the first byte that would be dropped. While it is a continuation byte (10xxxxxx)
  // the cut falls inside a character, so it moves back to that character's lead byte. With the
  // bytes 61 62 C3 A9 and max 3, text[3] is A9, n becomes 2, text[2] is C3, and "ab" is kept.
  n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// dst needs max + 1 bytes, because the terminator is written after up to max bytes of text.
void copyCut(char* dst, const char* src, size_t max) {
  size_t n = utf8Cut(src, max);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The copy belongs to the caller, who puts it into an owning pointer. The result is null when the
// allocation gives nothing, so it must be tested before use.
char* duplicate(const char* text) {
  size_t n = std::strlen(text);
  char* copy = ZVX_NewArray<char>(n + 1);
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// Only the space character counts as blank; a tab makes the text non-blank. Empty text gives
// false.
bool hasNonBlank(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p != ' ') return true;
  return false;
}

// The document's unsigned 32-bit reading, taken as a signed integer.
int asSigned(unsigned long value) { return static_cast<int>(static_cast<uint32_t>(value)); }

// YES gives 1, NO gives 0, anything else -1 (first four characters, ASCII upper case).
int yesNo(const char* text) {
  if (!text) return -1;
  // Five zeroed bytes keep the text terminated after at most four characters. The fourth character
  // is there to refuse longer words: "yes" becomes "YES" and matches, while "yesterday" becomes
  // "YEST" and gives -1.
  char head[5] = {};
  for (int i = 0; i < 4 && text[i]; ++i) head[i] = static_cast<char>(ToUpper(static_cast<unsigned char>(text[i])));
  if (std::strcmp(head, ZVX_CONSTR_PARM_YES) == 0) return 1;
  if (std::strcmp(head, ZVX_CONSTR_PARM_NO) == 0) return 0;
  return -1;
}

// Text cut to kMaxListText characters.
struct CutText {
  // The text must not be null; callers test for that first. The buffer lives inside the object, so
  // whatever uses it must finish before the object goes out of scope.
  explicit CutText(const char* text) {
    size_t n = std::strlen(text);
    if (n > kMaxListText) n = kMaxListText;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  char buffer[kMaxListText + 1];
};

// Calls item(name, nullptr) for each attribute of node ("@" + its name), then
// item(name, child) for every MonitorBroker and ConnectQueueManager child when
// records is set, and for the first child of each other name. Linear in the
// node's items (names are cut to 256 bytes).
template <class Item>
void forEachItem(CZRJNode* node, bool records, Item item) {
  // One buffer is reused for all items, so an item callback that wants to keep a name has to copy
  // it, as itemNames does.
  char listed[kFieldName];
  if (CZRJAttrList* attrs = node->getAttributes()) {
    for (const CZRJAttr* a = attrs->begin(); a; a = a->getNext()) {
      size_t n = std::min<size_t>(a->getName().length(), kFieldName - 2);
      listed[0] = '@';
      std::memcpy(listed + 1, a->getName().c_str(), n);
      listed[n + 1] = '\0';
      // The null child is how a callback tells an attribute from an element.
      item(listed, nullptr);
    }
  }
  if (!node->getChildren()) return;
  // Spellings are compared exactly here, so two elements differing only in case are both handed
  // on, although sameName treats them as equal.
  std::unordered_set<std::string> warned;
  for (const CZRJListNode* cell = node->getChildren()->begin(); cell; cell = cell->getNext()) {
    CZRJNode* child = cell->getNode();
    size_t n = std::min<size_t>(child->getTagName().length(), kFieldName - 1);
    std::memcpy(listed, child->getTagName().c_str(), n);
    listed[n] = '\0';
    // Repeated records are separate definitions and must all get through. With records false, even
    // these two names are given only once.
    bool record = records && (sameName(listed, kMonitorBroker) || sameName(listed, kConnectQueueManager));
    // Any other name is reported once.
    if (!record && !warned.insert(listed).second) continue;
    item(listed, child);
  }
}

// The item names of an element, as forEachItem gives them.
std::vector<std::string> itemNames(CZRJNode* node) {
  // Names are copied out before any value is read, so the walk over the tree is finished when the
  // caller starts asking the document for fields. A null element gives an empty list.
  std::vector<std::string> names;
  if (node) forEachItem(node, false, [&](const char* listed, CZRJNode*) { names.emplace_back(listed); });
  return names;
}

}  // namespace

// ---------------------------------------------------------------- ZVX_MaskList

// Cell by cell, so that a long list does not recurse through the cells' next handles.
ZVX_MaskList::~ZVX_MaskList() {
  while (head) head = std::move(head->next);
}

// Takes ownership of the mask. If no cell can be allocated the list is unchanged and the mask is
// destroyed with the parameter.
bool ZVX_MaskList::append(std::unique_ptr<ZVX_Mask> mask) {
  std::unique_ptr<Item> it = ZVX_NewOwned<Item>();
  if (!it) return false;
  it->mask = std::move(mask);
  // The raw pointer is taken before the move, because "it" is empty afterwards. tail does not own
  // its cell; ownership runs from head through the next handles.
  Item* added = it.get();
  (tail ? tail->next : head) = std::move(it);
  tail = added;
  ++count;
  return true;
}

// Masks are tried in list order and the first hit decides. An empty list matches nothing.
int ZVX_MaskList::matches(const char* name) const {
  for (const Item* it = head.get(); it; it = it->next.get())
    if (it->mask && (*it->mask == name)) return 1;
  return 0;
}

// Walks from the head, so the cost grows with i. An index past the end gives null rather than
// reading beyond the list.
const ZVX_Mask* ZVX_MaskList::at(size_t i) const {
  const Item* it = head.get();
  while (it && i--) it = it->next.get();
  return it ? it->mask.get() : nullptr;
}

// ---------------------------------------------------------------- ZVX_Parms

ZVX_Parms::ZVX_Parms()
    : agentId{},
      defaultRetainBrokerEvents(10),
      maximumMessageLength(10240 * kKilobyte),
      defaultRefreshInterval(300),
      defaultRetainFlowEvents(10),
      retainProductEvents(10),
      defaultStatisticInterval(60),
      defaultFlowEventInterval(15),
      version(701),
      discoveryInterval(300),
      defaultHistoricalAccountingType(3),
      defaultRetainRecentSnapshotSamples(15),
      defaultRetainRecentArchiveSamples(5),
      defaultRetainRecentPubSubSamples(15),
      holdTimeForQuery(180),
      commandTimeoutInterval(300),
      maximumCommandRetryCount(1),
      maximumAgentCollectionThreads(43),
      defaultReplyQueueName{},
      defaultReplyQueueModel{},
      defaultCollectNodeData(0),
      defaultPersistentBrokerData(0) {
  std::strcpy(defaultReplyQueueName, "ZVX.AGENT.REPLY.QUEUE");
  std::strcpy(defaultReplyQueueModel, "SYSTEM.BROKER.MODEL.QUEUE");
  // Starts with a list of the single mask "*", which stays in force until a root attribute
  // supplies a list that can be built.
  defaultTakeActionAuthUsers = setupTakeActionAuthUsers("*");
}

ZVX_Parms::~ZVX_Parms() = default;

// An exact, case-sensitive search that returns null when the broker has no record. The pointer
// leads into a record on the heap, so it stays valid when the vector of owning pointers grows.
const BrokerParmData* ZVX_Parms::brokerRecord(const char* brokerName) const {
  for (const std::unique_ptr<BrokerRecord>& r : brokerRecords)
    if (std::strcmp(r->values.name, brokerName) == 0) return &r->values;
  return nullptr;
}

// Returns 1 when the settings can be used and 0 when the file was refused or an item failed.
// Nothing is rolled back on 0: values stored before the failure remain. Each return path calls
// dumpObject first, so the trace shows the values actually in force.
int ZVX_Parms::parse(int argc, char** argv) {
  Scope t(&tuParse);
  // Running without a parameter file is a normal case: the defaults stand and the result is 1.
  if (argc < 2 || !argv || !argv[1]) {
    dumpObject();
    return 1;
  }
  const char* path = argv[1];
  // The "e" in the mode asks for close-on-exec, so programs started later do not inherit the
  // descriptor.
  FILE* file = std::fopen(path, "re");
  // A file that cannot be opened is logged but still gives 1, leaving the defaults in force. A
  // file that is too large gives 0 instead.
  if (!file) {
    ZVX_Log("zvxaparm.001", 0, 1, ZVXA052E, "s", path);
    dumpObject();
    return 1;
  }
  struct stat st;
  // st_size is meaningful as a content length only for a regular file. Pipes and the like pass
  // this test and are limited by the running count in the read loop.
  if (fstat(fileno(file), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > kMaxFileSize)) {
    ZVX_Log("zvxaparm.051", 0, 1, ZVXA055E, "");
    std::fclose(file);
    dumpObject();
    return 0;
  }
  std::unique_ptr<ZVX_JX_Message> buffer = ZVX_NewOwned<ZVX_JX_Message>();
  if (!buffer) {
    terminateOnNew("ZVX_Parms__ZVX_JX_Message");
    std::fclose(file);
    dumpObject();
    return 0;
  }

  // Line ends are read as blanks (docs/decisions.md); text before the first
  // "<" of the first piece is dropped.
  int result = 1;
  // appended holds back blanks until some real text is stored, so the buffer cannot start with a
  // blank made from a line end. firstCounted marks that the first piece with text has yet to be
  // searched for "<".
  bool appended = false;
  bool firstCounted = true;
  char piece[kLinePiece];
  long taken = 0;  // bytes read, bounded also for a file that is not regular or grows
  while (std::fgets(piece, sizeof piece, file)) {
    taken += static_cast<long>(std::strlen(piece));
    // Tested before the piece is written, so the buffer does not take in text beyond the limit.
    // The -1 is turned into a logged failure with result 0 after the loop.
    if (taken > kMaxFileSize) {
      result = -1;
      break;
    }
    if (piece[0] == '\0') continue;
    // Either an empty line or the end of a line whose length is a multiple of 79. A line of 79
    // characters comes as one full piece and then "\n" alone, and this blank is what separates it
    // from the next line.
    if (piece[0] == '\n') {
      if (appended && !buffer->write(1, " ")) {
        result = -1;
        break;
      }
      continue;
    }
    char* lineEnd = std::strchr(piece, '\n');
    if (lineEnd) *lineEnd = '\0';
    const char* text = piece;
    if (firstCounted) {
      firstCounted = false;
      // A first piece of "xx<P a" is stored as "<P a". If it has no "<" it is dropped whole, and
      // the pieces after it are stored without this search.
      text = std::strchr(piece, '<');
      if (!text) continue;
    }
    size_t n = std::strlen(text);
    if (n && !buffer->write(n, text)) {
      result = -1;
      break;
    }
    if (n) appended = true;
    // The blank keeps attributes on neighbouring lines apart. A piece without a line end is the
    // middle of a long line and gets none, otherwise names and values longer than a piece would be
    // broken up.
    if (lineEnd && appended && !buffer->write(1, " ")) {
      result = -1;
      break;
    }
  }

  // A failed write and an exceeded limit both arrive here as -1; callers of parse see only 0 or 1.
  if (result < 0) {
    ZVX_Log("zvxaparm.004", 0, 1, ZVXA055E, "");
    result = 0;
  } else if (!buffer->bufferPointer() || buffer->messageLength() == 0) {
    // A file that yields no text counts as one with no settings: the defaults remain and the
    // parser is never started.
    result = 1;
  } else if (!ZVX_XML_ReplyMessage::initXMLParser()) {
    ZVX_Log("zvxaparm.003", 0, 1, ZVXA054E, "");
    result = 0;
  } else {
    // The document is built on the buffer, so the buffer is released only after the document is
    // gone.
    std::unique_ptr<ZVX_XML_ReplyMessage> document = ZVX_NewOwned<ZVX_XML_ReplyMessage>(buffer.get(), XML_DATA_BUFFER);
    if (!document) {
      terminateOnNew("ZVX_Parms__ZVX_XML_ReplyMessage");
      result = 0;
    } else if (document->getStatus() != 0) {
      ZVX_Log("zvxaparm.002", 0, 1, ZVXA053E, "s", path);
      document->dumpParseData("Agent Parameters");
      result = 0;
    } else {
      result = setAllParms(document.get());
    }
    document.reset();  // before the parser is terminated
    ZVX_XML_ReplyMessage::termXMLParser();
  }
  buffer.reset();
  std::fclose(file);
  dumpObject();
  return result;
}

// Returns 0 if one or more items failed, yet goes on to the end, so a single run reports the
// problems of all items and the good ones still take effect.
int ZVX_Parms::setAllParms(ZVX_XML_ReplyMessage* document) {
  Scope t(&tuSetAll);
  if (!document || !document->getXMLHandle()) return 0;
  int ok = 1;
  // Attributes first, then the elements in document order; the tree is walked once.
  forEachItem(document->getXMLHandle(), true, [&](const char* listed, CZRJNode* child) {
    if (!child) {
      // Attributes come first because readMonitorBroker copies two of the root's flags into each
      // new record. If elements were read earlier, those records would get the built-in flags
      // instead of the file's.
      if (!readRootAttribute(document, listed)) ok = 0;
      return;
    }
    bool broker = sameName(listed, kMonitorBroker);
    bool qmgr = sameName(listed, kConnectQueueManager);
    if (!broker && !qmgr) {
      // An unknown element is only warned about; it does not make the result 0.
      ZVX_Log("zvxaparm.050", 0, 1, ZVXA058W, "ss", listed, "");
      return;
    }
    int r = broker ? readMonitorBroker(document, child) : readConnectQueueManager(document, child);
    if (!r) ok = 0;
  });
  return ok;
}

// Finds the one rule that fits the name and returns. A refused number, an empty or overlong queue
// name and an unknown attribute are logged and still give 1. The result is 0 when an agent id,
// queue name, user list or flag has no usable text, or when the user list cannot be built.
int ZVX_Parms::readRootAttribute(ZVX_XML_ReplyMessage* doc, const char* listed) {
  // Integers that must be 1 or more; a refused value keeps the default.
  struct IntRule {
    const char* name;
    int* field;
    const char* key;
    const char* messageName;  // the name ZVXA057W shows
  };
  // The names start with "@" to match what forEachItem hands over; adding 1 to the pointer drops
  // it for messages. A new integer setting with a minimum of 1 needs only a row here.
  const IntRule rules[] = {
      {ZVX_CONSTR_PARM_DEFAULTRETAINBROKEREVENTS, &defaultRetainBrokerEvents, "zvxaparm.006",
       ZVX_CONSTR_PARM_DEFAULTRETAINBROKEREVENTS + 1},
      {ZVX_CONSTR_PARM_DEFAULTREFRESHINTERVAL, &defaultRefreshInterval, "zvxaparm.008",
       ZVX_CONSTR_PARM_DEFAULTREFRESHINTERVAL + 1},
      {ZVX_CONSTR_PARM_DEFAULTRETAINFLOWEVENTS, &defaultRetainFlowEvents, "zvxaparm.009",
       ZVX_CONSTR_PARM_DEFAULTRETAINFLOWEVENTS + 1},
      {ZVX_CONSTR_PARM_RETAINPRODUCTEVENTS, &retainProductEvents, "zvxaparm.010",
       ZVX_CONSTR_PARM_RETAINPRODUCTEVENTS + 1},
      {ZVX_CONSTR_PARM_DISCOVERYINTERVAL, &discoveryInterval, "zvxaparm.011",
       ZVX_CONSTR_PARM_DISCOVERYINTERVAL + 1},
      {ZVX_CONSTR_PARM_DEFAULTSTATISTICINTERVAL, &defaultStatisticInterval, "zvxaparm.012",
       ZVX_CONSTR_PARM_STATINTERVAL_MSG},
      {ZVX_CONSTR_PARM_DEFAULTFLOWEVENTINTERVAL, &defaultFlowEventInterval, "zvxaparm.013",
       ZVX_CONSTR_PARM_DEFAULTFLOWEVENTINTERVAL + 1},
      {ZVX_CONSTR_PARM_DEFAULTRETAINRECENTSNAPSHOTSAMPLES, &defaultRetainRecentSnapshotSamples, "zvxaparm.019",
       ZVX_CONSTR_PARM_DEFAULTRETAINRECENTSNAPSHOTSAMPLES + 1},
      {ZVX_CONSTR_PARM_DEFAULTRETAINRECENTARCHIVESAMPLES, &defaultRetainRecentArchiveSamples, "zvxaparm.020",
       ZVX_CONSTR_PARM_DEFAULTRETAINRECENTARCHIVESAMPLES + 1},
      {ZVX_CONSTR_PARM_DEFAULTRETAINRECENTPUBSUBSAMPLES, &defaultRetainRecentPubSubSamples, "zvxaparm.021",
       ZVX_CONSTR_PARM_DEFAULTRETAINRECENTPUBSUBSAMPLES + 1},
      {ZVX_CONSTR_PARM_HOLDTIMEFORQUERY, &holdTimeForQuery, "zvxaparm.022", ZVX_CONSTR_PARM_HOLDTIMEFORQUERY + 1},
      {ZVX_CONSTR_PARM_COMMANDTIMEOUTINTERVAL, &commandTimeoutInterval, "zvxaparm.045",
       ZVX_CONSTR_PARM_COMMANDTIMEOUTINTERVAL + 1},
      {ZVX_CONSTR_PARM_MAXIMUMCOMMANDRETRYCOUNT, &maximumCommandRetryCount, "zvxaparm.046",
       ZVX_CONSTR_PARM_MAXIMUMCOMMANDRETRYCOUNT + 1},
      {ZVX_CONSTR_PARM_MAXIMUMAGENTCOLLECTIONTHREADS, &maximumAgentCollectionThreads, "zvxaparm.047",
       ZVX_CONSTR_PARM_MAXIMUMAGENTCOLLECTIONTHREADS + 1},
  };
  for (const IntRule& r : rules) {
    if (!sameName(listed, r.name)) continue;
    int v = asSigned(doc->getXMLIntField(listed));
    if (v < 1) {
      ZVX_Log(r.key, 0, 1, ZVXA057W, "si", r.messageName, v);
      // A negative value such as -5 gives only the message above, while 0 is also passed to
      // logError.
      if (v == 0) doc->logError(r.name + 1, 0);
    } else {
      *r.field = v;
    }
    return 1;
  }

  if (sameName(listed, ZVX_CONSTR_PARM_MAXIMUMMESSAGELENGTH)) {
    int v = asSigned(doc->getXMLIntField(listed));
    if (v < 1) {
      ZVX_Log("zvxaparm.007", 0, 1, ZVXA057W, "si", ZVX_CONSTR_PARM_MAXIMUMMESSAGELENGTH + 1, v);
      if (v == 0) doc->logError(ZVX_CONSTR_PARM_MAXIMUMMESSAGELENGTH + 1, 0);
    } else {
      // The limit is applied before multiplying. A value of 200000 becomes 102400 and is stored as
      // 104857600 bytes, whereas 3000000 times 1024 would not fit an int.
      if (v > kMaxMessageLengthKB) v = kMaxMessageLengthKB;
      maximumMessageLength = v * kKilobyte;
    }
    return 1;
  }

  if (sameName(listed, ZVX_CONSTR_PARM_VERSION)) {
    int v = asSigned(doc->getXMLIntField(listed));
    // Only 0 is refused here, so a negative version is stored, unlike the settings in the table
    // above.
    if (v != 0)
      version = v;
    else
      doc->logError(ZVX_CONSTR_PARM_VERSION + 1, 1);
    return 1;
  }

  if (sameName(listed, ZVX_CONSTR_PARM_AGENTID)) {
    const char* text = doc->getXMLField(listed);
    if (!text) {
      doc->logError(ZVX_CONSTR_PARM_AGENTID + 1, 1);
      return 0;
    }
    size_t n = std::strlen(text);
    if (n > kAgentIdLength) {
      ZVX_Log("zvxaparm.005", 0, 1, ZVXA056W, "ss", ZVX_CONSTR_PARM_AGENTID + 1, text);
      // The rest of the id is still used after the warning; only its first four bytes count.
      n = kAgentIdLength;
    }
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      // Plain ASCII ranges make the result independent of the locale. "a-b.c" is first cut to
      // "a-b." and then stored as "a_b_". A character of several bytes gives one underscore for
      // each byte kept.
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      agentId[i] = alnum ? static_cast<char>(c) : '_';
    }
    agentId[n] = '\0';
    return 1;
  }

  struct QueueRule {
    const char* name;
    char* field;
    const char* emptyKey;
    const char* longKey;
  };
  const QueueRule queues[] = {
      {ZVX_CONSTR_PARM_DEFAULTREPLYQUEUENAME, defaultReplyQueueName, "zvxaparm.014", "zvxaparm.015"},
      {ZVX_CONSTR_PARM_DEFAULTREPLYQUEUEMODEL, defaultReplyQueueModel, "zvxaparm.016", "zvxaparm.017"},
  };
  for (const QueueRule& q : queues) {
    if (!sameName(listed, q.name)) continue;
    const char* text = doc->getXMLField(listed);
    if (!text) {
      doc->logError(q.name + 1, 1);
      return 0;
    }
    // An empty name is refused, so the default queue name stays in place.
    if (!*text) {
      ZVX_Log(q.emptyKey, 0, 1, ZVXA057W, "si", q.name + 1, 0);
      return 1;
    }
    // A longer name is refused, never cut into another name (docs/decisions.md).
    if (std::strlen(text) > kQueueNameLength) {
      ZVX_Log(q.longKey, 0, 1, ZVXA056W, "ss", q.name + 1, text);
      return 1;
    }
    // The length was checked just before, so nothing is cut here; the call copies the text and
    // terminates it.
    copyCut(q.field, text, kQueueNameLength);
    return 1;
  }

  if (sameName(listed, ZVX_CONSTR_PARM_DEFAULTTAKEACTIONAUTHUSERS)) {
    const char* text = doc->getXMLField(listed);
    if (!text) {
      doc->logError(ZVX_CONSTR_PARM_DEFAULTTAKEACTIONAUTHUSERS + 1, 1);
      return 0;
    }
    CutText cut(text);
    std::unique_ptr<ZVX_MaskList> list = setupTakeActionAuthUsers(cut.buffer);
    // The new list is complete before it replaces the old one, so a failure leaves the previous
    // list in force.
    if (!list) return 0;
    defaultTakeActionAuthUsers = std::move(list);
    return 1;
  }

  if (sameName(listed, ZVX_CONSTR_PARM_DEFAULTHISTORICALACCOUNTINGTYPE)) {
    const char* text = doc->getXMLField(listed);
    if (!text) {
      doc->logError(ZVX_CONSTR_PARM_DEFAULTHISTORICALACCOUNTINGTYPE + 1, 1);
      return 1;
    }
    CutText cut(text);
    // Type 0 means the word was not recognised; the current default is then kept.
    int type = getHistoricalAccountingType(cut.buffer);
    if (type == 0)
      ZVX_Log("zvxaparm.018", 0, 1, ZVXA057W, "si", ZVX_CONSTR_PARM_DEFAULTHISTORICALACCOUNTINGTYPE + 1, 0);
    else
      defaultHistoricalAccountingType = type;
    return 1;
  }

  struct FlagRule {
    const char* name;
    int* field;
  };
  const FlagRule flags[] = {
      {ZVX_CONSTR_PARM_DEFAULTCOLLECTNODEDATA, &defaultCollectNodeData},
      {ZVX_CONSTR_PARM_DEFAULTPERSISTENTBROKERDATA, &defaultPersistentBrokerData},
  };
  for (const FlagRule& f : flags) {
    if (!sameName(listed, f.name)) continue;
    // A missing text also gives -1, so it is handled like a word that is neither YES nor NO.
    int v = yesNo(doc->getXMLField(listed));
    if (v < 0) {
      doc->logError(f.name + 1, 1);
      return 0;
    }
    *f.field = v;
    return 1;
  }

  ZVX_Log("zvxaparm.050", 0, 1, ZVXA058W, "ss", listed, "");
  return 1;
}

// Collects the attributes into locals and creates a record only once the name is known to be
// present and new. A bad attribute sets ok to 0 but the record is still stored with its other
// values, so a result of 0 does not mean the broker was left out.
int ZVX_Parms::readMonitorBroker(ZVX_XML_ReplyMessage* doc, CZRJNode* element) {
  int ok = 1;
  // These four point at text obtained from the document. They are used again after the loop, so
  // that text has to stay valid until it has been duplicated into the record.
  const char* name = nullptr;
  const char* alias = nullptr;
  const char* componentDirectory = nullptr;
  const char* authUsers = nullptr;
  BrokerParmData values;
  // A flag has no spare value for "not given", since 0 means NO. The defaults are therefore copied
  // now, and determineBrokerParms takes the record's flags without a test.
  values.collectNodeData = defaultCollectNodeData;
  values.persistentBrokerData = defaultPersistentBrokerData;

  struct IntRule {
    const char* name;
    int* field;
    const char* key;
  };
  const IntRule rules[] = {
      {ZVX_CONSTR_PARM_RETAINBROKEREVENTS, &values.retainBrokerEvents, "zvxaparm.023"},
      {ZVX_CONSTR_PARM_RETAINFLOWEVENTS, &values.retainFlowEvents, "zvxaparm.024"},
      {ZVX_CONSTR_PARM_STATISTICINTERVAL, &values.statisticInterval, "zvxaparm.025"},
      {ZVX_CONSTR_PARM_FLOWEVENTINTERVAL, &values.flowEventInterval, "zvxaparm.026"},
      {ZVX_CONSTR_PARM_RETAINRECENTSNAPSHOTSAMPLES, &values.retainRecentSnapshotSamples, "zvxaparm.028"},
      {ZVX_CONSTR_PARM_RETAINRECENTARCHIVESAMPLES, &values.retainRecentArchiveSamples, "zvxaparm.029"},
      {ZVX_CONSTR_PARM_RETAINRECENTPUBSUBSAMPLES, &values.retainRecentPubSubSamples, "zvxaparm.030"},
      {ZVX_CONSTR_PARM_REFRESHINTERVAL, &values.refreshInterval, "zvxaparm.032"},
  };
  struct FlagRule {
    const char* name;
    int* field;
  };
  const FlagRule flags[] = {
      {ZVX_CONSTR_PARM_COLLECTNODEDATA, &values.collectNodeData},
      {ZVX_CONSTR_PARM_PERSISTENTBROKERDATA, &values.persistentBrokerData},
  };

  for (const std::string& item : itemNames(element)) {
    const char* listed = item.c_str();
    // Child elements have no "@" in front; none are expected inside this element, so they are
    // warned about and passed over.
    if (listed[0] != '@') {
      ZVX_Log("zvxaparm.033", 0, 1, ZVXA058W, "ss", kMonitorBroker, listed);
      continue;
    }
    bool handled = false;
    for (const IntRule& r : rules) {
      if (!sameName(listed, r.name)) continue;
      handled = true;
      int v = asSigned(doc->getArrayIntField(listed, &element));
      // A refused number is stored as 0, which makes determineBrokerParms use the default. With a
      // default interval of 60, a broker value of -5 is logged and the lookup gives 60.
      if (v < 1) {
        ZVX_Log(r.key, 0, 1, ZVXA057W, "si", r.name + 1, v);
        if (v == 0) doc->logError(r.name + 1, 0);
        *r.field = 0;
      } else {
        *r.field = v;
      }
    }
    for (const FlagRule& f : flags) {
      if (!sameName(listed, f.name)) continue;
      handled = true;
      int v = yesNo(doc->getArrayField(listed, &element));
      // The field keeps the default it was given above, while the element as a whole is reported
      // as failed.
      if (v < 0) {
        doc->logError(f.name + 1, 1);
        ok = 0;
      } else {
        *f.field = v;
      }
    }
    if (handled) continue;

    if (sameName(listed, ZVX_CONSTR_PARM_NAME)) {
      name = doc->getArrayField(listed, &element);
      if (!name) {
        doc->logError("MonitorBroker.name", 1);
        ok = 0;
      }
    } else if (sameName(listed, ZVX_CONSTR_PARM_ALIAS)) {
      const char* text = doc->getArrayField(listed, &element);
      // A missing or blank alias is treated as no alias and is not an error.
      alias = (text && hasNonBlank(text)) ? text : nullptr;
      // A subnode name must be plain text: the broker is then monitored under its name.
      if (alias && (!zvxfw::validUtf8(alias, std::strlen(alias)) || zvxfw::hasControls(alias, std::strlen(alias)))) {
        ZVX_Log("zvxaparm.034", 0, 1, ZVXA057W, "ss", ZVX_CONSTR_PARM_ALIAS + 1, alias);
        alias = nullptr;
      }
    } else if (sameName(listed, ZVX_CONSTR_PARM_COMPONENTDIRECTORY)) {
      const char* text = doc->getArrayField(listed, &element);
      if (!text) {
        doc->logError("MonitorBroker.componentDirectory", 1);
        ok = 0;
      }
      // A blank directory is treated as not given; only a missing text counts as a failure.
      componentDirectory = (text && hasNonBlank(text)) ? text : nullptr;
    } else if (sameName(listed, ZVX_CONSTR_PARM_TAKEACTIONAUTHUSERS)) {
      authUsers = doc->getArrayField(listed, &element);
      if (!authUsers) {
        doc->logError("MonitorBroker.takeActionAuthUsers", 1);
        ok = 0;
      }
    } else if (sameName(listed, ZVX_CONSTR_PARM_HISTORICALACCOUNTINGTYPE)) {
      const char* text = doc->getArrayField(listed, &element);
      if (!text) {
        doc->logError("MonitorBroker.historicalAccountingType", 1);
      } else {
        CutText cut(text);
        // An unknown word leaves 0 in the record, which means the default type applies at lookup.
        values.historicalAccountingType = getHistoricalAccountingType(cut.buffer);
        if (values.historicalAccountingType == 0)
          ZVX_Log("zvxaparm.027", 0, 1, ZVXA057W, "si", ZVX_CONSTR_PARM_HISTORICALACCOUNTINGTYPE + 1, 0);
      }
    } else {
      ZVX_Log("zvxaparm.033", 0, 1, ZVXA058W, "ss", kMonitorBroker, listed);
    }
  }

  // Without a name no lookup could find the record, so nothing is stored.
  if (!name || !*name) {
    ZVX_Log("zvxaparm.036", 0, 1, ZVXA060E, "s", kMonitorBroker);
    return 0;
  }
  // The first definition of a broker wins. A later one is dropped whole, not merged, but errors
  // found in its attributes still show in the result.
  if (brokerNames.count(name)) {
    ZVX_Log("zvxaparm.035", 0, 1, ZVXA059W, "ss", kMonitorBroker, name);
    return ok;
  }

  std::unique_ptr<BrokerRecord> record = ZVX_NewOwned<BrokerRecord>();
  if (!record) {
    terminateOnNew("ZVX_Parms__BrokerParmData");
    return 0;
  }
  // Copies the numbers and flags; the text and list pointers are set below to what the record
  // itself owns, so they do not outlive their data.
  record->values = values;
  record->name.reset(duplicate(name));
  if (!record->name) {
    record.reset();
    terminateOnNew("ZVX_Parms__brokerName");
    return 0;
  }
  BrokerParmData& stored = record->values;
  // values.name points into the same record. Moving the owning pointer into the vector later does
  // not move the record, so this pointer stays good.
  stored.name = record->name.get();
  // Not representable in the local code page: the UTF-8 text is kept (whole characters only).
  copyCut(stored.nativeName, ZVX_ToLocal(name).c_str(), sizeof stored.nativeName - 1);
  if (alias) {
    record->alias.reset(duplicate(alias));
    stored.alias = record->alias.get();
    // Losing the alias to a failed allocation does not discard the record; its alias simply
    // remains null.
    if (!stored.alias) terminateOnNew("ZVX_Parms__BrokerParmData");
  }
  if (componentDirectory) {
    record->componentDirectory.reset(duplicate(componentDirectory));
    stored.componentDirectory = record->componentDirectory.get();
    if (!stored.componentDirectory) terminateOnNew("ZVX_Parms__BrokerParmData");
  }
  if (authUsers) {
    // The record owns the list and values only borrows it. If the list cannot be built the pointer
    // is null, and the broker falls back to the default users.
    record->takeActionAuthUsers = setupTakeActionAuthUsers(authUsers);
    stored.takeActionAuthUsers = record->takeActionAuthUsers.get();
    if (!stored.takeActionAuthUsers) ok = 0;
  }
  // The name goes in from the record's own copy, not from the document's text, and only once the
  // record is complete.
  brokerNames.insert(stored.name);
  brokerRecords.push_back(std::move(record));
  return ok;
}

// Works like readMonitorBroker, but all values are short texts held in fixed arrays, so the record
// needs no separate allocations for them.
int ZVX_Parms::readConnectQueueManager(ZVX_XML_ReplyMessage* doc, CZRJNode* element) {
  int ok = 1;
  bool haveName = false;
  // Separates a name that was too long from one that was absent. The first is already logged and
  // does not fail the file by itself; the second is an error.
  bool nameRefused = false;
  char name[kQueueNameLength + 1] = {};
  char replyQueueName[kQueueNameLength + 1] = {};
  char replyQueueModel[kQueueNameLength + 1] = {};

  struct QueueRule {
    const char* name;
    char* field;
    const char* longKey;
    const char* emptyKey;
    const char* context;
  };
  const QueueRule rules[] = {
      {ZVX_CONSTR_PARM_REPLYQUEUENAME, replyQueueName, "zvxaparm.038", "zvxaparm.039",
       "ConnectQueueManager.replyQueueName"},
      {ZVX_CONSTR_PARM_REPLYQUEUEMODEL, replyQueueModel, "zvxaparm.040", "zvxaparm.041",
       "ConnectQueueManager.replyQueueModel"},
  };

  for (const std::string& item : itemNames(element)) {
    const char* listed = item.c_str();
    // Null for a child element, which therefore matches no rule and ends in the warning at the
    // bottom of the loop.
    const char* attr = listed[0] == '@' ? listed + 1 : nullptr;
    if (attr && sameName(listed, ZVX_CONSTR_PARM_NAME)) {
      const char* text = doc->getArrayField(listed, &element);
      if (!text) {
        doc->logError("ConnectQueueManager.name", 1);
        ok = 0;
        continue;
      }
      if (std::strlen(text) > kQueueNameLength) {
        // No queue manager has this name: the element is not used.
        ZVX_Log("zvxaparm.037", 0, 1, ZVXA056W, "ss", ZVX_CONSTR_PARM_NAME + 1, text);
        nameRefused = true;
        continue;
      }
      copyCut(name, text, kQueueNameLength);
      haveName = true;
      continue;
    }
    bool handled = false;
    for (const QueueRule& r : rules) {
      if (!attr || !sameName(listed, r.name)) continue;
      handled = true;
      const char* text = doc->getArrayField(listed, &element);
      if (!text) {
        doc->logError(r.context, 1);
        ok = 0;
        break;
      }
      // A name of 49 bytes or more is refused, not shortened, since a shortened name could be that
      // of another queue. The field stays empty and the default is used at lookup.
      if (std::strlen(text) > kQueueNameLength) {
        ZVX_Log(r.longKey, 0, 1, ZVXA056W, "ss", r.name + 1, text);
        break;
      }
      // Empty text is logged and then stored as empty, which determineQmgrParms also reads as "use
      // the default".
      if (!*text) ZVX_Log(r.emptyKey, 0, 1, ZVXA057W, "si", r.name + 1, 0);
      copyCut(r.field, text, kQueueNameLength);
    }
    if (!handled) ZVX_Log("zvxaparm.042", 0, 1, ZVXA058W, "ss", kConnectQueueManager, listed);
  }

  // The refused name was reported in the loop, so the message about a missing name is skipped.
  if (nameRefused && !haveName) return ok;
  if (!haveName || !name[0]) {
    ZVX_Log("zvxaparm.044", 0, 1, ZVXA060E, "s", kConnectQueueManager);
    return 0;
  }
  // As with brokers, the first definition stays and the repeated one is ignored.
  if (qmgrNames.count(name)) {
    ZVX_Log("zvxaparm.043", 0, 1, ZVXA059W, "ss", kConnectQueueManager, name);
    return ok;
  }
  std::unique_ptr<QmgrParmData> record = ZVX_NewOwned<QmgrParmData>();
  if (!record) {
    terminateOnNew("ZVX_Parms__QmgrParmData");
    return 0;
  }
  // Whole arrays are copied with the destination's size, so the record's arrays must not be larger
  // than the locals, which hold 48 bytes and a terminator.
  std::memcpy(record->name, name, sizeof record->name);
  std::memcpy(record->replyQueueName, replyQueueName, sizeof record->replyQueueName);
  std::memcpy(record->replyQueueModel, replyQueueModel, sizeof record->replyQueueModel);
  qmgrNames.insert(record->name);
  qmgrRecords.push_back(std::move(record));
  return ok;
}

void ZVX_Parms::dumpObject() {
  Scope t(&tuDump);
  // Leaves before any formatting when detailed tracing is off.
  if (!t.detail()) return;
  DUV1_Unit* u = t.get();
  DUV1_Printf(u, "ZVXAgent parameter contents:");
  DUV1_Printf(u, "  agentId = %s", agentId);
  DUV1_Printf(u, "  defaultRetainBrokerEvents = %d", defaultRetainBrokerEvents);
  DUV1_Printf(u, "  maximumMessageLength = %d", maximumMessageLength);
  DUV1_Printf(u, "  defaultRefreshInterval = %d", defaultRefreshInterval);
  DUV1_Printf(u, "  defaultRetainFlowEvents = %d", defaultRetainFlowEvents);
  DUV1_Printf(u, "  retainProductEvents = %d", retainProductEvents);
  DUV1_Printf(u, "  defaultStatisticInterval = %d", defaultStatisticInterval);
  DUV1_Printf(u, "  defaultFlowEventInterval = %d", defaultFlowEventInterval);
  DUV1_Printf(u, "  version = %d", version);
  DUV1_Printf(u, "  discoveryInterval = %d", discoveryInterval);
  DUV1_Printf(u, "  defaultHistoricalAccountingType = %d", defaultHistoricalAccountingType);
  DUV1_Printf(u, "  defaultRetainRecentSnapshotSamples = %d", defaultRetainRecentSnapshotSamples);
  DUV1_Printf(u, "  defaultRetainRecentArchiveSamples = %d", defaultRetainRecentArchiveSamples);
  DUV1_Printf(u, "  defaultRetainRecentPubSubSamples = %d", defaultRetainRecentPubSubSamples);
  DUV1_Printf(u, "  holdTimeForQuery = %d", holdTimeForQuery);
  DUV1_Printf(u, "  commandTimeoutInterval = %d", commandTimeoutInterval);
  DUV1_Printf(u, "  maximumCommandRetryCount = %d", maximumCommandRetryCount);
  DUV1_Printf(u, "  maximumAgentCollectionThreads = %d", maximumAgentCollectionThreads);
  DUV1_Printf(u, "  defaultReplyQueueName = %s", defaultReplyQueueName);
  DUV1_Printf(u, "  defaultReplyQueueModel = %s", defaultReplyQueueModel);
  // at(i) can be used without a null test because i stays below entries() and
  // setupTakeActionAuthUsers adds no null masks.
  for (size_t i = 0; defaultTakeActionAuthUsers && i < defaultTakeActionAuthUsers->entries(); ++i)
    DUV1_Printf(u, "  defaultTakeActionAuthUsers[%zu] = %s", i, defaultTakeActionAuthUsers->at(i)->getMask());
  DUV1_Printf(u, "  defaultCollectNodeData = %d", defaultCollectNodeData);
  DUV1_Printf(u, "  defaultPersistentBrokerData = %d", defaultPersistentBrokerData);
  // Goes backwards, so the record read last is printed first. Zeros are shown as stored, before
  // any default is applied.
  for (auto r = brokerRecords.rbegin(); r != brokerRecords.rend(); ++r) {
    const BrokerParmData* b = &(*r)->values;
    DUV1_Printf(u, "  MonitorBroker name = %s", b->name);
    DUV1_Printf(u, "    nativeName = %s", b->nativeName);
    DUV1_Printf(u, "    alias = %s", b->alias ? b->alias : "(none)");
    DUV1_Printf(u, "    componentDirectory = %s", b->componentDirectory ? b->componentDirectory : "(none)");
    DUV1_Printf(u, "    statisticInterval = %d", b->statisticInterval);
    DUV1_Printf(u, "    flowEventInterval = %d", b->flowEventInterval);
    DUV1_Printf(u, "    retainBrokerEvents = %d", b->retainBrokerEvents);
    DUV1_Printf(u, "    retainFlowEvents = %d", b->retainFlowEvents);
    DUV1_Printf(u, "    historicalAccountingType = %d", b->historicalAccountingType);
    DUV1_Printf(u, "    retainRecentSnapshotSamples = %d", b->retainRecentSnapshotSamples);
    DUV1_Printf(u, "    retainRecentArchiveSamples = %d", b->retainRecentArchiveSamples);
    DUV1_Printf(u, "    retainRecentPubSubSamples = %d", b->retainRecentPubSubSamples);
    DUV1_Printf(u, "    refreshInterval = %d", b->refreshInterval);
    for (size_t i = 0; b->takeActionAuthUsers && i < b->takeActionAuthUsers->entries(); ++i)
      DUV1_Printf(u, "    takeActionAuthUsers[%zu] = %s", i, b->takeActionAuthUsers->at(i)->getMask());
    DUV1_Printf(u, "    collectNodeData = %d", b->collectNodeData);
    DUV1_Printf(u, "    persistentBrokerData = %d", b->persistentBrokerData);
  }
  for (auto r = qmgrRecords.rbegin(); r != qmgrRecords.rend(); ++r) {
    const QmgrParmData* q = r->get();
    DUV1_Printf(u, "  ConnectQueueManager name = %s", q->name);
    DUV1_Printf(u, "    replyQueueName = %s", q->replyQueueName);
    DUV1_Printf(u, "    replyQueueModel = %s", q->replyQueueModel);
  }
}

// ---------------------------------------------------------------- lookups

std::unique_ptr<BrokerParmData> ZVX_Parms::determineBrokerParms(const char* brokerName) {
  Scope t(&tuBroker);
  if (!brokerName || !*brokerName) return nullptr;
  std::unique_ptr<BrokerParmData> copy = ZVX_NewOwned<BrokerParmData>();
  if (!copy) {
    terminateOnNew("ZVX_Parm__BrokerParmData__determine");
    return nullptr;
  }
  // The result borrows its pointers: name is the caller's own text, while alias, directory and
  // user list belong to this object. Both the argument and this object must outlive the returned
  // copy.
  copy->name = brokerName;
  copy->statisticInterval = defaultStatisticInterval;
  copy->flowEventInterval = defaultFlowEventInterval;
  copy->retainBrokerEvents = defaultRetainBrokerEvents;
  copy->retainFlowEvents = defaultRetainFlowEvents;
  copy->historicalAccountingType = defaultHistoricalAccountingType;
  copy->retainRecentSnapshotSamples = defaultRetainRecentSnapshotSamples;
  copy->retainRecentArchiveSamples = defaultRetainRecentArchiveSamples;
  copy->retainRecentPubSubSamples = defaultRetainRecentPubSubSamples;
  copy->refreshInterval = defaultRefreshInterval;
  copy->takeActionAuthUsers = defaultTakeActionAuthUsers.get();
  copy->collectNodeData = defaultCollectNodeData;
  copy->persistentBrokerData = defaultPersistentBrokerData;
  // A broker without a record gets the defaults alone. Otherwise each value that is given replaces
  // its default: a refreshInterval of 120 overrides 300, while 0 leaves 300.
  if (const BrokerParmData* b = brokerRecord(brokerName)) {
    if (b->alias) copy->alias = b->alias;
    if (b->componentDirectory) copy->componentDirectory = b->componentDirectory;
    if (b->takeActionAuthUsers) copy->takeActionAuthUsers = b->takeActionAuthUsers;
    if (b->statisticInterval) copy->statisticInterval = b->statisticInterval;
    if (b->flowEventInterval) copy->flowEventInterval = b->flowEventInterval;
    if (b->retainBrokerEvents) copy->retainBrokerEvents = b->retainBrokerEvents;
    if (b->retainFlowEvents) copy->retainFlowEvents = b->retainFlowEvents;
    if (b->historicalAccountingType) copy->historicalAccountingType = b->historicalAccountingType;
    if (b->retainRecentSnapshotSamples) copy->retainRecentSnapshotSamples = b->retainRecentSnapshotSamples;
    if (b->retainRecentArchiveSamples) copy->retainRecentArchiveSamples = b->retainRecentArchiveSamples;
    if (b->retainRecentPubSubSamples) copy->retainRecentPubSubSamples = b->retainRecentPubSubSamples;
    if (b->refreshInterval) copy->refreshInterval = b->refreshInterval;
    // Copied without a test, because 0 is a real NO here and the default was already applied when
    // the record was read.
    copy->collectNodeData = b->collectNodeData;
    copy->persistentBrokerData = b->persistentBrokerData;
  }
  return copy;
}

// Gives a copy with its own arrays, so unlike the broker lookup it does not depend on the argument
// or this object afterwards. A name without a record gets the two default reply queue settings.
std::unique_ptr<QmgrParmData> ZVX_Parms::determineQmgrParms(const char* qmgrName) {
  Scope t(&tuQmgr);
  if (!qmgrName || !*qmgrName) return nullptr;
  std::unique_ptr<QmgrParmData> copy = ZVX_NewOwned<QmgrParmData>();
  if (!copy) {
    terminateOnNew("ZVX_Parm__QmgrParmData__determine");
    return nullptr;
  }
  copyCut(copy->name, qmgrName, kQueueNameLength);
  std::memcpy(copy->replyQueueName, defaultReplyQueueName, sizeof copy->replyQueueName);
  std::memcpy(copy->replyQueueModel, defaultReplyQueueModel, sizeof copy->replyQueueModel);
  for (const std::unique_ptr<QmgrParmData>& q : qmgrRecords) {
    // Compares the full argument, not the cut copy, so a name longer than 48 bytes matches no
    // record and gets the defaults.
    if (std::strcmp(q->name, qmgrName) != 0) continue;
    if (q->replyQueueName[0]) std::memcpy(copy->replyQueueName, q->replyQueueName, sizeof copy->replyQueueName);
    if (q->replyQueueModel[0])
      std::memcpy(copy->replyQueueModel, q->replyQueueModel, sizeof copy->replyQueueModel);
    break;
  }
  return copy;
}

int ZVX_Parms::isMonitoredBroker(const char* brokerName) {
  Scope t(&tuMonitored);
  // With no broker listed there is no restriction, so the answer is 1 for any name, even null.
  // Once one is listed, only brokers with a record count.
  if (brokerRecords.empty()) return 1;
  if (!brokerName) return 0;
  return brokerRecord(brokerName) ? 1 : 0;
}

// A broker's own list replaces the default list and is not added to it, so a user who matches only
// the default is refused for that broker. An unknown or empty broker name uses the default list.
int ZVX_Parms::isAuthorized(const char* userId, const char* brokerName) {
  Scope t(&tuAuth);
  const ZVX_MaskList* list = defaultTakeActionAuthUsers.get();
  if (brokerName && *brokerName) {
    const BrokerParmData* b = brokerRecord(brokerName);
    if (b && b->takeActionAuthUsers) list = b->takeActionAuthUsers;
  }
  // Without a list or a user id the answer is no.
  if (!list || !userId) return 0;
  return list->matches(userId);
}

// Tells whether persistent data is wanted anywhere. The default alone is enough for 1, even if all
// listed brokers say NO.
int ZVX_Parms::isPersistentBrokerData() {
  Scope t(&tuPersistent);
  if (defaultPersistentBrokerData) return 1;
  for (const std::unique_ptr<BrokerRecord>& r : brokerRecords)
    if (r->values.persistentBrokerData) return 1;
  return 0;
}

// Splits the text at commas into masks that ignore case. Blanks are kept, so "ann, bob" gives
// "ann" and " bob". Empty text gives one empty mask, and a comma at the end adds an empty mask as
// well. The result is a complete list or null, never a partial one.
std::unique_ptr<ZVX_MaskList> ZVX_Parms::setupTakeActionAuthUsers(const char* text) {
  Scope t(&tuMasks);
  if (!text) return nullptr;
  std::unique_ptr<ZVX_MaskList> list = ZVX_NewOwned<ZVX_MaskList>();
  if (!list) {
    terminateOnNew("ZVX_Parms__RWSlistCollectables");
    return nullptr;
  }
  const char* rest = text;
  for (;;) {
    const char* comma = std::strchr(rest, ',');
    // No comma left, or the rest begins with one: the whole rest is the last mask.
    bool last = !comma || comma == rest;
    // For "a,b,,c" the masks are "a", "b" and ",c": after "b" the rest begins with a comma, so it
    // is taken whole and the loop ends.
    size_t n = last ? std::strlen(rest) : static_cast<size_t>(comma - rest);
    std::unique_ptr<ZVX_Mask> mask;
    if (std::unique_ptr<char[]> piece{ZVX_NewArray<char>(n + 1)}) {
      std::memcpy(piece.get(), rest, n);
      piece[n] = '\0';
      mask = ZVX_NewOwned<ZVX_Mask>(piece.get(), ZVX_Mask::ignoreCase);
    }
    if (!mask || !list->append(std::move(mask))) {
      terminateOnNew("ZVX_Parms__ZVX_Mask");
      return nullptr;
    }
    if (last) break;
    rest = comma + 1;
  }
  return list;
}

// Compares without regard to case and returns 1 to 4. Zero is kept for null or unknown text, which
// lets the callers use it as "not given".
int ZVX_Parms::getHistoricalAccountingType(const char* text) {
  if (!text) return 0;
  if (ZVXUTF8stricmp(text, ZVX_CONSTR_PARM_ACCT_ALL) == 0) return 1;
  if (ZVXUTF8stricmp(text, ZVX_CONSTR_PARM_ACCT_SNAPSHOT) == 0) return 2;
  if (ZVXUTF8stricmp(text, ZVX_CONSTR_PARM_ACCT_ARCHIVE) == 0) return 3;
  if (ZVXUTF8stricmp(text, ZVX_CONSTR_PARM_ACCT_NONE) == 0) return 4;
  return 0;
}
