// The broker's definitions model: one tree of defined objects per broker
// collector (broker, execution groups, message flows, nodes with attributes
// and connections, publish/subscribe topology). Every child list is a sorted
// set that owns its members, and every object owns its lists: destroying an
// object destroys everything below it. The pointers the model hands out (the
// lists, their members, lookups, iterators) are observers, valid while the
// object stays in its set.
//
// The tree has no lock of its own: fillers change it under the collector's
// data-collection lock, readers read it under the data-access lock. An
// iterator is valid only while that lock is held.
//
// A member's uuid (which lookups read) must not change while it is in a set:
// take it out, change it, insert it again. Its other ordering fields may be
// changed in place when reorder puts it back in its place right after.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zvx_owning.h"
#include "zvx_util.h"
#include "zvx_xml_reply.h"

class ZVX_Defined_Object_Set;
class ZVX_Defined_Topic_Set;

class ZVX_Defined_Object {
 public:
  static constexpr int kClassId = 0x7FF7;  // collectable "ZVX_Defined_Object"

  enum Kind {
    OBJECT = 0,
    BROKER,
    EGROUP,
    MFLOW,
    NODE,
    ATTRIBUTE,
    NODECONNECTION,
    NEIGHBOR,
    BROKERCONNECTION,
    TOPIC,
    SUBSCRIPTION,
    RETAINEDPUB,
    ACLENTRY,
  };

  ZVX_Defined_Object() = default;
  virtual ~ZVX_Defined_Object();
  ZVX_Defined_Object(const ZVX_Defined_Object&) = delete;
  ZVX_Defined_Object& operator=(const ZVX_Defined_Object&) = delete;

  int isA() const { return kClassId; }
  virtual Kind kind() const { return OBJECT; }
  // Negative, 0 or positive by the order of the member's kind.
  virtual int compareTo(const ZVX_Defined_Object* other) const;
  // printObject, then every child list.
  virtual void dumpObject();
  // The kind's name and its fields to the trace.
  virtual void printObject();

  ZVX_Defined_Object* findChildLabel(const char* text) const;
  ZVX_Defined_Object* findChildUUID(const char* text) const;

  // Replace an owned text with a copy of text (null for null or empty text),
  // cut to maxLen characters when maxLen > 0.
  void setLabel(const char* text, int maxLen = 0);
  void setUUID(const char* text, int maxLen = 0);
  // The same for any text field of this object.
  void setText(char*& field, const char* text, int maxLen = 0);

  // Released as every object of the model is, whether it was made with its
  // texts (ZVX_MadeWithTexts) or alone.
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
  static void operator delete(void*, void*) noexcept {}

  char* label = nullptr;            // owned
  char* uuid = nullptr;             // owned
  const char* xmlUuid = nullptr;    // transient (inside setXMLData only)
  const char* xmlLabel = nullptr;   // transient (inside setXMLData only)
  int32_t isDefined = 1;            // mark-and-sweep flag
  // Bytes of the block the object was made in with its texts (0: made
  // alone). A text field pointing into that block is the block's, released
  // with the object; any other is a copy of its own.
  uint32_t madeBytes = 0;
  ZVX_Owning<ZVX_Defined_Object_Set> children;  // created by the filler

 protected:
  void printBase(const char* kindName);
  // Releases a text field's text (a copy of its own, or nothing when the text
  // lies in the object's block) and nulls it.
  void freeText(char*& text) const;
  bool madeWith(const char* text) const {
    const char* at = reinterpret_cast<const char*>(this);
    return text >= at && text < at + madeBytes;
  }
};

// The texts an object is made with: each is what ZVX_ReproField(text,
// maxLen) would copy, put in the object's block.
struct ZVX_TextToMake {
  const char* text = nullptr;
  size_t length = 0;  // the bytes kept (0: the field stays null)
  ZVX_TextToMake() = default;
  ZVX_TextToMake(const char* t, int maxLen = 0) : text(t), length(t ? ZVX_ReproLength(t, std::strlen(t), maxLen) : 0) {}
  ZVX_TextToMake(const CZRJString& t, int maxLen = 0)
      : text(t.c_str()), length(ZVX_ReproLength(t.c_str(), t.length(), maxLen)) {}
  // All of t, whose length is known (a text that holds no NUL).
  explicit ZVX_TextToMake(std::string_view t) : text(t.data()), length(t.size()) {}
  size_t room() const { return length ? length + 1 : 0; }
};

