// ZOW::String, ZOW::Array's range check and the configuration model.
#include <cstdio>
#include <cstring>

#include <zvxfw/zow_config.h>
#include <zvxfw/zow_string.h>

namespace ZOW {

// Holds text together with a flag for whether any was given, and builds the configuration model on
// it. Agent, instance and section objects are looked up by linear search or index. The model owns
// instances and sections through unique pointers in vectors, so the raw pointers it returns stay
// valid while more are added and end with the model.
String::String(const char* text) {
  if (text) assign(text);
}

// Keeps embedded NULs, and a non-null pointer with length 0 still counts as a given value.
String::String(const char* text, size_t length) {
  if (text) appendBytes(text, length);
}

String& String::assign(const char* text) {
  text_ = text ? text : "";
  given_ = text != nullptr;
  return *this;
}

String& String::append(const String& other) { return appendBytes(other.text_.data(), other.text_.size()); }

String& String::append(const String& other, unsigned n) {
  size_t count = n < other.text_.size() ? n : other.text_.size();
  return appendBytes(other.text_.data(), count);
}

String& String::appendBytes(const char* data, size_t length) {
  text_.append(data, length);
  given_ = true;
  return *this;
}

// Looks at the bytes only, so a missing value and an empty one compare equal here, unlike in the
// comparison with a C string.
int String::compare(const String& a, const String& b) {
  int c = a.text_.compare(b.text_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool operator==(const String& s, const char* text) {
  if (!text) return !s.hasValue();
  return s.hasValue() && s.str() == text;
}

IndexOutOfBoundsException::IndexOutOfBoundsException(int line, const char* file) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "line: %d, file: %s", line, file);
  text_ = buffer;
}

void throwIndexOutOfBounds(const char* file, int line) {
  std::fprintf(stderr, "IndexOutOfBoundsException %s:%d\n", file, line);
  throw IndexOutOfBoundsException(line, file);
}

// ---------------------------------------------------------------- model

bool ConfigSection::getEntryValue(const String& key, String& value) const {
  // The first entry with the key wins, and value is left alone when there is none.
  for (const Entry& e : entries_) {
    if (String::compare(e.key, key) == 0) {
      value = e.value;
      return true;
    }
  }
  return false;
}

// Appends without checking for the key; callers that need unique keys look it up first.
void ConfigSection::writeEntry(const String& key, const String& value) { entries_.push_back({key, value}); }

ConfigSection* ConfigBase::getSection(unsigned i) const { return i < sections_.size() ? sections_[i].get() : nullptr; }

ConfigSection* ConfigBase::addSection(const String& name) {
  sections_.push_back(std::make_unique<ConfigSection>(name));
  return sections_.back().get();
}

Array<String> AgentConfig::getInstanceNames() const {
  Array<String> names;
  for (const auto& i : instances_) names.add(i->getName());
  return names;
}

InstanceConfig* AgentConfig::getInstance(const String& name) const {
  for (const auto& i : instances_)
    if (String::compare(i->getName(), name) == 0) return i.get();
  return nullptr;
}

InstanceConfig* AgentConfig::createInstance(const String& name) {
  // Names stay unique within the model, and null tells the caller that this one is taken.
  if (getInstance(name)) return nullptr;
  instances_.push_back(std::make_unique<InstanceConfig>(name));
  return instances_.back().get();
}

}  // namespace ZOW
