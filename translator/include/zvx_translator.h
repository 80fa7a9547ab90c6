// The configuration translator vx_xa: the command line (Translator) and the
// concrete translator with one agent instance's parameters (ZVX_Translator).
//
// One run does one mode: "-p" reads a configuration stream and writes the
// instance's parameter file, "-g" writes the parameter file as a stream, "-r"
// removes the instance's file (restores the default one from its backup), "-i"
// prints the instance name an MSN resolves to. Single-threaded.
#pragma once
#include <cstdio>
#include <list>
#include <string>

#include <zvxfw/zow_string.h>

#include "zvx_translator_records.h"

// Result codes of the operations (mapped to exit statuses by convertReturnCode).
enum TranslatorResult {
  kResultOk = 0,
  kResultStreamUnparsed = 1,  // the stream on standard input cannot be parsed
  kResultFile = 4,            // no file name, a file cannot be read or written
  kResultBadTag = 6,          // the parameter file cannot be read as one
  kResultStreamUnwritten = 7,
  kResultNotRemoved = 9,
  kResultNoMatch = 10,        // no parameter file matches the MSN
  kResultUsage = 100,
};

class Translator {
 public:
  enum Mode { kModeNone = 0, kModePut = 1, kModeGet = 2, kModeRemove = 3, kModeInstance = 4 };

  virtual ~Translator() = default;

  // 0, or 100 after printing the usage text (mode then 0).
  int parseCommand(int argc, char** argv);
  // The result code of the mode's operations.
  int process();
  static void usage();
  static int convertReturnCode(int result);

  virtual int readConfigFromAPI(char* msn) = 0;
  virtual int fillConfigToFile(char* msn) = 0;
  virtual int loadConfigFromFile(char* msn) = 0;
  virtual int writeConfigToAPI(char* msn) = 0;
  virtual int removeConfigFromFile(char* msn) = 0;
  virtual int getInstanceName(char* msn) = 0;
  virtual void dumpObject() = 0;

  int getMode() const { return mode; }
  // The MSN argument, or null when none was given.
  char* getMsn() { return hasMsn ? msn.data() : nullptr; }

 protected:
  int mode = kModeNone;
  std::string msn;
  bool hasMsn = false;
};

class ZVX_Translator : public Translator {
 public:
  // Longest standard input read ("-p"); more is refused.
  static constexpr size_t kMaxStreamBytes = 1 << 20;
  // The parameter file's fixed areas: prolog search area and one tag's text.
  static constexpr size_t kFileArea = 10240;

  ZVX_Translator();

  int readConfigFromAPI(char* msn) override;
  int fillConfigToFile(char* msn) override;
  int loadConfigFromFile(char* msn) override;
  int writeConfigToAPI(char* msn) override;
  int removeConfigFromFile(char* msn) override;
  int getInstanceName(char* msn) override;
  void dumpObject() override;

  // Resolves an MSN to its parameter file; on true sets instanceName, path (the
  // directory and the file name) and the agent record's agentId.
  bool GetInstanceName(char* msn, ZOW::String& instanceName, std::string& path);

  unsigned getNumMonitorBrokers() const { return static_cast<unsigned>(brokers.size()); }
  unsigned getNumConnectQueueManagers() const { return static_cast<unsigned>(queueManagers.size()); }

  // Where the stream is read from and written to (standard input and output).
  void setStreams(int inputFd, FILE* output) {
    input = inputFd;
    out = output;
  }
  const ZvxAgent& agentRecord() const { return agent; }
  const std::list<MonitorBroker>& brokerRecords() const { return brokers; }
  const std::list<ConnectQueueManager>& queueManagerRecords() const { return queueManagers; }
  const ZOW::String& getInstanceNameText() const { return instanceName; }
  const ZOW::String& getFileName() const { return fileName; }

 private:
  // Usage text and 100 without an MSN, 10 (and why on standard error) when it
  // matches no file, else 0 and the path.
  int resolveMsn(char* msn, std::string& path);
  // 10, after saying on standard error why msn matches no parameter file.
  int noMatch(const char* msn);

  ZvxAgent agent;
  std::list<MonitorBroker> brokers;  // newest first
  std::list<ConnectQueueManager> queueManagers;  // newest first
  ZOW::String instanceName;
  ZOW::String fileName;
  int input = 0;
  FILE* out = stdout;
};

// A failure of vx_xa on standard error: "vx_xa: <what>: <why>".
void ZVX_TranslatorRefuse(const std::string& what, const std::string& why);

// Reads fd to its end in blocks of 1024 bytes, appending to text (EINTR
// retried). False when more than limit bytes arrive.
bool readStdIn(int fd, ZOW::String& text, size_t limit);

// The full path of an instance's parameter file: "zvx.xml" for the empty name,
// else <short host>_vx_<name>.xml. False, fileName empty, for an unsafe name.
bool generateFileName(const ZOW::String& instanceName, ZOW::String& fileName);
