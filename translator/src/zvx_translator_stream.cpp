// The configuration stream: "-p" reads it from standard input into the
// records, "-g" writes the records to standard output as one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zvxfw/duv1.h>
#include <zvxfw/zow_config.h>
#include <zvxfw/zow_stream.h>

#include "zvx_translator.h"

namespace {

// Moves a configuration between a text stream and the translator's agent, broker and queue manager
// records. Reading collects the bytes, parses them into a model, settles which instance and file
// are meant, and only then fills the records from the sections. Writing builds a fresh model from
// the records and prints it as text. Both directions loop over the same field tables, so an
// entry's key is the field's name, while broker and queue manager names travel as section IDs.
ZVX_TRACE_UNIT(tuRead, "ZVX_Translator::readConfigFromAPI");

constexpr size_t kReadBlock = 1024;
constexpr int kParseErrorLocation = 127;
constexpr const char* kParseError = "Error parsing config stream";
constexpr const char* kZvxAgentSection = "ZvxAgent";
constexpr const char* kMonitorBrokerSection = "MonitorBroker";
constexpr const char* kConnectQueueManagerSection = "ConnectQueueManager";
constexpr const char* kStreamVersion = "701";
constexpr size_t kAgentFirstEntry = 2;  // after version and agentId
constexpr size_t kOwnFirstEntry = 1;    // after name

// Returns the result code as well as reporting, so a caller can leave with one return statement.
// The detail goes on a second line, and the trace gets only the fixed text.
int parseFailure(const std::string& detail) {
  std::fprintf(stderr, "Error line(%d): %s\n", kParseErrorLocation, kParseError);
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  if (DUV1_Sync(&tuRead) & DUV1_ERROR) DUV1_Printf(&tuRead, "%s", kParseError);
  return kResultStreamUnparsed;
}

// Fields from `first` on take the values of the entries keyed by their names.
template <class Record, size_t N>
void fillFromSection(Record& record, const std::array<RecordField<Record>, N>& fields, size_t first,
                     const ZOW::ConfigSection& section) {
  for (size_t i = first; i < N; ++i) {
    ZOW::String value;
    // A missing entry empties the field, so no earlier value survives a read.
    if (!section.getEntryValue(fields[i].name, value)) value.assign("");
    record.*fields[i].member = value;
  }
}

template <class Record, size_t N>
void addEntries(const Record& record, const std::array<RecordField<Record>, N>& fields, size_t first,
                ZOW::ConfigSection& section) {
  for (size_t i = first; i < N; ++i) {
    const ZOW::String& value = record.*fields[i].member;
    // Empty fields are left out; reading turns a missing entry back into an empty field, so
    // nothing is lost.
    if (value.length()) section.writeEntry(fields[i].name, value);
  }
}

}  // namespace

bool readStdIn(int fd, ZOW::String& text, size_t limit) {
  char block[kReadBlock];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    // A signal that interrupts the read is not the end of the input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    total += static_cast<size_t>(n);
    // Tested before the block is appended, so text never gains more than limit bytes. With a limit
    // of 2000, blocks of 1024 and 976 bytes pass, and one further byte fails.
    if (total > limit) return false;
    text.appendBytes(block, static_cast<size_t>(n));
  }
}