namespace zvx_defined {
// Raw memory for an object of size bytes followed by room bytes, through the
// allocation hook (null, recorded, when it fails).
void* allocateWithTexts(size_t size, size_t room);
// Copies text to *at (moved past it): the copy, or null for an empty text.
char* putText(char*& at, const ZVX_TextToMake& text);
}  // namespace zvx_defined

// A T made in one block with its texts: each of fields (members of T) is set
// to its text, copied into the block (one allocation instead of one per text;
// the object then releases them with itself). Empty when the allocation fails.
template <class T, size_t N>
std::unique_ptr<T> ZVX_MadeWithTexts(char* T::* const (&fields)[N], const ZVX_TextToMake (&texts)[N]) {
  size_t room = 0;
  for (const ZVX_TextToMake& t : texts) room += t.room();
  void* block = zvx_defined::allocateWithTexts(sizeof(T), room);
  if (!block) return nullptr;
  std::unique_ptr<T> made(new (block) T());
  made->madeBytes = static_cast<uint32_t>(sizeof(T) + room);
  char* at = static_cast<char*>(block) + sizeof(T);
  for (size_t i = 0; i < N; ++i) made.get()->*fields[i] = zvx_defined::putText(at, texts[i]);
  return made;
}

// Replaces *field with a copy of text (ZVX_ReproField), freeing the old one;
// a field that holds that text already is kept.
void ZVX_ReplaceOwnedText(char** field, const char* text, int maxLen = 0);

namespace zvx_defined {
// Makes a list field of the model hold fresh (null: nothing) and destroys the
// list it held.
template <class Set>
void replaceOwned(ZVX_Owning<Set>& field, std::unique_ptr<Set> fresh = nullptr) {
  field.reset(std::move(fresh));
}
}  // namespace zvx_defined

// Flow classification kept in msgFlowType: 1 without label or for an
// inter-broker flow, 0 without uuid, 2 for a uuid of the form 8-4-4-4-12 hex
// digits, 1 otherwise.
int ZVX_GetMsgFlowType(const char* label, const char* uuid);

class ZVX_Defined_Broker : public ZVX_Defined_Object {
 public:
  ZVX_Defined_Broker();
  ~ZVX_Defined_Broker() override;
  Kind kind() const override { return BROKER; }
  void dumpObject() override;
  void printObject() override;
  void setXMLData(ZVX_XML_ReplyMessage* reply);

  uint32_t version = 1;
  char traceLevel[12] = {};
  char tolvanceQmgrName[49] = {};
  ZVX_Owning<ZVX_Defined_Object_Set> neighbors;
  ZVX_Owning<ZVX_Defined_Topic_Set> topics;
};

class ZVX_Defined_Egroup : public ZVX_Defined_Object {
 public:
  Kind kind() const override { return EGROUP; }
  int compareTo(const ZVX_Defined_Object* other) const override;
  void printObject() override;
  void setXMLData1(ZVX_XML_ReplyMessage* reply, CZRJNode** element, int replaceLabel);
  void setXMLData2(ZVX_XML_ReplyMessage* reply);

  char userTraceLevel[12] = {};
  char traceLevel[12] = {};
  char userTraceFilter[12] = {};
  char traceFilter[12] = {};
  uint32_t traceLogFileSize = 0;
  uint32_t userTraceLogFileSize = 0;
  uint32_t eventLogFileSize = 0;
  char traceLogFileMode[5] = {};
  char userTraceLogFileMode[5] = {};
  char eventLogFileMode[5] = {};
  int32_t stoppedOverride = 0;
};

