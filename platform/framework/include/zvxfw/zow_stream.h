// The configuration stream: the text form of a ZOW::AgentConfig, read by
// ConfigParser and written by ConfigWriter. The format is described in
// platform/framework/README.md ("Configuration stream").
#pragma once
#include <cstddef>
#include <string>

#include "zow_config.h"

namespace ZOW {

class ConfigParser {
 public:
  // Longest line (record) accepted, in bytes without its line end.
  static constexpr size_t kMaxRecordBytes = 16384;

  // True when the whole text was parsed; the model then holds the stream's
  // instances after any it held before. On false the model is unchanged and
  // errorLine()/errorText() locate the first fault.
  bool parseConfigFromStream(const String& text, AgentConfig& model);
  int errorLine() const { return errorLine_; }
  const std::string& errorText() const { return errorText_; }

 private:
  int errorLine_ = 0;
  std::string errorText_;
};

class ConfigWriter {
 public:
  // withHeader: the stream begins with a comment line naming its format.
  explicit ConfigWriter(bool withHeader) : withHeader_(withHeader) {}
  // True with the stream's text in out (replacing what it held). False, out
  // unchanged, when a section name or key is not a name of the format or a
  // text holds a NUL byte.
  bool writeStream(const AgentConfig& model, String& out) const;

 private:
  bool withHeader_;
};

}  // namespace ZOW
