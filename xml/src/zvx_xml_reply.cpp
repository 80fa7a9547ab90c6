/*
 * Turns a broker's reply, a publication or a plain XML buffer into an object whose values are
 * looked up by path. The constructor picks the parse by message type; a broker reply is first
 * repaired in its own buffer. A publication's RFH2 header is walked for its folder, while the
 * trees of its body and of a <psc> folder can wait until a lookup needs them. Accessors give null
 * or 0 unless status is kStatusOK, and a failed lookup leaves its code in lastCode, from which
 * lastError makes the text.
 */
#include "zvx_xml_reply.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "zvx_constants.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"
#include "zvx_rfh2.h"
#include "zvx_xml_trace.h"

using zvx_xml_trace::Scope;

namespace {

constexpr const char* kRFH2Format = JXFMT_RF_HEADER_2;

// Adapter node types (entries 72 to 79 of the node-type names) whose replies may
// repeat a property, with the properties repaired for each.
constexpr int kFirstAdapterNodeType = 72;
// Each entry ends in '=', so the character behind a match has to be the opening quote of the
// value.
const char* const kInputProperties[] = {"messageSetProperty=", "transactionMode=", "messageDomainProperty="};
const char* const kRequestProperties[] = {"messageSetProperty="};

// A Scope at the top of a method names its unit. The accessors that answer from the folder record
// use the units of the tree accessors they stand in for.
ZVX_TRACE_UNIT(tuInit, "ZVX_XML_ReplyMessage::initXMLParser");
ZVX_TRACE_UNIT(tuTerm, "ZVX_XML_ReplyMessage::termXMLParser");
ZVX_TRACE_UNIT(tuCtor, "ZVX_XML_ReplyMessage::ZVX_XML_ReplyMessage");
ZVX_TRACE_UNIT(tuDtor, "ZVX_XML_ReplyMessage::~ZVX_XML_ReplyMessage");
ZVX_TRACE_UNIT(tuRepair, "ZVX_XML_ReplyMessage::removeDuplicatedMessageSetProperty");
ZVX_TRACE_UNIT(tuResult, "ZVX_XML_ReplyMessage::getOverallCompletionResult");
ZVX_TRACE_UNIT(tuReason, "ZVX_XML_ReplyMessage::getOverallCompletionReason");
ZVX_TRACE_UNIT(tuPubField, "ZVX_XML_ReplyMessage::getPublishField");
ZVX_TRACE_UNIT(tuPubLength, "ZVX_XML_ReplyMessage::getPublishArrayLength");
ZVX_TRACE_UNIT(tuPubHandle, "ZVX_XML_ReplyMessage::getPublishArrayHandle");
ZVX_TRACE_UNIT(tuField, "ZVX_XML_ReplyMessage::getXMLField");
ZVX_TRACE_UNIT(tuIntField, "ZVX_XML_ReplyMessage::getXMLIntField");
ZVX_TRACE_UNIT(tuArrLength, "ZVX_XML_ReplyMessage::getArrayLength");
ZVX_TRACE_UNIT(tuArrHandle, "ZVX_XML_ReplyMessage::getArrayHandle");
ZVX_TRACE_UNIT(tuArrField, "ZVX_XML_ReplyMessage::getArrayField");
ZVX_TRACE_UNIT(tuArrIntField, "ZVX_XML_ReplyMessage::getArrayIntField");
ZVX_TRACE_UNIT(tuInfo, "ZVX_XML_ReplyMessage::getInfoFieldName");
ZVX_TRACE_UNIT(tuTable, "ZVX_XML_ReplyMessage::getTableValues");
ZVX_TRACE_UNIT(tuLogError, "ZVX_XML_ReplyMessage::logError");
ZVX_TRACE_UNIT(tuDump, "ZVX_XML_ReplyMessage::dumpParseData");

// End of the start tag beginning at start (the position of its '>'), or npos.
size_t startTagEnd(std::string_view text, size_t start) {
  char quote = 0;
  for (size_t i = start + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      // Inside quotes only the same quote counts, so the '>' in a="x>y" does not end the tag.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    } else if (c == '<') {
      // A '<' outside quotes means that another tag begins before this one was closed.
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- parser library

int ZVX_XML_ReplyMessage::initXMLParser() {
  // Gives 1 when the library is ready, and 0 after logging the code and its text.
  Scope t(&tuInit);
  unsigned rc = zrjInitialize();
  if (zrjSucc(rc)) return 1;
  ZRJERROR err;
  zrjGetLastError(rc, err);
  ZVX_Log("zvxaxmlr.001", 0, 0, ZVXA091E, "si", "initializing parser", static_cast<int>(rc));
  ZVX_Log("zvxaxmlr.002", 0, 0, ZVXA092E, "s", err.text);
  return 0;
}

void ZVX_XML_ReplyMessage::termXMLParser() {
  // A failure shows only in the log, as the caller gets no result.
  Scope t(&tuTerm);
  unsigned rc = zrjTerminate();
  if (zrjSucc(rc)) return;
  ZRJERROR err;
  zrjGetLastError(rc, err);
  ZVX_Log("zvxaxmlr.003", 0, 0, ZVXA091E, "si", "terminating parser", static_cast<int>(rc));
  ZVX_Log("zvxaxmlr.004", 0, 0, ZVXA092E, "s", err.text);
}

// ---------------------------------------------------------------- construction

ZVX_XML_ReplyMessage::ZVX_XML_ReplyMessage(ZVX_JX_Message* msg, _XMLMessageType type, bool deferBody)
    : message(msg), messageType(type) {
  Scope t(&tuCtor);
  // Until something fails, lastError reports the success code.
  lastCode = ZRJERR_SUCC;
  switch (static_cast<int>(type)) {
    case XML_PUBSUB_MESSAGE:
      // Without a message nothing is parsed; the failed status makes the accessors answer null or
      // 0.
      if (!message) {
        status = kStatusParseFailed;
        keepError(ZRJERR_INVALID_POINTER);
        logError("initial message parse", 0);
        return;
      }
      parsePublication();
      if (!deferBody && bodyData) parseBody(bodyData, bodyLength);
      // Here bodyData still points into the message's data, which must stay in place and unchanged
      // until body() has parsed it. It is null when the header was refused or the message is a
      // response, and then nothing is pending.
      bodyPending = deferBody && bodyData;
      break;
    case XML_BROKER_REPLY:
      if (!message) {
        status = kStatusParseFailed;
        keepError(ZRJERR_INVALID_POINTER);
        logError("initial message parse", 0);
        return;
      }
      parseBrokerReply();
      break;
    case XML_DATA_BUFFER:
      if (!message) {
        status = kStatusParseFailed;
        keepError(ZRJERR_INVALID_POINTER);
        logError("initial message parse", 0);
        return;
      }
      // Takes the whole message buffer, where the other two types start from dataPointer() and
      // dataLength().
      parseBody(message->bufferPointer(), message->messageLength());
      break;
    default:
      status = kStatusWrongMessage;
      ZVX_Log("zvxaxmlr.006", 0, 0, ZVXA094E, "i", static_cast<int>(type));
      break;
  }
}

ZVX_XML_ReplyMessage::~ZVX_XML_ReplyMessage() {
  Scope t(&tuDtor);
}

// There is one slot: a later failure replaces the code, and a success does not clear it. Ask for
// lastError only after a call that failed.
void ZVX_XML_ReplyMessage::keepError(unsigned rc) { lastCode = rc; }

ZRJERROR ZVX_XML_ReplyMessage::lastError() const {
  ZRJERROR e;
  zrjGetLastError(lastCode, e);
  return e;
}

// Const for its callers, although the first call may parse a deferred body and fill bodyRoot.
CZRJNode* ZVX_XML_ReplyMessage::body() const {
  if (bodyPending) {
    // Cleared before the parse, so a body that does not parse is tried once and later calls return
    // null at once.
    bodyPending = false;
    documentData = bodyData;
    documentLength = bodyLength;
    // A publication's body that does not parse leaves it without a tree (as
    // when the constructor parses it).
    parseTree(bodyData, bodyLength);
  }
  return bodyRoot.get();
}

bool ZVX_XML_ReplyMessage::getBodyText(const char** data, uint32_t* length) const {
  // Looks at neither status nor the tree: the raw bytes of a body are available even if it was not
  // parsed or is not XML.
  if (!bodyData || !data || !length) return false;
  *data = bodyData;
  *length = bodyLength;
  return true;
}

bool ZVX_XML_ReplyMessage::getDocumentText(const char** data, uint32_t* length) const {
  // body() has to come before the test of documentData, because a deferred body sets documentData
  // only when it is parsed.
  if (!data || !length || status != kStatusOK || !body() || !documentData) return false;
  *data = documentData;
  *length = documentLength;
  return true;
}

unsigned ZVX_XML_ReplyMessage::parseTree(const char* data, uint32_t length) const {
  CZRJNode* root = nullptr;
  unsigned rc = zrjParseMessage(data, length, root);
  // A failed parse leaves bodyRoot as it was.
  if (zrjSucc(rc)) bodyRoot.reset(root);
  return rc;
}

void ZVX_XML_ReplyMessage::parseBody(const char* data, uint32_t length) {
  documentData = data;
  documentLength = length;
  unsigned rc = parseTree(data, length);
  if (zrjSucc(rc)) return;
  // A publication may carry a body that is not XML. Its status stays good so that the folder's
  // values can still be read, and the code is not kept.
  if (messageType == XML_PUBSUB_MESSAGE && status == kStatusOK) return;
  status = kStatusParseFailed;
  keepError(rc);
  logError("initial message parse", 0);
}

// A quick search first decides whether any adapter node name can occur. Only then is the text
// searched for each of the eight names and repaired in place, before the parse sees it.
void ZVX_XML_ReplyMessage::parseBrokerReply() {
  char* data = message->dataPointer();
  uint32_t length = message->dataLength();
  if (data && length) {
    // The search stops at a zero byte, while parseBody below is still given the full length.
    std::string_view text(data, strnlen(data, length));
    // The adapter node types share their first characters: a reply without
    // them (nearly every one) is passed in one search.
    static const std::string_view kCommonStart = [] {
      std::string_view first = ZVX_CONARRAY_NODENAMES[kFirstAdapterNodeType];
      size_t n = first.size();
      // Each further name shortens n to what it shares with the first: "AbcIn" and "AbcReq" would
      // leave "Abc".
      for (int i = 1; i < 8; ++i) {
        std::string_view other = ZVX_CONARRAY_NODENAMES[kFirstAdapterNodeType + i];
        size_t k = 0;
        while (k < n && k < other.size() && first[k] == other[k]) ++k;
        n = k;
      }
      return first.substr(0, n);
    }();
    static const std::array<std::string_view, 8> kAdapterNames = [] {
      std::array<std::string_view, 8> names;
      for (int i = 0; i < 8; ++i) names[i] = ZVX_CONARRAY_NODENAMES[kFirstAdapterNodeType + i];
      return names;
    }();
    // The characters that follow the shared start in the names.
    static const std::array<bool, 256> kNext = [] {
      std::array<bool, 256> next{};
      for (std::string_view name : kAdapterNames) {
        if (name.size() == kCommonStart.size()) next.fill(true);  // the start is a name itself
        // The cast keeps a byte from 0x80 up from becoming a negative index.
        if (name.size() > kCommonStart.size()) next[static_cast<unsigned char>(name[kCommonStart.size()])] = true;
      }
      return next;
    }();
    // The shared start is looked for by its last capital letter after the
    // first (rarer in a reply than its first letter).
    static const size_t kPivot = [] {
      // Stays 0 when no later capital exists, so the first character is searched for; for "AbcDef"
      // it becomes 3.
      size_t pivot = 0;
      for (size_t i = 1; i < kCommonStart.size(); ++i)
        if (kCommonStart[i] >= 'A' && kCommonStart[i] <= 'Z') pivot = i;
      return pivot;
    }();
    // An empty shared start offers no character to search for, so the full search is made.
    bool maybe = kCommonStart.empty();
    const char* const end = text.data() + text.size();
    // Starting kPivot characters in keeps the start of a candidate name inside the text; min does
    // the same for the end of a text shorter than that.
    for (const char* p = text.data() + std::min(kPivot, text.size()); !maybe && p < end;) {
      const char* hit = static_cast<const char*>(std::memchr(p, kCommonStart[kPivot], static_cast<size_t>(end - p)));
      if (!hit) break;
      p = hit + 1;
      // Goes back from the hit to where the name would begin: with a pivot of 3, a hit at 10 makes
      // rest start at 7.
      std::string_view rest = text.substr(static_cast<size_t>(hit - text.data()) - kPivot);
      if (!rest.starts_with(kCommonStart)) continue;
      // One table lookup turns away most texts that share only the start, before the eight names
      // are compared.
      if (rest.size() > kCommonStart.size() && !kNext[static_cast<unsigned char>(rest[kCommonStart.size()])]) continue;
      for (std::string_view name : kAdapterNames)
        if (rest.starts_with(name)) {
          maybe = true;
          break;
        }
    }
    for (int i = 0; maybe && i < 8; ++i) {
      const char* nodeType = ZVX_CONARRAY_NODENAMES[kFirstAdapterNodeType + i];
      // text stays usable after a repair, since a repair moves characters within data and fills
      // the freed end with blanks.
      if (text.find(nodeType) == std::string_view::npos) continue;
      // Input nodes (even entries) repair three properties, request nodes one.
      if (i % 2 == 0) {
        for (const char* property : kInputProperties)
          removeDuplicatedMessageSetProperty(data, static_cast<int>(length), nodeType, property);
      } else {
        for (const char* property : kRequestProperties)
          removeDuplicatedMessageSetProperty(data, static_cast<int>(length), nodeType, property);
      }
    }
  }
  // Null or empty data skips the repair but not the parse, whose result decides the status.
  parseBody(data, length);
}

// Finds the folder and the body of a publication. It parses the folder but only notes where the
// body lies, leaving its parse to the constructor or to body().
void ZVX_XML_ReplyMessage::parsePublication() {
  if (!message->formatIs(kRFH2Format)) {
    char format[9];
    IjxStr fmt = message->format();
    fmt.padOut(format, 8);
    // padOut fills the eight characters before it; the log needs a terminated string.
    format[8] = '\0';
    status = kStatusWrongMessage;
    ZVX_Log("zvxaxmlr.005", 0, 0, ZVXA093E, "ss", kRFH2Format, format);
    return;
  }
  const char* data = message->dataPointer();
  uint32_t length = message->dataLength();
  // Only the integer part of the encoding matters here: header integers are swapped when it
  // differs from this machine's own.
  bool reversed = (message->encoding() & JXENC_INTEGER_MASK) != (JXENC_NATIVE & JXENC_INTEGER_MASK);

  // Every length of the header is checked against the data received.
  auto badHeader = [this]() {
    status = kStatusParseFailed;
    keepError(ZRJERR_INVALID_DATALEN);
    logError("publish message header", 0);
  };
  const char* publication = nullptr;
  uint32_t publicationLength = 0;
  const char* response = nullptr;
  uint32_t responseLength = 0;
  uint32_t strucLength = 0;
  bool whole = ZVX_RFH2Walk(data, length, reversed, &strucLength, [&](const ZVX_RFH2Folder& f) {
    // The length is tested before the bytes are compared. The closing '>' keeps "<psc>" from
    // matching a "<pscr>" folder, and a later folder of one kind replaces an earlier one.
    if (f.length >= 6 && std::memcmp(f.data, "<pscr>", 6) == 0) {
      response = f.data;
      responseLength = f.length;
    } else if (f.length >= 5 && std::memcmp(f.data, "<psc>", 5) == 0) {
      publication = f.data;
      publicationLength = f.length;
    }
    return true;
  });
  if (!whole) return badHeader();

  const char* chosen = nullptr;
  uint32_t chosenLength = 0;
  if (response) {
    // A response goes before a publication when both folders are present. The flag also sends the
    // completion accessors to folderRoot.
    responseFlag = 1;
    chosen = response;
    chosenLength = responseLength;
  } else if (publication) {
    chosen = publication;
    chosenLength = publicationLength;
  } else {
    status = kStatusParseFailed;
    return;
  }
  // A <psc> folder is read into its record; its tree is built only for a
  // path looked up in it.
  unsigned rc;
  if (responseFlag) {
    CZRJNode* root = nullptr;
    rc = zrjParseMessage(chosen, chosenLength, root);
    if (zrjSucc(rc)) folderRoot.reset(root);
  } else {
    rc = readPublishFolder(chosen, chosenLength, publishFolder);
    if (zrjSucc(rc)) {
      // From here on the command and list accessors answer from the record. folderData keeps the
      // folder's text for folder(), so the message data must outlive that first call too.
      folderRead = true;
      folderData = chosen;
      folderLength = chosenLength;
    }
  }
  if (!zrjSucc(rc)) {
    keepError(rc);
    logError("publish message parse", 0);
  }
  // The body is parsed by the constructor, or when first asked for.
  if (!responseFlag && length - strucLength > 2) {
    bodyData = data + strucLength;
    bodyLength = length - strucLength;
  }
}

namespace {

bool sameName(const XMLCh* name, const char16_t* wanted) {
  while (*wanted && *name == *wanted) ++name, ++wanted;
  return *name == *wanted;
}

// Reads a <psc> folder's record from its parse events, with the checks of a
// tree parse (as deep as it accepts, a transcoder for its texts). An
// element's text is made as the tree makes it: each run of characters
// between two tags trimmed, the runs of the element and of all it holds
// joined in document order.
class PublishFolderReader : public xercesc::DefaultHandler {
 public:
  // Keeps a reference to the folder and the transcoder's pointer; both must outlive the reader.
  PublishFolderReader(ZVX_PublishFolder& folder, xercesc::XMLTranscoder* transcoder)
      : folder(folder), transcoder(transcoder) {}

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const xercesc::Attributes&) override {
    // Text before a child's tag is a run of its own, and has to be added before start is taken
    // from the size of texts.
    flush();
    // Ends the parse by an exception, as the handler's methods return nothing.
    if (depth >= CZRJXMLHandler::kMaxDepth) stop();
    // The root is met at depth 0 and its children at 1, and only these begin a text. Deeper
    // elements keep kind as it is, so their text joins the child that holds them.
    if (depth++ != 1) return;
    if (sameName(qname, u"Topic"))
      kind = kTopic;
    else if (sameName(qname, u"PubOpt"))
      kind = kPubOpt;
    else if (folder.command == std::string::npos && sameName(qname, u"Command"))
      kind = kCommand;
    else
      return;
    // An offset and not a pointer, since texts may move as it grows.
    start = folder.texts.size();
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    flush();
    if (depth) --depth;
    // Back at depth 1, a child of the root has just ended; the end of a deeper element or of the
    // root is passed over.
    if (depth != 1 || kind == kNone) return;
    try {
      // The terminator lets the accessors hand out a pointer into texts. The offset is recorded
      // only now, when the text is complete.
      folder.texts.push_back('\0');
      if (kind == kCommand)
        folder.command = start;
      else
        folder.lists[kind].push_back(start);
    } catch (const std::bad_alloc&) {
      // Running out of memory ends the parse by the same exception as the other failures found
      // here.
      stop();
    }
    kind = kNone;
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    if (kind == kNone || !length) return;
    try {
      // The parser may deliver one run in pieces. Trimming each piece would turn "a " and "b" into
      // "ab" instead of "a b", so they are collected until the next tag.
      pending.append(chars, length);
    } catch (const std::bad_alloc&) {
      stop();
    }
  }

 private:
  // The first two values are those of the folder's list numbers, so kind can index lists; a
  // command goes to its own member.
  enum Kind { kTopic = ZVX_PublishFolder::kTopic, kPubOpt = ZVX_PublishFolder::kPubOpt, kCommand, kNone };
  static bool space(XMLCh c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }
  [[noreturn]] static void stop() {
    using xercesc::XMLUni;
    throw xercesc::SAXParseException(XMLUni::fgEmptyString, XMLUni::fgEmptyString, XMLUni::fgEmptyString, 0, 0);
  }
  // Adds the collected run, trimmed, to texts. In <Topic> a <x> b </x> c </Topic> it is called at
  // each tag, adds "a", "b" and "c", and the topic reads "abc".
  void flush() {
    if (pending.empty()) return;
    const XMLCh* b = pending.data();
    const XMLCh* e = b + pending.size();
    while (b < e && space(*b)) ++b;
    while (e > b && space(e[-1])) --e;
    bool done = true;
    try {
      // A run of blanks alone adds nothing, so the line breaks between elements leave no trace.
      if (b != e) {
        done = zrjTranscode(transcoder, b, static_cast<size_t>(e - b), scratch);
        if (done) folder.texts += scratch;
      }
    } catch (const std::bad_alloc&) {
      done = false;
    }
    pending.clear();
    if (!done) stop();
  }

  ZVX_PublishFolder& folder;
  xercesc::XMLTranscoder* transcoder;
  std::u16string pending;  // the run of characters since the last tag
  std::string scratch;
  size_t start = 0;  // the text of the element read
  unsigned depth = 0;
  Kind kind = kNone;
};

// A name of the plain form: ASCII letters, digits, '_', '-' and '.', not
// beginning with a digit, '-', '.' or "xml"; its length, 0 when it is not.
size_t plainName(const char* p, const char* end) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (p == end || !letter(*p)) return 0;
  // Setting bit 0x20 makes an ASCII letter lower case, so "XML" and "Xml" are refused as well.
  if (end - p >= 3 && (p[0] | 0x20) == 'x' && (p[1] | 0x20) == 'm' && (p[2] | 0x20) == 'l') return 0;
  const char* q = p + 1;
  while (q != end && (letter(*q) || (*q >= '0' && *q <= '9') || *q == '-' || *q == '.')) ++q;
  return static_cast<size_t>(q - p);
}

// A carriage return is left out because an XML parser changes line ends before handing on text. A
// folder with one before its root ends is therefore left to the parse.
bool plainSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads a folder of the plain form into folder: a root without attributes
// holding, between blanks, only elements without attributes whose content is
// printable ASCII text without references or markup ("]]>" included). Such a
// folder is well-formed and its texts are its bytes, trimmed; false for any
// other, which is left to the parse.
bool scanPlainFolder(const char* data, uint32_t length, ZVX_PublishFolder& folder) {
  // On false, folder may already hold some texts; the caller clears it.
  const char* p = data;
  const char* const end = data + length;
  if (p == end || *p++ != '<') return false;
  const size_t rootLength = plainName(p, end);
  if (!rootLength) return false;
  const std::string_view root(p, rootLength);
  p += rootLength;
  if (p == end || *p++ != '>') return false;
  for (;;) {
    while (p != end && plainSpace(*p)) ++p;
    // Two characters must be left, so that p[1] can be read.
    if (end - p < 2 || *p != '<') return false;
    if (p[1] == '/') {
      p += 2;
      // The length test leaves at least one character behind the name for the '>' that is read
      // next.
      if (static_cast<size_t>(end - p) <= rootLength || std::string_view(p, rootLength) != root ||
          p[rootLength] != '>')
        return false;
      p += rootLength + 1;
      break;
    }
    ++p;
    const size_t nameLength = plainName(p, end);
    if (!nameLength) return false;
    const std::string_view name(p, nameLength);
    p += nameLength;
    if (p == end || *p++ != '>') return false;
    const char* text = p;
    for (; p != end && *p != '<'; ++p) {
      const char c = *p;
      // Bytes from 0x80 up fail one of the two comparisons whether char is signed or not.
      if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n') return false;
      // The count keeps the look back inside this text, so brackets from before it are not read.
      if (c == '&' || (c == '>' && p - text >= 2 && p[-1] == ']' && p[-2] == ']')) return false;
    }
    const char* textEnd = p;
    // The name plus three characters makes up "</name>". A nested element fails here too, since
    // '/' does not follow its '<', and so goes to the parse.
    if (static_cast<size_t>(end - p) < nameLength + 3 || p[1] != '/' || std::string_view(p + 2, nameLength) != name ||
        p[nameLength + 2] != '>')
      return false;
    p += nameLength + 3;
    while (text != textEnd && plainSpace(*text)) ++text;
    while (textEnd != text && plainSpace(textEnd[-1])) --textEnd;
    // An element of another name, or a second Command, has its form checked like the rest but
    // leaves no text.
    size_t* at = nullptr;
    if (name == "Topic")
      at = &folder.lists[ZVX_PublishFolder::kTopic].emplace_back();
    else if (name == "PubOpt")
      at = &folder.lists[ZVX_PublishFolder::kPubOpt].emplace_back();
    else if (name == "Command" && folder.command == std::string::npos)
      at = &folder.command;
    if (!at) continue;
    *at = folder.texts.size();
    folder.texts.append(text, static_cast<size_t>(textEnd - text));
    folder.texts.push_back('\0');
  }
  while (p != end && (plainSpace(*p) || *p == '\r')) ++p;
  // Anything but blanks behind the root, even a comment, leaves the folder to the parse.
  return p == end;
}

}  // namespace

void ZVX_PublishFolder::clear() {
  texts.clear();
  for (std::vector<size_t>& list : lists) list.clear();
  // npos stands for no command, because 0 is the offset of a text that comes first.
  command = std::string::npos;
}

// Tries the plain scan first and the event parse for whatever the scan turns down. Whenever the
// code is not success, folder is left empty.
unsigned ZVX_XML_ReplyMessage::readPublishFolder(const char* data, uint32_t length, ZVX_PublishFolder& folder) {
  folder.clear();
  if (!data) return ZRJERR_INVALID_POINTER;
  if (length == 0) return ZRJERR_INVALID_DATALEN;
  try {
    if (scanPlainFolder(data, length, folder)) return ZRJERR_SUCC;
  } catch (const std::bad_alloc&) {
  }
  // Removes what the scan stored before it gave up; otherwise those texts would appear twice.
  folder.clear();
  xercesc::XMLTranscoder* transcoder = zrjThreadTranscoder();
  if (!transcoder) return ZRJERR_PARSE_ERROR;
  PublishFolderReader reader(folder, transcoder);
  unsigned rc = zrjParseEvents(data, length, reader);
  if (!zrjSucc(rc)) folder.clear();
  return rc;
}

// Builds the tree of a <psc> folder at the first lookup by path. A response's tree was built by
// the constructor, so folderData is null and folderRoot is returned as it is.
CZRJNode* ZVX_XML_ReplyMessage::folder() {
  if (folderData) {
    const char* data = folderData;
    // Cleared before the parse, so a folder that fails is not parsed again at each lookup.
    folderData = nullptr;
    CZRJNode* root = nullptr;
    if (zrjSucc(zrjParseMessage(data, folderLength, root))) folderRoot.reset(root);
  }
  return folderRoot.get();
}

const char* ZVX_XML_ReplyMessage::listName(ZVX_PublishFolder::List list) {
  return list == ZVX_PublishFolder::kTopic ? "Topic" : "PubOpt";
}

const char* ZVX_XML_ReplyMessage::getPublishCommand() {
  // Without a record, as for a response, the answer comes from the folder's tree.
  if (!folderRead) return getPublishField("Command", nullptr);
  Scope t(&tuPubField);
  if (status != kStatusOK) return nullptr;
  if (publishFolder.command == std::string::npos) {
    keepError(ZRJERR_EMPTY_FIELD);
    return nullptr;
  }
  // Texts lie one behind the other with their terminators: topics "a" and "bc" take five bytes, at
  // offsets 0 and 2. The pointer lasts as long as this object keeps its record.
  return publishFolder.texts.c_str() + publishFolder.command;
}

unsigned long ZVX_XML_ReplyMessage::getPublishListLength(ZVX_PublishFolder::List list) {
  if (!folderRead) return getPublishArrayLength(listName(list));
  Scope t(&tuPubLength);
  if (status != kStatusOK) return 0;
  const size_t n = publishFolder.lists[list].size();
  // An empty list counts as a failed lookup, so lastError has a reason to give with the 0.
  if (n == 0) keepError(ZRJERR_EMPTY_FIELD);
  return n;
}

const char* ZVX_XML_ReplyMessage::getPublishListText(ZVX_PublishFolder::List list, unsigned long index) {
  if (!folderRead) {
    CZRJNode* node = nullptr;
    getPublishArrayHandle(listName(list), static_cast<int>(index), &node);
    return node ? ZVX_XMLNodeText(node) : nullptr;
  }
  Scope t(&tuPubHandle);
  if (status != kStatusOK) return nullptr;
  const std::vector<size_t>& texts = publishFolder.lists[list];
  if (index >= texts.size()) {
    // Tells a list without entries from an index behind its last one; the index counts from 0.
    keepError(texts.empty() ? ZRJERR_EMPTY_FIELD : ZRJERR_UNKNOWN_FIELD);
    return nullptr;
  }
  return publishFolder.texts.c_str() + texts[index];
}

// Goes through the nodeType elements in front of </Broker> and, where the property occurs more
// than once, cuts its first occurrence so that a later one holds. XML allows an attribute name
// only once in a tag, so a repeat would fail the parse. data is changed in place and keeps its
// length.
void ZVX_XML_ReplyMessage::removeDuplicatedMessageSetProperty(char* data, int size, const char* nodeType,
                                                              const char* property) {
  Scope t(&tuRepair);
  // An empty name or property would match at every position, so it is refused like a null.
  if (!data || size <= 0 || !nodeType || !*nodeType || !property || !*property) return;
  const size_t total = strnlen(data, static_cast<size_t>(size));
  size_t textLength = total;
  const std::string startTag = std::string("<") + nodeType;
  const std::string endTag = std::string("</") + nodeType;
  const std::string_view brokerEnd = "</Broker>";
  const size_t propertyLength = std::strlen(property);
  bool cut = false;
  size_t pos = 0;
  for (;;) {
    // Made anew in each round, since a cut shortens the text.
    std::string_view text(data, textLength);
    size_t start = text.find(startTag, pos);
    if (start == std::string_view::npos) break;
    size_t broker = text.find(brokerEnd, pos);
    // An element that starts behind the broker's end tag is not touched.
    if (broker == std::string_view::npos || start >= broker) break;
    // Without a proper end of the tag the extent of the element is unknown, so the repair stops
    // and the rest stays as it is.
    size_t tagEnd = startTagEnd(text, start);
    if (tagEnd == std::string_view::npos) break;
    // The element: up to its end tag, or just its start tag when that closes itself.
    size_t elementEnd;
    size_t next;
    if (text[tagEnd - 1] == '/') {
      elementEnd = tagEnd + 1;
      next = elementEnd;
    } else {
      elementEnd = text.find(endTag, tagEnd);
      if (elementEnd == std::string_view::npos) break;
      next = elementEnd + endTag.size();
    }
    // Begins at 0 and not at start, so positions found in it are also positions in text and data.
    std::string_view element = text.substr(0, elementEnd);
    size_t first = element.find(property, start);
    // The 2 stands for the two quotes of an empty value, the shortest there is. The second search
    // starts behind them, and the bound keeps that start inside the element.
    if (first != std::string_view::npos && first + propertyLength + 2 <= elementEnd &&
        element.find(property, first + propertyLength + 2) != std::string_view::npos) {
      // Cut the first occurrence with its quoted value and one blank behind it.
      size_t valueAt = first + propertyLength;
      // Stays npos when the value is not quoted or its quote is not closed in the element; then
      // nothing is cut.
      size_t cutEnd = std::string_view::npos;
      if (valueAt < elementEnd && (text[valueAt] == '"' || text[valueAt] == '\'')) {
        size_t close = element.find(text[valueAt], valueAt + 1);
        if (close != std::string_view::npos) {
          cutEnd = close + 1;
          if (cutEnd < elementEnd && text[cutEnd] == ' ') ++cutEnd;
        }
      }
      if (cutEnd != std::string_view::npos) {
        size_t cutLength = cutEnd - first;
        // In p="1" p="2", counted from the first p, the value starts at 2, its quote closes at 4
        // and cutEnd is 6 with the blank, so six characters go. Source and target overlap, hence
        // memmove.
        std::memmove(data + first, data + cutEnd, textLength - cutEnd);
        textLength -= cutLength;
        // The element's end has moved forward with the text; without this the next search would
        // start too far on and could miss an element.
        next -= cutLength;
        cut = true;
        if (t.detail()) DUV1_Printf(t.get(), "removed a repeated %s in a %s element", property, nodeType);
      }
    }
    pos = next;
  }
  // The caller parses the original length, so old characters left at the end would follow the root
  // element. Blanks are allowed there.
  if (cut) std::memset(data + textLength, ' ', total - textLength);
}

// ---------------------------------------------------------------- accessors

void ZVX_XML_ReplyMessage::missingTree(const char* key, const char* operation) {
  // Only logs: lastCode is not set, so lastError still tells of an earlier failure.
  ZVX_Log(key, 0, 0, ZVXA096E, "s", operation);
}

const char* ZVX_XML_ReplyMessage::getOverallCompletionResult() {
  Scope t(&tuResult);
  if (status != kStatusOK) return nullptr;
  const char* value = nullptr;
  unsigned rc;
  // A broker reply has its result in the body, a publish response in its folder. Other types have
  // none, and get null without an error code.
  if (messageType == XML_BROKER_REPLY)
    rc = zrjGetString(body(), ZVX_CONSTR_COMPLETION_RESULT, &value);
  else if (messageType == XML_PUBSUB_MESSAGE && responseFlag)
    rc = zrjGetString(folderRoot.get(), ZVX_CONSTR_PS_COMPLETION, &value);
  else
    return nullptr;
  if (!zrjSucc(rc)) {
    keepError(rc);
    return nullptr;
  }
  return value;
}

unsigned long ZVX_XML_ReplyMessage::getOverallCompletionReason() {
  Scope t(&tuReason);
  // A 0 can be the reason itself or stand for a failure; only a failed lookup sets lastCode.
  if (status != kStatusOK) return 0;
  unsigned long value = 0;
  unsigned rc;
  if (messageType == XML_BROKER_REPLY)
    rc = zrjGetULong(body(), ZVX_CONSTR_COMPLETION_REASON, &value);
  else if (messageType == XML_PUBSUB_MESSAGE && responseFlag)
    rc = zrjGetULong(folderRoot.get(), ZVX_CONSTR_PS_RESPONSE_REASON, &value);
  else
    return 0;
  if (!zrjSucc(rc)) {
    keepError(rc);
    return 0;
  }
  return value;
}

const char* ZVX_XML_ReplyMessage::getPublishField(const char* path, CZRJNode** base) {
  Scope t(&tuPubField);
  if (status != kStatusOK) return nullptr;
  // A node given in base starts the lookup there; otherwise it starts at the folder's root, whose
  // tree is built now if needed.
  const CZRJNode* node = (base && *base) ? *base : folder();
  if (!node) {
    missingTree("zvxaxmlr.009", "getPublishField");
    return nullptr;
  }
  const char* value = nullptr;
  unsigned rc = zrjGetString(node, path, &value);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return nullptr;
  }
  return value;
}