class ZVX_Defined_Mflow : public ZVX_Defined_Object {
 public:
  ZVX_Defined_Mflow();
  Kind kind() const override { return MFLOW; }
  int compareTo(const ZVX_Defined_Object* other) const override;
  void printObject() override;
  void setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element, int replaceLabel);

  char userTraceLevel[12] = {};
  char traceLevel[12] = {};
  char userTraceFilter[12] = {};
  char traceFilter[12] = {};
  uint32_t additionalInstances = 0;
  uint32_t commitCount = 0;
  uint32_t commitInterval = 0;
  char coordinatedTransaction[4] = {};
  char status[8] = {};
  int32_t msgFlowType = 0;
  char StatsArchivalOn[12];
  char StatsArchiveThreadDataLevel[12];
  char StatsArchiveNodeDataLevel[12];
  char StatsSnapPublicationOn[12];
  char StatsSnapThreadDataLevel[12];
  char StatsSnapNodeDataLevel[12];
  char StatsArchiveOutputFormat[12];
  char StatsSnapOutputFormat[12];
  char StatsArchiveReset[4];
  char StatsArchiveAccountingOrigin[32];
  char StatsSnapAccountingOrigin[32];
  // What the nodes were last read from as a whole: digests of the reply's
  // text and of its flow element, the set it filled and that set's size (all
  // zero: unknown).
  struct NodesRead {
    std::array<uint64_t, 2> reply;
    std::array<uint64_t, 2> element;
    const ZVX_Defined_Object_Set* set;
    size_t entries;
  } nodesRead{};
};

class ZVX_Defined_Node : public ZVX_Defined_Object {
 public:
  ~ZVX_Defined_Node() override;
  Kind kind() const override { return NODE; }
  void printObject() override;

  char* nodeName = nullptr;                       // owned: the node's type name
  ZVX_Owning<ZVX_Defined_Object_Set> connections;  // connections leaving this node
};

// label: attribute name (without "@"); uuid: its value (at most 256 characters).
class ZVX_Defined_Attribute : public ZVX_Defined_Object {
 public:
  Kind kind() const override { return ATTRIBUTE; }
  void printObject() override;
};

class ZVX_Defined_NodeConnection : public ZVX_Defined_Object {
 public:
  ~ZVX_Defined_NodeConnection() override;
  Kind kind() const override { return NODECONNECTION; }
  void printObject() override;

  char* sourceTerminalName = nullptr;  // owned
  char* targetTerminalName = nullptr;  // owned
  char* sourceNode = nullptr;          // owned: node uuid
  char* targetNode = nullptr;          // owned: node uuid
};

class ZVX_Defined_Neighbor : public ZVX_Defined_Object {
 public:
  Kind kind() const override { return NEIGHBOR; }
  void printObject() override;
  void setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element);
};

class ZVX_Defined_BrokerConnection : public ZVX_Defined_Object {
 public:
  Kind kind() const override { return BROKERCONNECTION; }
  int compareTo(const ZVX_Defined_Object* other) const override;
  void printObject() override;
  void setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element);

  char queueManagerName[49] = {};
  char queueName[49] = {};
};

class ZVX_Defined_Topic : public ZVX_Defined_Object {
 public:
  ~ZVX_Defined_Topic() override;
  Kind kind() const override { return TOPIC; }
  void dumpObject() override;
  void printObject() override;

  // children: subscriptions.
  ZVX_Owning<ZVX_Defined_Object_Set> retainedPubs;
  ZVX_Owning<ZVX_Defined_Object_Set> aclEntries;
};

// label: client identifier; uuid: user.
class ZVX_Defined_Subscription : public ZVX_Defined_Object {
 public:
  ~ZVX_Defined_Subscription() override;
  Kind kind() const override { return SUBSCRIPTION; }
  int compareTo(const ZVX_Defined_Object* other) const override;
  void printObject() override;
  void setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element);

  char* subscriptionPoint = nullptr;  // owned
  char* filter = nullptr;             // owned, at most 256 characters
  char persistent[10] = {};
  char localOnly[6] = {};
  char pubOnReqOnly[6] = {};
  char informIfRet[6] = {};
  char createTimeStamp[20] = {};
  char expiryTimeStamp[20] = {};
  const char* xmlSubscriptionPoint = nullptr;  // transient
  const char* xmlFilter = nullptr;             // transient
};

// label: the retained publication's subscription point.
class ZVX_Defined_RetainedPub : public ZVX_Defined_Object {
 public:
  Kind kind() const override { return RETAINEDPUB; }
  void printObject() override;
};

