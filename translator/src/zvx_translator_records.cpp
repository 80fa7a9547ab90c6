// Field tables of the records, the tag-attribute scanner and the re-caser.
#include <cstring>
#include <string>

#include "zvx_param_text.h"
#include "zvx_translator_records.h"

// Describes each record as a table of field names and member pointers, so that clearing, reading
// and writing can loop over the fields. The macro takes the name from the member itself, so
// renaming a member also renames its key in the configuration stream. Apart from the tables,
// getAttrs splits tag text into name and value pairs of limited length, and covertToStdConfig
// normalises the case of a word.
#define ZVX_FIELD(R, f) RecordField<R>{#f, &R::f}

// version and agentId must stay the first two rows, because the stream code starts at index 2 and
// sets those two separately. A new row needs the array size raised with it.
const std::array<RecordField<ZvxAgent>, 23> kZvxAgentFields = {
    ZVX_FIELD(ZvxAgent, version),
    ZVX_FIELD(ZvxAgent, agentId),
    ZVX_FIELD(ZvxAgent, defaultRetainBrokerEvents),
    ZVX_FIELD(ZvxAgent, defaultRetainFlowEvents),
    ZVX_FIELD(ZvxAgent, retainProductEvents),
    ZVX_FIELD(ZvxAgent, discoveryInterval),
    ZVX_FIELD(ZvxAgent, defaultStatisticInterval),
    ZVX_FIELD(ZvxAgent, defaultFlowEventInterval),
    ZVX_FIELD(ZvxAgent, defaultHistoricalAccountingType),
    ZVX_FIELD(ZvxAgent, defaultRetainRecentSnapshotSamples),
    ZVX_FIELD(ZvxAgent, defaultRetainRecentArchiveSamples),
    ZVX_FIELD(ZvxAgent, defaultRetainRecentPubSubSamples),
    ZVX_FIELD(ZvxAgent, holdTimeForQuery),
    ZVX_FIELD(ZvxAgent, defaultReplyQueueName),
    ZVX_FIELD(ZvxAgent, defaultReplyQueueModel),
    ZVX_FIELD(ZvxAgent, defaultTakeActionAuthUsers),
    ZVX_FIELD(ZvxAgent, commandTimeoutInterval),
    ZVX_FIELD(ZvxAgent, maximumCommandRetryCount),
    ZVX_FIELD(ZvxAgent, maximumAgentCollectionThreads),
    ZVX_FIELD(ZvxAgent, defaultCollectNodeData),
    ZVX_FIELD(ZvxAgent, maximumMessageLength),
    ZVX_FIELD(ZvxAgent, defaultPersistentBrokerData),
    ZVX_FIELD(ZvxAgent, defaultRefreshInterval),
};

// name stays first: it travels as the section's ID, and the stream code reads and writes entries
// from index 1.
const std::array<RecordField<MonitorBroker>, 15> kMonitorBrokerFields = {
    ZVX_FIELD(MonitorBroker, name),
    ZVX_FIELD(MonitorBroker, alias),
    ZVX_FIELD(MonitorBroker, componentDirectory),
    ZVX_FIELD(MonitorBroker, statisticInterval),
    ZVX_FIELD(MonitorBroker, flowEventInterval),
    ZVX_FIELD(MonitorBroker, retainBrokerEvents),
    ZVX_FIELD(MonitorBroker, retainFlowEvents),
    ZVX_FIELD(MonitorBroker, takeActionAuthUsers),
    ZVX_FIELD(MonitorBroker, historicalAccountingType),
    ZVX_FIELD(MonitorBroker, retainRecentSnapshotSamples),
    ZVX_FIELD(MonitorBroker, retainRecentArchiveSamples),
    ZVX_FIELD(MonitorBroker, retainRecentPubSubSamples),
    ZVX_FIELD(MonitorBroker, collectNodeData),
    ZVX_FIELD(MonitorBroker, persistentBrokerData),
    ZVX_FIELD(MonitorBroker, refreshInterval),
};

const std::array<RecordField<ConnectQueueManager>, 3> kConnectQueueManagerFields = {
    ZVX_FIELD(ConnectQueueManager, name),
    ZVX_FIELD(ConnectQueueManager, replyQueueName),
    ZVX_FIELD(ConnectQueueManager, replyQueueModel),
};

#undef ZVX_FIELD

namespace {

template <class Record, size_t N>
void clearFields(Record* record, const std::array<RecordField<Record>, N>& fields) {
  if (!record) return;
  for (const auto& f : fields) (record->*f.member).assign("");
}

bool isTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void initZvxAgent(ZvxAgent* record) { clearFields(record, kZvxAgentFields); }
void initMonitorBroker(MonitorBroker* record) { clearFields(record, kMonitorBrokerFields); }
void initConnectQueueManager(ConnectQueueManager* record) { clearFields(record, kConnectQueueManagerFields); }

// Returns null on success, otherwise a fixed text saying what is wrong; attributes scanned before
// the error stay in out. A null text counts as one without attributes.
const char* getAttrs(const char* text, std::vector<Attribute>& out) {
  if (!text) return nullptr;
  const char* p = text;
  while (*p) {
    while (*p && isTagBlank(*p)) ++p;
    if (!*p) break;
    const char* nameStart = p;
    while (*p && !isTagBlank(*p) && *p != '=') ++p;
    size_t nameLength = static_cast<size_t>(p - nameStart);
    if (nameLength >= kAttributeArea) return "an attribute name of 64 bytes or more";
    // Only blanks and one "=" may stand between the name and its opening quote.
    bool equals = false;
    while (*p && *p != '"') {
      if (*p == '=' && !equals)
        equals = true;
      else if (!isTagBlank(*p))
        return "an attribute that is not name=\"value\"";
      ++p;
    }
    // Catches a text that ends early, a missing equals sign as in a "x", and a missing name as in
    // ="x".
    if (!*p || !equals || nameLength == 0) return "an attribute that is not name=\"value\"";
    const char* valueStart = ++p;
    while (*p && *p != '"') ++p;
    if (!*p) return "an attribute value without its closing double quote";
    std::string decoded;
    if (!zvx_xa::decodeValue(std::string(valueStart, p), decoded))
      return "an attribute value with an entity or reference that is not allowed";
    // The limit applies to the decoded bytes, not to the raw text. An embedded NUL is refused
    // because it would cut the value short when read as a C string.
    if (decoded.size() >= kAttributeArea || decoded.find('\0') != std::string::npos)
      return "an attribute value of 64 bytes or more";
    ++p;
    Attribute a;
    // Neither copy writes a terminator; the arrays end in a NUL only through the bytes Attribute
    // starts with.
    std::memcpy(a.name, nameStart, nameLength);
    std::memcpy(a.value, decoded.data(), decoded.size());
    out.push_back(a);
  }
  return nullptr;
}

// Turns QUEUE or queue into Queue; bytes other than ASCII letters stay as they are. out must have
// kAttributeArea bytes and must not be in's buffer, since it is zeroed before in is measured. A
// text that is too long returns false with out empty.
bool covertToStdConfig(const char* in, char* out) {
  if (!in || !out) return false;
  std::memset(out, 0, kAttributeArea);
  size_t n = std::strlen(in);
  if (n >= kAttributeArea) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = in[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out[i] = c;
  }
  return true;
}