unsigned long ZVX_XML_ReplyMessage::getPublishArrayLength(const char* path) {
  Scope t(&tuPubLength);
  if (status != kStatusOK) return 0;
  if (!folder()) {
    missingTree("zvxaxmlr.009", "getPublishArrayLength");
    return 0;
  }
  unsigned long count = 0;
  // The call of folder() above has filled folderRoot, so it can be used directly.
  unsigned rc = zrjGetArrayLength(folderRoot.get(), path, &count);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return 0;
  }
  return count;
}

void ZVX_XML_ReplyMessage::getPublishArrayHandle(const char* path, int index, CZRJNode** out) {
  Scope t(&tuPubHandle);
  if (!out) return;
  *out = nullptr;
  if (status != kStatusOK) return;
  if (!folder()) {
    missingTree("zvxaxmlr.009", "getPublishArrayHandle");
    return;
  }
  unsigned rc = zrjGetField(folderRoot.get(), path, index, out);
  if (!zrjSucc(rc)) {
    *out = nullptr;
    keepError(rc);
  }
}

const char* ZVX_XML_ReplyMessage::getXMLField(const char* path) {
  Scope t(&tuField);
  if (status != kStatusOK) return nullptr;
  // This test is needed besides status: a publication whose body does not parse keeps a good
  // status but has no tree. The first call may also run the deferred parse.
  if (!body()) {
    missingTree("zvxaxmlr.008", "getXMLField");
    return nullptr;
  }
  const char* value = nullptr;
  unsigned rc = zrjGetString(body(), path, &value);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return nullptr;
  }
  return value;
}