// label: principal.
class ZVX_Defined_ACLEntry : public ZVX_Defined_Object {
 public:
  Kind kind() const override { return ACLENTRY; }
  void printObject() override;
  void setXMLData(ZVX_XML_ReplyMessage* reply, CZRJNode** element);

  char publish[8] = {};
  char subscribe[8] = {};
  char persistent[8] = {};
};

// Strict weak order of a set: ascending compareTo.
struct ZVX_Defined_Object_Order {
  bool operator()(const ZVX_Defined_Object* a, const ZVX_Defined_Object* b) const {
    return a->compareTo(b) < 0;
  }
};

// Sorted set of defined objects in ascending compareTo order; a member goes
// after every member that compares equal to it. Owns its members: a member
// lives until it is taken out or destroyed by the set, or the set ends.
class ZVX_Defined_Object_Set {
 public:
  using Order = ZVX_Defined_Object_Order;
  using Owned = std::unique_ptr<ZVX_Defined_Object>;

  // Walks the members in order as observer pointers.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ZVX_Defined_Object*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ZVX_Defined_Object*;
    const_iterator() = default;
    explicit const_iterator(std::vector<Owned>::const_iterator at) : at(at) {}
    ZVX_Defined_Object* operator*() const { return at->get(); }
    const_iterator& operator++() {
      ++at;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at;
      return was;
    }
    bool operator==(const const_iterator& other) const = default;

   private:
    std::vector<Owned>::const_iterator at;
  };

  ZVX_Defined_Object_Set() = default;
  virtual ~ZVX_Defined_Object_Set();
  ZVX_Defined_Object_Set(const ZVX_Defined_Object_Set&) = delete;
  ZVX_Defined_Object_Set& operator=(const ZVX_Defined_Object_Set&) = delete;

  // Inserts in order (after equal members); false when it cannot be stored or
  // obj is null (obj is then destroyed).
  bool insert(Owned obj);
  // The same for an object held by a raw pointer: owned by the set when true,
  // left with the caller when false.
  bool insert(ZVX_Defined_Object* obj);
  // Takes a member out and hands it over; null when it is no member.
  Owned take(const ZVX_Defined_Object* obj);
  // Moves a member whose ordering fields may have changed to where taking it
  // out and inserting it again would put it (nothing for a non-member).
  void reorder(const ZVX_Defined_Object* obj);
  // Takes a member out without destroying it, the caller owning it then; the
  // member or null.
  ZVX_Defined_Object* remove(const ZVX_Defined_Object* obj);
  // Takes a member out and destroys it; true when it was a member.
  bool removeAndDestroy(const ZVX_Defined_Object* obj);
  void clearAndDestroy();
  // Takes every member out without destroying it (in set order); the caller
  // owns them then.
  std::vector<ZVX_Defined_Object*> takeAll();
  // Makes the set hold exactly members (the set must be empty), in the order
  // that inserting them one by one in the given order gives; the set owns
  // them then.
  void assignInInsertionOrder(std::vector<ZVX_Defined_Object*> inserted);
  // The same for count members at inserted (reordered there).
  void assignInInsertionOrder(ZVX_Defined_Object** inserted, size_t count);
  size_t entries() const { return members.size(); }
  bool isEmpty() const { return members.empty(); }
  ZVX_Defined_Object* at(size_t i) const { return i < members.size() ? members[i].get() : nullptr; }
  bool contains(const ZVX_Defined_Object* obj) const;

  // Exact label first; else the last member in order whose label equals text
  // with leading and trailing blanks ignored on both sides. Case-sensitive.
  ZVX_Defined_Object* findLabel(const char* text) const;
  // First member in order whose uuid equals text byte for byte.
  ZVX_Defined_Object* findUUID(const char* text) const;
  void markNotDefined();
  // Destroys every member whose isDefined is 0.
  void cleanNotDefined();
  void dumpSet();

  const_iterator begin() const { return const_iterator(members.begin()); }
  const_iterator end() const { return const_iterator(members.end()); }
  // The array of member handles (for prefetching).
  const void* memberStorage() const { return members.data(); }

 protected:
  size_t indexOf(const ZVX_Defined_Object* obj) const;  // entries() when absent
  // After members were taken out other than by remove.
  void membersChanged() { uuidIndex.reset(); }
  // Takes out and destroys every member keep does not keep (one pass, the rest
  // keep their order).
  template <class Keep>
  void destroyUnless(Keep keep);
  std::vector<Owned> members;

 private:
  // Stores obj in order and takes it; false when it cannot be stored (obj is
  // then left as it was).
  bool place(Owned& obj);
  // Large sets look members up by uuid through an index kept with the set.
  static constexpr size_t kIndexedFrom = 64;
  struct UuidEntry {
    ZVX_Defined_Object* member;  // the only member with the uuid when count is 1
    int count;
  };
  // Looked up by the text itself (no key string made for a lookup).
  struct UuidHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using UuidIndex = std::unordered_map<std::string, UuidEntry, UuidHash, std::equal_to<>>;
  void indexAdd(ZVX_Defined_Object* obj) const;
  void indexRemove(const ZVX_Defined_Object* obj) const;
  ZVX_Defined_Object* linearFindUUID(const char* text) const;
  mutable std::unique_ptr<UuidIndex> uuidIndex;
};

