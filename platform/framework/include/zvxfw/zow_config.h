// The configuration model of the configuration library (ZOW): an agent's
// configuration holds named instances; an instance holds named sections in
// order; a section has an optional ID and key/value entries in the order they
// were written. The model owns everything it hands out; pointers stay valid
// while the model lives. Not thread-safe.
#pragma once
#include <memory>
#include <vector>

#include "zow_string.h"

namespace ZOW {

class ConfigSection {
 public:
  struct Entry {
    String key;
    String value;
  };

  explicit ConfigSection(const String& name) : name_(name) {}

  const String& getName() const { return name_; }
  const String& getID() const { return id_; }
  void setID(const String& id) { id_ = id; }

  // True and the value of the first entry with this key; false without one
  // (value is then untouched).
  bool getEntryValue(const String& key, String& value) const;
  // Appends an entry (keys may repeat; lookups see the first).
  void writeEntry(const String& key, const String& value);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  String name_;
  String id_;
  std::vector<Entry> entries_;
};

class ConfigBase {
 public:
  virtual ~ConfigBase() = default;
  unsigned getNumSections() const { return static_cast<unsigned>(sections_.size()); }
  // Section i from 0, in order; null out of range.
  ConfigSection* getSection(unsigned i) const;
  ConfigSection* addSection(const String& name);

 private:
  std::vector<std::unique_ptr<ConfigSection>> sections_;
};

class InstanceConfig : public ConfigBase {
 public:
  explicit InstanceConfig(const String& name) : name_(name) {}
  const String& getName() const { return name_; }

 private:
  String name_;
};

class AgentConfig {
 public:
  // Instance names in the order the instances were created.
  Array<String> getInstanceNames() const;
  // The instance of that name, or null.
  InstanceConfig* getInstance(const String& name) const;
  // A new empty instance; null when one of that name exists.
  InstanceConfig* createInstance(const String& name);

 private:
  std::vector<std::unique_ptr<InstanceConfig>> instances_;
};

}  // namespace ZOW