unsigned long ZVX_XML_ReplyMessage::getXMLIntField(const char* path) {
  Scope t(&tuIntField);
  if (status != kStatusOK) return 0;
  if (!body()) {
    missingTree("zvxaxmlr.009", "getXMLIntField");
    return 0;
  }
  unsigned long value = 0;
  unsigned rc = zrjGetULong(body(), path, &value);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return 0;
  }
  return value;
}

unsigned long ZVX_XML_ReplyMessage::getArrayLength(CZRJNode** base, const char* path) {
  Scope t(&tuArrLength);
  if (status != kStatusOK) return 0;
  // A node in base is used without asking for the body, so a deferred body stays unparsed.
  const CZRJNode* node = (base && *base) ? *base : body();
  if (!node) {
    missingTree("zvxaxmlr.009", "getArrayLength");
    return 0;
  }
  unsigned long count = 0;
  unsigned rc = zrjGetArrayLength(node, path, &count);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return 0;
  }
  return count;
}

void ZVX_XML_ReplyMessage::getArrayHandle(CZRJNode** base, const char* path, int index, CZRJNode** out) {
  Scope t(&tuArrHandle);
  if (!out) return;
  *out = nullptr;
  if (status != kStatusOK) return;
  const CZRJNode* node = (base && *base) ? *base : body();
  if (!node) {
    missingTree("zvxaxmlr.009", "getArrayHandle");
    return;
  }
  unsigned rc = zrjGetField(node, path, index, out);
  if (!zrjSucc(rc)) {
    *out = nullptr;
    keepError(rc);
  }
}