int ZVX_Translator::readConfigFromAPI(char* msn) {
  ZOW::AgentConfig model;
  ZOW::ConfigParser parser;
  ZOW::String text("");
  if (!readStdIn(input, text, kMaxStreamBytes))
    return parseFailure("the stream is longer than " + std::to_string(kMaxStreamBytes) + " bytes");
  if (!parser.parseConfigFromStream(text, model))
    return parseFailure("line " + std::to_string(parser.errorLine()) + ": " + parser.errorText());

  const ZOW::Array<ZOW::String> names = model.getInstanceNames();
  // Only the first instance of the stream is used, but there has to be one before names[0] is
  // read.
  if (names.size() == 0) return parseFailure("the stream holds no instance");
  const ZOW::String first = names[0];

  if (msn) {
    std::string path;
    // With an MSN the target is an existing file, and GetInstanceName sets instanceName and the
    // agent id from that search. The name in the stream then serves only to find its sections
    // below.
    if (!GetInstanceName(msn, instanceName, path)) return noMatch(msn);
    fileName.assign(path.c_str());
  } else {
    instanceName = first;
    agent.agentId = first;
    // Without an MSN the stream names the instance itself, so the name has to pass the file name
    // check.
    if (!generateFileName(first, fileName)) {
      ZVX_TranslatorRefuse("instance \"" + first.str() + "\"",
                           "refused as a file name (a \"/\", \"..\" or a control character)");
      return kResultFile;
    }
  }

  const ZOW::InstanceConfig* instance = model.getInstance(first);
  bool agentSeen = false;
  for (unsigned i = 0; i < instance->getNumSections(); ++i) {
    const ZOW::ConfigSection& section = *instance->getSection(i);
    if (section.getName() == kZvxAgentSection) {
      // The first agent section wins; later ones are ignored.
      if (agentSeen) continue;
      agentSeen = true;
      // The version is fixed here and not taken from the stream, which is why the table loop
      // starts behind it.
      agent.version.assign(kStreamVersion);
      fillFromSection(agent, kZvxAgentFields, kAgentFirstEntry, section);
    } else if (section.getName() == kMonitorBrokerSection) {
      // Adding at the front reverses the order: sections A then B leave B first in the list.
      MonitorBroker& b = brokers.emplace_front();
      initMonitorBroker(&b);
      b.name = section.getID().hasValue() ? section.getID() : ZOW::String("");
      fillFromSection(b, kMonitorBrokerFields, kOwnFirstEntry, section);
    } else if (section.getName() == kConnectQueueManagerSection) {
      ConnectQueueManager& q = queueManagers.emplace_front();
      initConnectQueueManager(&q);
      q.name = section.getID().hasValue() ? section.getID() : ZOW::String("");
      fillFromSection(q, kConnectQueueManagerFields, kOwnFirstEntry, section);
    }
  }
  return kResultOk;
}

int ZVX_Translator::writeConfigToAPI(char* msn) {
  ZOW::AgentConfig model;
  ZOW::InstanceConfig* instance = model.createInstance(instanceName);
  ZOW::ConfigSection* section = instance->addSection(kZvxAgentSection);
  // Works on a copy, so the re-cased value reaches the stream while the agent record keeps its own
  // spelling.
  ZvxAgent values = agent;
  if (values.defaultHistoricalAccountingType.length()) {
    char recased[kAttributeArea];
    if (!covertToStdConfig(values.defaultHistoricalAccountingType.str().c_str(), recased)) {
      ZVX_TranslatorRefuse("defaultHistoricalAccountingType", "a value of " + std::to_string(kAttributeArea) + " bytes or more");
      return kResultStreamUnwritten;
    }
    values.defaultHistoricalAccountingType.assign(recased);
  }
  addEntries(values, kZvxAgentFields, kAgentFirstEntry, *section);
  for (const MonitorBroker& b : brokers) {
    section = instance->addSection(kMonitorBrokerSection);
    section->setID(b.name);
    addEntries(b, kMonitorBrokerFields, kOwnFirstEntry, *section);
  }
  for (const ConnectQueueManager& q : queueManagers) {
    section = instance->addSection(kConnectQueueManagerSection);
    section->setID(q.name);
    addEntries(q, kConnectQueueManagerFields, kOwnFirstEntry, *section);
  }
  ZOW::ConfigWriter writer(false);
  ZOW::String text("");
  if (!writer.writeStream(model, text)) {
    ZVX_TranslatorRefuse(instanceName.str(), "the configuration stream cannot be made");
    return kResultStreamUnwritten;
  }
  const std::string& bytes = text.str();
  // fwrite may only fill the buffer, so a failed write can first show at fflush; both have to
  // succeed before the result is kResultOk.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) {
    ZVX_TranslatorRefuse("standard output", std::string("cannot be written: ") + std::strerror(errno));
    return kResultStreamUnwritten;
  }
  return kResultOk;
}