class ZVX_Defined_Topic_Set : public ZVX_Defined_Object_Set {
 public:
  // Destroys every topic's subscriptions and access-control entries.
  void preCleanTopicData();
  // Destroys every topic's retained publications.
  void preCleanRetainedPubData();
  // Destroys every topic whose subscriptions, retained publications and
  // access-control entries are all missing or empty.
  void cleanUnusedTopics();
};

// Ordered walk of a set; getNext returns the next member, or null at the end.
class ZVX_Defined_Object_Set_Iterator {
 public:
  explicit ZVX_Defined_Object_Set_Iterator(const ZVX_Defined_Object_Set& s) : set(&s) {}
  virtual ~ZVX_Defined_Object_Set_Iterator() = default;
  ZVX_Defined_Object* getNext();
  ZVX_Defined_Object* key() const { return current; }
  // The member getNext would give after ahead more calls, or null.
  ZVX_Defined_Object* peek(size_t ahead) const { return set ? set->at(position + ahead) : nullptr; }
  void reset() {
    position = 0;
    current = nullptr;
  }

 private:
  const ZVX_Defined_Object_Set* set;
  size_t position = 0;
  ZVX_Defined_Object* current = nullptr;
};

// Model objects lie all over the heap. Reading an object and its attributes
// loads five levels, each found through the one before: 0 the object; 1 its
// texts and sets; 2 the sets' member arrays; 3 their members; 4 the members'
// texts. Asks for one level of o (null: nothing); a walk asks for the levels
// of the objects it will read soon, each level after the one before it, so
// that their loads overlap instead of following one another.
inline void ZVX_PrefetchDefined(const ZVX_Defined_Object* o, int level) {
  if (!o) return;
  const ZVX_Defined_Object_Set* sets[2] = {o->children, nullptr};
  if (level > 0 && o->kind() == ZVX_Defined_Object::NODE) sets[1] = static_cast<const ZVX_Defined_Node*>(o)->connections;
  switch (level) {
    case 0: __builtin_prefetch(o); break;
    case 1:
      __builtin_prefetch(o->label);
      __builtin_prefetch(o->uuid);
      __builtin_prefetch(sets[0]);
      __builtin_prefetch(sets[1]);
      if (o->kind() == ZVX_Defined_Object::NODE) __builtin_prefetch(static_cast<const ZVX_Defined_Node*>(o)->nodeName);
      break;
    case 2:
      for (const ZVX_Defined_Object_Set* set : sets)
        if (set && !set->isEmpty()) __builtin_prefetch(set->memberStorage());
      break;
    case 3:
      for (const ZVX_Defined_Object_Set* set : sets)
        if (set)
          for (const ZVX_Defined_Object* m : *set) __builtin_prefetch(m);
      break;
    case 4:
      for (const ZVX_Defined_Object_Set* set : sets)
        if (set)
          for (const ZVX_Defined_Object* m : *set) {
            __builtin_prefetch(m->label);
            __builtin_prefetch(m->uuid);
          }
      break;
    default: break;
  }
}