const char* ZVX_XML_ReplyMessage::getArrayField(const char* path, CZRJNode** node) {
  Scope t(&tuArrField);
  if (status != kStatusOK) return nullptr;
  // The lookup starts at *node, yet the call also asks for a body tree and refuses without one.
  if (!body() || !node || !*node) {
    missingTree("zvxaxmlr.010", "getArrayField");
    return nullptr;
  }
  const char* value = nullptr;
  unsigned rc = zrjGetString(*node, path, &value);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return nullptr;
  }
  return value;
}

unsigned long ZVX_XML_ReplyMessage::getArrayIntField(const char* path, CZRJNode** node) {
  Scope t(&tuArrIntField);
  if (status != kStatusOK) return 0;
  if (!body() || !node || !*node) {
    missingTree("zvxaxmlr.011", "getArrayIntField");
    return 0;
  }
  unsigned long value = 0;
  unsigned rc = zrjGetULong(*node, path, &value);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return 0;
  }
  return value;
}

int ZVX_XML_ReplyMessage::getInfoFieldName(CZRJNode** base, int index, char* name, int size) {
  Scope t(&tuInfo);
  if (!name) return 0;
  // Emptied before the other tests, so a failed call leaves an empty string wherever there is room
  // for one.
  if (size > 0) name[0] = '\0';
  if (size <= 0 || status != kStatusOK) return 0;
  const CZRJNode* node = (base && *base) ? *base : body();
  if (!node) {
    missingTree("zvxaxmlr.009", "getInfoFieldName");
    return 0;
  }
  ZRJFIELDINFO info;
  unsigned rc = zrjGetFieldInfo(node, index, info);
  if (!zrjSucc(rc)) {
    keepError(rc);
    return 0;
  }
  size_t n = std::strlen(info.name);
  // Leaves room for the terminator: with size 5, "ABCDEF" is cut to "ABCD".
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(name, info.name, n);
  name[n] = '\0';
  return 1;
}

namespace {

// A path "@name" alone names one of the node's own attributes: its text is
// found here as the library's lookups find it (the same codes), without their
// layers; other paths go to them (kNotOwn). A table's rows mostly follow the
// order of the element's attributes, so the search begins behind the last
// attribute found (next) and wraps around: a parsed element holds each
// attribute name once, so where it begins does not change what it finds.
constexpr unsigned kNotOwn = ZRJERR_UNKNOWN_FIELD + 100;
// A null end is not met by p, so the search then runs to the terminator.
bool hasPathMark(const char* p, const char* end) {
  for (; p != end && *p; ++p)
    if (*p == '.' || *p == ' ' || *p == '[') return true;
  return false;
}
// Sets text and next only when it returns success; with other codes both keep their values.
unsigned ownAttribute(const CZRJNode* node, const char* path, const CZRJString** text, const CZRJAttr** next) {
  if (!path || path[0] != '@' || !path[1]) return kNotOwn;
  const char* name = path + 1;
  const CZRJAttr* first = node->getAttributes() ? node->getAttributes()->begin() : nullptr;
  if (first) {
    // The path is one of the names (and so an own attribute unless the name
    // holds a path mark) or none; a name of another length is passed by
    // without looking at its text.
    const size_t nameLength = std::strlen(name);
    // next is null at first and after the last attribute, and both cases start from the first one.
    const CZRJAttr* start = *next ? *next : first;
    const CZRJAttr* a = start;
    do {
      const CZRJString& an = a->getName();
      const unsigned n = an.length();
      if (n == nameLength && an.c_str()[0] == name[0] && std::memcmp(an.c_str(), name, n) == 0) {
        // A name that itself holds a mark could also be read as a longer path, so the library
        // decides.
        if (hasPathMark(name, name + n)) return kNotOwn;
        *text = &a->getValue();
        *next = a->getNext();
        return ZRJERR_SUCC;
      }
      // Goes back to the first attribute behind the last; the loop ends when it is at its start
      // again, having seen each one once.
      a = a->getNext() ? a->getNext() : first;
    } while (a != start);
  }
  if (hasPathMark(name, nullptr)) return kNotOwn;
  // The code tells whether the node has other attributes or none at all.
  return first ? ZRJERR_EMPTY_FIELD : ZRJERR_UNKNOWN_FIELD;
}

// zrjGetString, zrjGetULong and zrjGetUInt64 of a table's row.
unsigned rowString(const CZRJNode* node, const char* path, const char** value, const CZRJAttr** next) {
  const CZRJString* text = nullptr;
  unsigned rc = ownAttribute(node, path, &text, next);
  if (rc == kNotOwn) return zrjGetString(node, path, value);
  *value = rc == ZRJERR_SUCC ? text->c_str() : nullptr;
  return rc;
}

template <class T, bool (*convert)(const char*, const char*, T&), unsigned (*lookup)(const CZRJNode*, const char*, T*)>
unsigned rowNumber(const CZRJNode* node, const char* path, T* value, const CZRJAttr** next) {
  // One body serves both number types, which pass in their conversion and the library's lookup. An
  // attribute that is present but empty or not a number gives ZRJERR_CONVERSION_FAILED, a missing
  // one another code, and getTableValues stores different values for the two.
  const CZRJString* text = nullptr;
  unsigned rc = ownAttribute(node, path, &text, next);
  if (rc == kNotOwn) return lookup(node, path, value);
  *value = 0;
  if (rc != ZRJERR_SUCC) return rc;
  if (text->isEmpty()) return ZRJERR_CONVERSION_FAILED;
  T v = 0;
  if (!convert(text->c_str(), text->c_str() + text->length(), v)) return ZRJERR_CONVERSION_FAILED;
  *value = v;
  return ZRJERR_SUCC;
}

}  // namespace

void ZVX_XML_ReplyMessage::getTableValues(CZRJNode** base, const _XML_Table_Type* table, void* object) {
  Scope t(&tuTable);
  // object is left as it was when there is no good status, no body tree or no table. The table
  // must end with an XML_TYPE_END row, the only thing that stops the loop.
  if (status != kStatusOK || !body() || !table || !object) return;
  const CZRJNode* node = (base && *base) ? *base : body();
  char* target = static_cast<char*>(object);
  const CZRJAttr* next = nullptr;  // behind the attribute found last
  for (const _XML_Table_Type* row = table; row->type != XML_TYPE_END; ++row) {
    if (row->length <= 0 || row->offset < 0) continue;
    char* field = target + row->offset;
    size_t width = static_cast<size_t>(row->length);
    unsigned rc = ZRJERR_SUCC;
    switch (row->type) {
      case XML_TYPE_STRING: {
        const char* value = nullptr;
        rc = rowString(node, row->path, &value, &next);
        // Cleared first, so a missing value leaves an empty string and a short one is followed by
        // zeros.
        std::memset(field, 0, width);
        if (zrjSucc(rc) && value) {
          size_t n = std::strlen(value);
          if (n > width - 1) n = width - 1;
          std::memcpy(field, value, n);
        }
        break;
      }
      case XML_TYPE_ULONG: {
        unsigned long value = 0;
        rc = rowNumber<unsigned long, CZRJString::convertStringToULong, zrjGetULong>(node, row->path, &value, &next);
        // A value "12" gives 12, a text that cannot be converted 0xFFFFFFFF and a missing field 0.
        uint32_t v =
            zrjSucc(rc) ? static_cast<uint32_t>(value) : (rc == ZRJERR_CONVERSION_FAILED ? 0xFFFFFFFFu : 0u);
        // A narrower field gets only the first bytes as they lie in memory; in a wider one the
        // bytes behind the number stay as they were.
        std::memcpy(field, &v, width < sizeof v ? width : sizeof v);
        break;
      }
      case XML_TYPE_UINT64: {
        unsigned long long value = 0;
        rc = rowNumber<unsigned long long, CZRJString::convertStringToUInt64, zrjGetUInt64>(node, row->path, &value,
                                                                                            &next);
        // Same rule as for 32 bits: all bits set for a failed conversion, 0 for a missing field.
        uint64_t v = zrjSucc(rc) ? static_cast<uint64_t>(value) : (rc == ZRJERR_CONVERSION_FAILED ? ~0ull : 0ull);
        std::memcpy(field, &v, width < sizeof v ? width : sizeof v);
        break;
      }
      case XML_TYPE_POINTER: {
        const char* value = nullptr;
        rc = rowString(node, row->path, &value, &next);
        if (!zrjSucc(rc)) value = nullptr;
        // The field gets the address of the text and not a copy, so it must not be used after the
        // tree is gone. A failed lookup stores null.
        std::memcpy(field, &value, width < sizeof value ? width : sizeof value);
        break;
      }
      default:
        // A row of another type writes nothing and skips the error check below.
        continue;
    }
    if (!zrjSucc(rc)) {
      // A failed row does not stop the others, so after the call lastCode holds the last failure
      // of the table.
      keepError(rc);
      if (t.detail()) {
        DUV1_Printf(t.get(), "field %s not set", row->path ? row->path : "(null)");
        const ZRJERROR e = lastError();
        DUV1_Printf(t.get(), "code %u: %s", e.code, e.text);
      }
    }
  }
}

// ---------------------------------------------------------------- diagnostics

void ZVX_XML_ReplyMessage::logError(const char* context, int universal) {
  Scope t(&tuLogError);
  // Reports the code kept last, so keepError has to be called before.
  const ZRJERROR e = lastError();
  ZVX_Log("zvxaxmlr.012", 0, universal, ZVXA091E, "si", context, static_cast<int>(e.code));
  ZVX_Log("zvxaxmlr.013", 0, universal, ZVXA092E, "s", e.text);
}

void ZVX_XML_ReplyMessage::dumpParseData(const char* title) {
  Scope t(&tuDump);
  if (!t.error() && !t.detail()) return;
  DUV1_Printf(t.get(), "%s", title ? title : "");
  // Printed before the completion lookups below, which may replace lastCode with their own
  // failure.
  DUV1_Printf(t.get(), "XML error: %s", lastError().text);
  if (status == kStatusOK && (messageType == XML_BROKER_REPLY || messageType == XML_PUBSUB_MESSAGE)) {
    const char* result = getOverallCompletionResult();
    DUV1_Printf(t.get(), "completion result %s, reason %lu", result ? result : "(none)",
                getOverallCompletionReason());
  }
  if (message && message->bufferPointer())
    DUV1_Dump(t.get(), "message buffer", message->bufferPointer(), message->messageLength());
}

void ZVX_XML_ReplyMessage::dumpParseData(CZRJNode* node, const char* fieldName) {
  Scope t(&tuDump);
  // Without error or detail tracing nothing is printed, and the message is not dumped.
  if (!t.error() && !t.detail()) return;
  // A null node or an empty tag name is printed as a fixed text, so a caller may pass the result
  // of a failed lookup.
  const char* tag = (node && !node->getTagName().isEmpty()) ? node->getTagName().c_str() : "Unknown field name";
  DUV1_Printf(t.get(), "element %s, field %s", tag, fieldName ? fieldName : "");
  if (message && message->bufferPointer())
    DUV1_Dump(t.get(), "message buffer", message->bufferPointer(), message->messageLength());
}
