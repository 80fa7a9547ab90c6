/*
 * Checks the broker model objects: how a set orders, finds, sweeps and releases its members, and
 * how the objects take their fields from a parsed reply. The order and search tests build objects
 * with the helpers below, insert them into a ZVX_Defined_Object_Set, which then owns them, and
 * read the order back as labels, uuids or pointers. Whatever an object is sorted by has to be set
 * before it is inserted, because the insertion settles its place. The field table tests parse a
 * text into a Reply, locate an element in it where one is needed, and let the object copy its
 * attributes. The ownership tests count live objects per type and expect the counts to return to
 * zero.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "def_test_support.h"
#include "zvx_defined_object.h"
#include "zvx_new.h"
#include "zvx_util.h"

using deftest::Reply;
using deftest::text;

namespace {

// The caller owns the raw pointer until a set takes it over by insert. A null label or uuid leaves
// that field null, which the order tests use for members without one.
template <class T>
T* make(const char* label, const char* uuid = nullptr) {
  T* o = new T;
  o->setLabel(label);
  o->setUUID(uuid);
  return o;
}

// Label and uuid are set first because the type is worked out from both. The type has to be in
// place before the flow enters a set, since flows are sorted by it; a flow made with plain make
// would keep type 0.
ZVX_Defined_Mflow* flow(const char* label, const char* uuid) {
  auto* f = make<ZVX_Defined_Mflow>(label, uuid);
  f->msgFlowType = ZVX_GetMsgFlowType(f->label, f->uuid);
  return f;
}

std::vector<std::string> labels(const ZVX_Defined_Object_Set& s) {
  std::vector<std::string> out;
  ZVX_Defined_Object_Set_Iterator it(s);
  while (ZVX_Defined_Object* o = it.getNext()) out.push_back(text(o->label));
  return out;
}

// Both have 36 characters in groups of 8-4-4-4-12 hex digits. One uses small and the other capital
// letters, so the two together show that either case counts as a well-formed uuid.
const char kUuidA[] = "0a1b2c3d-0000-4000-8000-00000000000a";
const char kUuidB[] = "0A1B2C3D-0000-4000-8000-00000000000B";

// No uuid gives 0. A uuid of the 8-4-4-4-12 form together with a label gives 2, unless the label
// starts with the reserved prefix and is longer than it. The rest give 1: a missing label, 35
// characters instead of 36, a digit where the first dash belongs, a letter that is no hex digit,
// or free text.
TEST(MsgFlowType, Classification) {
  struct Case {
    const char* label;
    const char* uuid;
    int type;
  } cases[] = {
      {nullptr, kUuidA, 1},
      {"InterbrokerForQMgrX", kUuidA, 1},
      {"InterbrokerForQMgr", kUuidA, 2},  // 18 characters is not longer than 18
      {"F", nullptr, 0},
      {"F", kUuidA, 2},
      {"F", kUuidB, 2},
      {"F", "0a1b2c3d-0000-4000-8000-00000000000", 1},
      {"F", "0a1b2c3d00000-4000-8000-00000000000a", 1},
      {"F", "0g1b2c3d-0000-4000-8000-00000000000a", 1},
      {"F", "some.flow.id", 1},
  };
  // Null labels and uuids occur among the cases, and streaming a null char pointer is undefined,
  // so both go through text() first.
  for (const Case& c : cases) EXPECT_EQ(ZVX_GetMsgFlowType(c.label, c.uuid), c.type) << text(c.label) << " " << text(c.uuid);
}

// The highest type comes first: 2, then 1, then 0. Inside type 2 the uuid starting with 0 precedes
// the one starting with f, and inside type 1 "0000..." precedes "aaa", so the unlabelled flow
// stands before "other".
TEST(DefinedOrder, FlowsByTypeThenUuidThenLabel) {
  ZVX_Defined_Object_Set s;
  s.insert(flow("zero", nullptr));                                    // type 0
  s.insert(flow("other", "aaa"));                                     // type 1
  s.insert(flow("b-two", "ffffffff-0000-4000-8000-000000000000"));   // type 2
  s.insert(flow("a-two", "00000000-0000-4000-8000-000000000000"));   // type 2
  s.insert(flow(nullptr, "00000000-0000-4000-8000-000000000001"));   // type 1 (no label)
  EXPECT_EQ(labels(s), (std::vector<std::string>{"a-two", "b-two", "<none>", "other", "zero"}));
}

// A group without a uuid leads, then "aaa", then the two that share "bbb" when case is ignored.
// That tie is settled by label, so g1 precedes g2 although g2 was inserted first.
TEST(DefinedOrder, GroupsByUuidThenLabelWithoutFirst) {
  ZVX_Defined_Object_Set s;
  s.insert(make<ZVX_Defined_Egroup>("g2", "bbb"));
  s.insert(make<ZVX_Defined_Egroup>("g1", "BBB"));  // same uuid ignoring case: by label
  s.insert(make<ZVX_Defined_Egroup>("g3", nullptr));
  s.insert(make<ZVX_Defined_Egroup>("g0", "aaa"));
  EXPECT_EQ(labels(s), (std::vector<std::string>{"g3", "g0", "g1", "g2"}));
}

// "same", "SAME" and "same" count as equal because case is ignored, so n1, n2 and n3 stay in the
// order they went in, even with other insertions between them.
TEST(DefinedOrder, LabelsUnlabelledFirstAndEqualMembersKeepInsertionOrder) {
  ZVX_Defined_Object_Set s;
  auto* n1 = make<ZVX_Defined_Node>("same", "u1");
  auto* n2 = make<ZVX_Defined_Node>("SAME", "u2");
  auto* n3 = make<ZVX_Defined_Node>("same", "u3");
  s.insert(make<ZVX_Defined_Node>("b"));
  s.insert(n1);
  s.insert(make<ZVX_Defined_Node>(nullptr, "x"));
  s.insert(n2);
  s.insert(make<ZVX_Defined_Node>("a"));
  s.insert(n3);
  ASSERT_EQ(s.entries(), 6u);
  EXPECT_EQ(text(s.at(0)->label), "<none>");
  EXPECT_EQ(text(s.at(1)->label), "a");
  EXPECT_EQ(text(s.at(2)->label), "b");
  EXPECT_EQ(s.at(3), n1);
  EXPECT_EQ(s.at(4), n2);
  EXPECT_EQ(s.at(5), n3);
  // Searching for null finds nothing, although the set does hold a member without a label.
  EXPECT_EQ(s.findLabel(nullptr), nullptr);
}

// Node connections compare as equal to each other, so each new one goes behind those already
// there. Broker connections are compared by queue manager name without regard to case: by plain
// bytes "QM2" would come before "qm1".
TEST(DefinedOrder, ConnectionsKeepTheirOrderAndBrokerConnectionsSortByQueueManager) {
  ZVX_Defined_Object_Set c;
  std::vector<ZVX_Defined_Object*> added;
  for (int i = 0; i < 4; ++i) {
    added.push_back(new ZVX_Defined_NodeConnection);
    c.insert(added.back());
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.at(i), added[i]);

  ZVX_Defined_Object_Set b;
  for (const char* qm : {"QM2", "qm1", "QM3"}) {
    auto* bc = new ZVX_Defined_BrokerConnection;
    // The name is a fixed array inside the object, so the copy is limited to its size. It has to
    // be filled before the insertion, which sorts by it.
    ZVX_CopyField(bc->queueManagerName, qm, sizeof bc->queueManagerName);
    b.insert(bc);
  }
  EXPECT_STREQ(static_cast<ZVX_Defined_BrokerConnection*>(b.at(0))->queueManagerName, "qm1");
  EXPECT_STREQ(static_cast<ZVX_Defined_BrokerConnection*>(b.at(2))->queueManagerName, "QM3");
}

// The client is kept as label and the user as uuid. The missing point sorts first, giving c3. The
// other three share point P and follow by user: none (c0), amy (c2), zed (c1). The client names
// play no part in this result.
TEST(DefinedOrder, SubscriptionsByPointThenUser) {
  ZVX_Defined_Object_Set s;
  auto sub = [](const char* client, const char* user, const char* point) {
    auto* x = make<ZVX_Defined_Subscription>(client, user);
    // Replaces text that the object owns, so the subscription keeps its own copy of the point and
    // releases it later.
    ZVX_ReplaceOwnedText(&x->subscriptionPoint, point);
    return x;
  };
  s.insert(sub("c1", "zed", "P"));
  s.insert(sub("c2", "amy", "P"));
  s.insert(sub("c3", "bob", nullptr));
  s.insert(sub("c0", nullptr, "P"));
  EXPECT_EQ(labels(s), (std::vector<std::string>{"c3", "c0", "c2", "c1"}));
}

// Groups are sorted by uuid, so the uuids 1 to 4 fix the order in which the search meets the
// labels. The unlabelled group with uuid 0 stands in front and has to be passed over.
TEST(DefinedSet, LabelSearch) {
  ZVX_Defined_Object_Set s;
  auto* padded = make<ZVX_Defined_Egroup>("  grp ", "1");
  auto* exact = make<ZVX_Defined_Egroup>("grp", "2");
  auto* trailing = make<ZVX_Defined_Egroup>("grp  ", "3");
  auto* upper = make<ZVX_Defined_Egroup>("GRP2", "4");
  s.insert(padded);
  s.insert(exact);
  s.insert(trailing);
  s.insert(upper);
  s.insert(make<ZVX_Defined_Egroup>(nullptr, "0"));
  // An exact match wins although trimmed matches come before it.
  EXPECT_EQ(s.findLabel("grp"), exact);
  // Without an exact match: the last trimmed match in set order.
  EXPECT_EQ(s.findLabel(" grp"), trailing);
  // Taking a member out gives it back to the caller, hence the delete below. With it gone, the
  // last trimmed match for " grp" is the group labelled "grp".
  s.remove(trailing);
  EXPECT_EQ(s.findLabel(" grp"), exact);
  delete trailing;
  // Case matters.
  EXPECT_EQ(s.findLabel("grp2"), nullptr);
  EXPECT_EQ(s.findLabel("GRP2"), upper);
  EXPECT_EQ(s.findLabel(""), nullptr);

  // A broker starts without a child list, and a search in it has to answer null rather than follow
  // the missing list.
  ZVX_Defined_Broker b;
  EXPECT_EQ(b.findChildLabel("grp"), nullptr);  // no list
  // The list slot adopts the raw pointer and the list adopts its members, so the broker on the
  // stack releases both.
  b.children.reset(new ZVX_Defined_Object_Set);
  b.children->insert(make<ZVX_Defined_Egroup>("grp", "9"));
  EXPECT_NE(b.findChildLabel("grp"), nullptr);
  EXPECT_NE(b.findChildUUID("9"), nullptr);
  EXPECT_EQ(b.findChildUUID(nullptr), nullptr);
}

// Nodes are sorted by label, so a stands before b although b was inserted first, and the shared
// uuid "U" finds a. Case counts here: "u" finds c, unlike the ordering of groups, where uuids
// differing only in case are equal.
TEST(DefinedSet, UuidSearchIsExactAndFirstInOrder) {
  ZVX_Defined_Object_Set s;
  auto* a = make<ZVX_Defined_Node>("a", "U");
  auto* b = make<ZVX_Defined_Node>("b", "U");
  s.insert(b);
  s.insert(a);
  s.insert(make<ZVX_Defined_Node>("c", "u"));
  EXPECT_EQ(s.findUUID("U"), a);
  EXPECT_EQ(text(s.findUUID("u")->label), "c");
  EXPECT_EQ(s.findUUID("x"), nullptr);
  EXPECT_EQ(s.findUUID(nullptr), nullptr);
}

// A refresh in miniature: clear the mark on all members, set it again on those still reported,
// then drop the rest. The cases cover dropping all, none, the middle one and both ends.
TEST(DefinedSet, MarkAndSweep) {
  struct Case {
    std::vector<int> marks;  // isDefined after marking, per member in order
    std::vector<std::string> kept;
  } cases[] = {
      {{0, 0, 0}, {}},
      {{1, 1, 1}, {"a", "b", "c"}},
      {{0, 1, 0}, {"b"}},
      {{1, 0, 1}, {"a", "c"}},
  };
  for (const Case& c : cases) {
    ZVX_Defined_Object_Set s;
    for (const char* l : {"a", "b", "c"}) {
      // The label doubles as uuid because groups are sorted by uuid. That makes the set order a,
      // b, c, which the marks are listed in.
      auto* g = make<ZVX_Defined_Egroup>(l, l);
      g->children.reset(new ZVX_Defined_Object_Set);  // a subtree goes with its group
      g->children->insert(flow("f", "x"));
      s.insert(g);
    }
    // Objects are constructed with isDefined 1, so without this step a member that is no longer
    // reported would survive the sweep.
    s.markNotDefined();
    for (size_t i = 0; i < s.entries(); ++i) {
      EXPECT_EQ(s.at(i)->isDefined, 0);
      s.at(i)->isDefined = c.marks[i];
    }
    s.cleanNotDefined();
    EXPECT_EQ(labels(s), c.kept);
  }
}

// Zero-padded numbers make label order equal to number order. Marking positions 0, 3, 6 up to 1998
// keeps 666 + 1 = 667 of the 2000 nodes.
TEST(DefinedSet, LargeSweepKeepsOrder) {
  ZVX_Defined_Object_Set s;
  for (int i = 0; i < 2000; ++i) {
    char l[16];
    std::snprintf(l, sizeof l, "n%05d", i);
    s.insert(make<ZVX_Defined_Node>(l));
  }
  for (size_t i = 0; i < s.entries(); ++i) s.at(i)->isDefined = (i % 3 == 0);
  s.cleanNotDefined();
  ASSERT_EQ(s.entries(), 667u);
  // Strictly less is right here because the labels are all different; a swapped or repeated member
  // would fail.
  for (size_t i = 1; i < s.entries(); ++i) EXPECT_LT(s.at(i - 1)->compareTo(s.at(i)), 0);
}

// remove gives the member back undamaged and answers null when it is no longer in the set, whereas
// removeAndDestroy releases it and reports success. So a is deleted by the test at the end and b
// must not be touched again.
TEST(DefinedSet, RemoveKeepsOrDestroys) {
  ZVX_Defined_Object_Set s;
  auto* a = make<ZVX_Defined_Node>("a");
  auto* b = make<ZVX_Defined_Node>("b");
  s.insert(a);
  s.insert(b);
  EXPECT_EQ(s.remove(a), a);
  EXPECT_EQ(s.remove(a), nullptr);
  EXPECT_FALSE(s.contains(a));
  EXPECT_TRUE(s.removeAndDestroy(b));
  EXPECT_TRUE(s.isEmpty());
  EXPECT_FALSE(s.insert(nullptr));
  delete a;
}

// A member whose label changed in place is moved where taking it out and
// inserting it again puts it: behind the members it does not come before.
TEST(DefinedSet, ReorderPutsAMemberWhereReinsertingItWould) {
  struct Case {
    std::vector<const char*> labels;  // in order
    size_t changed;
    const char* label;  // its new label
  } cases[] = {
      {{"b", "d", "f"}, 1, "d"},       // unchanged
      {{"b", "d", "f"}, 1, "c"},       // still between its neighbours
      {{"b", "d", "f"}, 2, "a"},       // to the front
      {{"b", "d", "f"}, 0, "z"},       // to the end
      {{"b", "d", "f", "h"}, 0, "e"},  // to the middle
      {{"b", "d", "d", "f"}, 0, "d"},  // behind the equal members
      {{"b", "d", "d", "f"}, 1, "d"},  // behind the equal one after it
      {{"b", "d", "d", "f"}, 3, "d"},  // behind the equal ones before it
      {{"b"}, 0, "a"},
  };
  for (const Case& c : cases) {
    // Two sets get equal members. One is changed in place and reordered, the other has its member
    // removed, relabelled and inserted again, so the second supplies the expected order.
    ZVX_Defined_Object_Set moved, reinserted;
    std::vector<ZVX_Defined_Object*> a, b;
    for (size_t i = 0; i < c.labels.size(); ++i) {
      // The uuid records the starting position, which tells members with equal labels apart.
      // Relabelling member 0 of b, d, d, f to "d" has to give 1, 2, 0, 3; the labels alone could
      // not show whether it went behind its equals.
      std::string id = std::to_string(i);
      a.push_back(make<ZVX_Defined_Node>(c.labels[i], id.c_str()));
      b.push_back(make<ZVX_Defined_Node>(c.labels[i], id.c_str()));
      ASSERT_TRUE(moved.insert(a.back()));
      ASSERT_TRUE(reinserted.insert(b.back()));
    }
    // From here until reorder returns, the set may be out of order, so nothing else is asked of it
    // in between.
    a[c.changed]->setLabel(c.label);
    moved.reorder(a[c.changed]);
    // The member leaves before its label changes, so this set stays sorted throughout.
    ASSERT_EQ(reinserted.remove(b[c.changed]), b[c.changed]);
    b[c.changed]->setLabel(c.label);
    ASSERT_TRUE(reinserted.insert(b[c.changed]));
    std::vector<std::string> got, want;
    for (size_t i = 0; i < moved.entries(); ++i) got.push_back(text(moved.at(i)->uuid));
    for (size_t i = 0; i < reinserted.entries(); ++i) want.push_back(text(reinserted.at(i)->uuid));
    EXPECT_EQ(got, want) << "member " << c.changed << " relabelled " << c.label;
  }
  ZVX_Defined_Object_Set s;
  ZVX_Defined_Node stranger;
  s.insert(make<ZVX_Defined_Node>("a"));
  s.reorder(&stranger);  // no member: nothing moves
  EXPECT_EQ(s.entries(), 1u);
}

// A model object that counts the objects of its type alive.
template <class T>
struct Counted : T {
  // Each instantiation has a counter of its own, so nodes, attributes, connections and
  // subscriptions are counted apart.
  static inline int alive = 0;
  Counted() { ++alive; }
  // Overriding the destructor needs a virtual one in the base. That is why the count also falls
  // when a set deletes the object through a ZVX_Defined_Object pointer.
  ~Counted() override { --alive; }
};
using CountedNode = Counted<ZVX_Defined_Node>;
using CountedAttribute = Counted<ZVX_Defined_Attribute>;
using CountedConnection = Counted<ZVX_Defined_NodeConnection>;
using CountedSubscription = Counted<ZVX_Defined_Subscription>;

// Same as make, but ownership is in the type from the start, for the insert overload that takes a
// unique_ptr.
template <class T>
std::unique_ptr<T> owned(const char* label, const char* uuid = nullptr) {
  return std::unique_ptr<T>(make<T>(label, uuid));
}

// A node with an attribute and a connection, in a new list of parent.
CountedNode* addNode(ZVX_Defined_Object* parent, const char* label) {
  // The first node creates the list; a second one for the same parent joins it, since a reset here
  // would destroy the first.
  if (!parent->children) parent->children.reset(std::make_unique<ZVX_Defined_Object_Set>());
  auto node = owned<CountedNode>(label, label);
  // The handle is moved into the parent's list below, so the plain pointer is kept for filling the
  // node and for the return. It stays valid as long as the node lives.
  CountedNode* n = node.get();
  n->children.reset(std::make_unique<ZVX_Defined_Object_Set>());
  EXPECT_TRUE(n->children->insert(owned<CountedAttribute>("name", "value")));
  n->connections.reset(std::make_unique<ZVX_Defined_Object_Set>());
  EXPECT_TRUE(n->connections->insert(std::make_unique<CountedConnection>()));
  EXPECT_TRUE(parent->children->insert(std::move(node)));
  return n;
}

TEST(DefinedOwnership, EveryObjectGoesWithWhatOwnsIt) {
  auto counts = [] {
    return std::vector<int>{CountedNode::alive, CountedAttribute::alive, CountedConnection::alive,
                            CountedSubscription::alive};
  };
  {
    // Destroying an object destroys its lists and everything below them.
    auto broker = std::make_unique<ZVX_Defined_Broker>();
    auto flowOwned = owned<ZVX_Defined_Mflow>("F", "f1");
    // Taken before the move, which empties flowOwned. It must not be used after the broker is
    // gone.
    ZVX_Defined_Mflow* f = flowOwned.get();
    broker->children.reset(std::make_unique<ZVX_Defined_Object_Set>());
    ASSERT_TRUE(broker->children->insert(std::move(flowOwned)));
    addNode(f, "n1");
    addNode(f, "n2");
    broker->topics.reset(std::make_unique<ZVX_Defined_Topic_Set>());
    auto topic = owned<ZVX_Defined_Topic>("t");
    topic->children.reset(std::make_unique<ZVX_Defined_Object_Set>());
    topic->children->insert(owned<CountedSubscription>("c", "u"));
    broker->topics->insert(std::move(topic));
    // Two nodes with one attribute and one connection each, and one subscription under the topic.
    EXPECT_EQ(counts(), (std::vector<int>{2, 2, 2, 1}));

    // A member taken out is handed over whole; it goes when its handle goes.
    std::unique_ptr<ZVX_Defined_Object> taken = f->children->take(f->children->findLabel("n1"));
    ASSERT_NE(taken, nullptr);
    EXPECT_FALSE(f->children->contains(taken.get()));
    // A second take of the same object yields null, so it cannot end up with two owners.
    EXPECT_EQ(f->children->take(taken.get()), nullptr);
    // Destroys the flow with n2 and the topic with its subscription. n1 is now held by taken alone
    // and keeps its attribute and connection.
    broker.reset();
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 0}));
    taken.reset();
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));
  }
  {
    // The sweep and the topic clean-up destroy what they drop.
    ZVX_Defined_Mflow f;
    addNode(&f, "a");
    addNode(&f, "b");
    f.children->markNotDefined();
    // Only b is marked again, so the sweep destroys a together with its attribute and connection,
    // and one of each is left.
    f.children->findLabel("b")->isDefined = 1;
    f.children->cleanNotDefined();
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 0}));
    ZVX_Defined_Topic_Set topics;
    auto topic = owned<ZVX_Defined_Topic>("t");
    topic->children.reset(std::make_unique<ZVX_Defined_Object_Set>());
    topic->children->insert(owned<CountedSubscription>("c", "u"));
    topics.insert(std::move(topic));
    topics.preCleanTopicData();
    EXPECT_EQ(CountedSubscription::alive, 0);
  }
  // Leaving the block has destroyed the flow on the stack with node b and the topic set with its
  // topic.
  EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));
  {
    // An insertion that cannot store its object destroys it; a raw pointer
    // stays with the caller.
    ZVX_Defined_Object_Set s;
    EXPECT_FALSE(s.insert(std::unique_ptr<ZVX_Defined_Object>()));
    EXPECT_FALSE(s.insert(static_cast<ZVX_Defined_Object*>(nullptr)));
    // A list set from a raw pointer is adopted; reset destroys what was
    // held, take hands it over.
    ZVX_Defined_Node n;
    auto* first = new ZVX_Defined_Object_Set;
    first->insert(std::make_unique<CountedConnection>());
    // The slot keeps this very list, not a copy, so the test must not delete first.
    n.connections.reset(first);
    EXPECT_EQ(n.connections.get(), first);
    n.connections.reset();
    EXPECT_EQ(CountedConnection::alive, 0);
    n.connections.reset(std::make_unique<ZVX_Defined_Object_Set>());
    n.connections->insert(std::make_unique<CountedConnection>());
    // take empties the slot without destroying the list, so the connection inside stays alive
    // until the list has gone back and the slot is reset.
    std::unique_ptr<ZVX_Defined_Object_Set> list = n.connections.take();
    EXPECT_EQ(n.connections.get(), nullptr);
    EXPECT_EQ(CountedConnection::alive, 1);
    n.connections.reset(std::move(list));
    n.connections.reset();
    EXPECT_EQ(CountedConnection::alive, 0);
  }
}

// Two separate reports refill a topic: one brings subscriptions and ACL entries, the other
// retained publications. Each clean-up drops only its own lists, and a topic goes once none of its
// lists is left.
TEST(DefinedTopicSet, ReportsRebuildListsAndDropUnusedTopics) {
  ZVX_Defined_Topic_Set topics;
  auto* withSubs = make<ZVX_Defined_Topic>("t/subs");
  withSubs->children.reset(new ZVX_Defined_Object_Set);
  withSubs->children->insert(make<ZVX_Defined_Subscription>("c", "u"));
  withSubs->aclEntries.reset(new ZVX_Defined_Object_Set);
  withSubs->aclEntries->insert(make<ZVX_Defined_ACLEntry>("p"));
  auto* withRetained = make<ZVX_Defined_Topic>("t/retained");
  withRetained->retainedPubs.reset(new ZVX_Defined_Object_Set);
  withRetained->retainedPubs->insert(make<ZVX_Defined_RetainedPub>("sp"));
  topics.insert(withSubs);
  topics.insert(withRetained);
  topics.insert(make<ZVX_Defined_Topic>("t/empty"));

  topics.preCleanTopicData();
  // The topics themselves survive this step, so withSubs can still be read. cleanUnusedTopics
  // destroys it, and the pointer is dead from then on.
  EXPECT_EQ(withSubs->children, nullptr);
  EXPECT_EQ(withSubs->aclEntries, nullptr);
  EXPECT_NE(withRetained->retainedPubs, nullptr);
  topics.cleanUnusedTopics();
  EXPECT_EQ(labels(topics), std::vector<std::string>{"t/retained"});

  // The retained publications were all that kept the last topic, so the next clean-up empties the
  // set.
  topics.preCleanRetainedPubData();
  EXPECT_EQ(withRetained->retainedPubs, nullptr);
  topics.cleanUnusedTopics();
  EXPECT_TRUE(topics.isEmpty());
}

// getNext moves first and then answers, and key repeats the member it last gave without moving.
// Past the end, null comes back on repeated calls too.
TEST(DefinedIterator, WalksInOrderAndKeepsCurrent) {
  ZVX_Defined_Object_Set s;
  ZVX_Defined_Object_Set_Iterator empty(s);
  EXPECT_EQ(empty.getNext(), nullptr);
  s.insert(make<ZVX_Defined_Node>("b"));
  s.insert(make<ZVX_Defined_Node>("a"));
  ZVX_Defined_Object_Set_Iterator it(s);
  EXPECT_EQ(text(it.getNext()->label), "a");
  EXPECT_EQ(text(it.key()->label), "a");
  EXPECT_EQ(text(it.getNext()->label), "b");
  EXPECT_EQ(it.getNext(), nullptr);
  EXPECT_EQ(it.getNext(), nullptr);
}

// Several of these defaults differ from what reading a reply leaves behind: version starts at 1
// but becomes 0 when the attribute is absent, and the statistics texts start as "n/a" but become
// empty.
TEST(DefinedDefaults, Construction) {
  ZVX_Defined_Broker b;
  EXPECT_EQ(b.version, 1u);
  EXPECT_EQ(b.isDefined, 1);
  EXPECT_EQ(b.children, nullptr);
  EXPECT_EQ(b.neighbors, nullptr);
  EXPECT_EQ(b.topics, nullptr);
  EXPECT_EQ(b.isA(), 0x7FF7);
  ZVX_Defined_Mflow f;
  EXPECT_STREQ(f.StatsArchivalOn, "n/a");
  EXPECT_STREQ(f.StatsSnapOutputFormat, "n/a");
  EXPECT_STREQ(f.StatsArchiveReset, "n/a");
  EXPECT_STREQ(f.StatsSnapAccountingOrigin, "n/a");
  EXPECT_STREQ(f.status, "");
  EXPECT_EQ(f.msgFlowType, 0);
  ZVX_Defined_Egroup g;
  EXPECT_EQ(g.stoppedOverride, 0);
  EXPECT_EQ(g.isA(), 0x7FF7);
}

// ---------------------------------------------------------------- field tables

TEST(DefinedFieldTables, Broker) {
  Reply r(R"(<Broker uuid="b-1" label="BRK" version="7"><ReportResponse>)"
          R"(<BrokerControl traceLevel="debugdebugdebug"/></ReportResponse></Broker>)");
  ASSERT_EQ(r->getStatus(), 0);
  ZVX_Defined_Broker b;
  b.setXMLData(r.get());
  EXPECT_EQ(text(b.uuid), "b-1");
  EXPECT_EQ(text(b.label), "BRK");
  EXPECT_EQ(b.version, 7u);
  // The value has 15 characters and the field keeps 11 of them: "debug" twice and one "d".
  EXPECT_STREQ(b.traceLevel, "debugdebugd");  // 11 characters survive
  // The fields used while reading hold nothing once the call has returned.
  EXPECT_EQ(b.xmlUuid, nullptr);
  EXPECT_EQ(b.xmlLabel, nullptr);

  // Absent attributes leave uuid and label as they were; numbers become 0.
  Reply r2("<Broker/>");
  b.setXMLData(r2.get());
  EXPECT_EQ(text(b.uuid), "b-1");
  EXPECT_EQ(text(b.label), "BRK");
  EXPECT_EQ(b.version, 0u);
  EXPECT_STREQ(b.traceLevel, "");
}

TEST(DefinedFieldTables, ExecutionGroup) {
  Reply r(R"(<Broker><ReportResponse><ExecutionGroup uuid="g" label="G1" traceLevel="normal")"
          R"( userTraceLevel="none" traceFilter="f1" userTraceFilter="f2"/></ReportResponse></Broker>)");
  CZRJNode* element = nullptr;
  // The path starts below the root, so Broker is not named in it, and index 0 selects the first
  // match.
  r->getArrayHandle(nullptr, "ReportResponse.ExecutionGroup", 0, &element);
  ASSERT_NE(element, nullptr);
  ZVX_Defined_Egroup g;
  g.setLabel("old");
  // The last argument decides about the label alone: with 0 "old" stays although the reply says
  // "G1", while the trace fields are read either way.
  g.setXMLData1(r.get(), &element, 0);
  EXPECT_EQ(text(g.label), "old");
  EXPECT_STREQ(g.traceLevel, "normal");
  EXPECT_STREQ(g.userTraceLevel, "none");
  EXPECT_STREQ(g.traceFilter, "f1");
  EXPECT_STREQ(g.userTraceFilter, "f2");
  g.setXMLData1(r.get(), &element, 1);
  EXPECT_EQ(text(g.label), "G1");

  Reply empty(R"(<Broker><ReportResponse><ExecutionGroup uuid="g" label=""/></ReportResponse></Broker>)");
  element = nullptr;
  empty->getArrayHandle(nullptr, "ReportResponse.ExecutionGroup", 0, &element);
  g.setXMLData1(empty.get(), &element, 1);
  EXPECT_EQ(g.label, nullptr);  // an empty label gives none

  Reply logs(R"(<Broker><ExecutionGroup uuid="g"><ReportResponse>)"
             R"(<TraceLog fileSize="4" fileMode="safe!"/><UserTraceLog fileSize="12a" fileMode="wrap"/>)"
             R"(<EventTraceLog fileSize="9" fileMode="x"/></ReportResponse></ExecutionGroup></Broker>)");
  // The logs are found from the reply itself, without an element handle, as this report puts its
  // ReportResponse inside the ExecutionGroup.
  g.setXMLData2(logs.get());
  EXPECT_EQ(g.traceLogFileSize, 4u);
  // Four characters are kept, so "safe!" loses its last one.
  EXPECT_STREQ(g.traceLogFileMode, "safe");
  // "12a" is not cut down to 12: a size that is no number gives the largest 32-bit value, which
  // differs from the 0 of an absent number.
  EXPECT_EQ(g.userTraceLogFileSize, 0xFFFFFFFFu);
  EXPECT_STREQ(g.userTraceLogFileMode, "wrap");
  EXPECT_EQ(g.eventLogFileSize, 9u);
  EXPECT_STREQ(g.eventLogFileMode, "x");
}

TEST(DefinedFieldTables, MessageFlow) {
  Reply r(R"(<Broker><MessageFlow uuid="f" label="" traceLevel="t" userTraceLevel="u" traceFilter="tf")"
          R"( userTraceFilter="uf" additionalInstances="3" commitCount="5" commitInterval="6")"
          R"( coordinatedTransaction="yes" StatsArchivalOn="active" StatsArchiveThreadDataLevel="basic")"
          R"( StatsArchiveNodeDataLevel="advanced" StatsSnapPublicationOn="inactive")"
          R"( StatsSnapThreadDataLevel="none" StatsSnapNodeDataLevel="basic" StatsArchiveOutputFormat="xml")"
          R"( StatsSnapOutputFormat="usertrace" StatsArchiveReset="true")"
          R"( StatsArchiveAccountingOrigin="origin-of-archive-accounting-data" StatsSnapAccountingOrigin="o"/></Broker>)");
  CZRJNode* element = nullptr;
  r->getArrayHandle(nullptr, "MessageFlow", 0, &element);
  ASSERT_NE(element, nullptr);
  ZVX_Defined_Mflow f;
  f.setXMLData(r.get(), &element, 1);
  EXPECT_EQ(text(f.label), "n/a");
  EXPECT_STREQ(f.traceLevel, "t");
  EXPECT_STREQ(f.userTraceLevel, "u");
  EXPECT_STREQ(f.traceFilter, "tf");
  EXPECT_STREQ(f.userTraceFilter, "uf");
  EXPECT_EQ(f.additionalInstances, 3u);
  EXPECT_EQ(f.commitCount, 5u);
  EXPECT_EQ(f.commitInterval, 6u);
  EXPECT_STREQ(f.coordinatedTransaction, "yes");
  EXPECT_STREQ(f.StatsArchivalOn, "active");
  EXPECT_STREQ(f.StatsArchiveThreadDataLevel, "basic");
  EXPECT_STREQ(f.StatsArchiveNodeDataLevel, "advanced");
  EXPECT_STREQ(f.StatsSnapPublicationOn, "inactive");
  EXPECT_STREQ(f.StatsSnapThreadDataLevel, "none");
  EXPECT_STREQ(f.StatsSnapNodeDataLevel, "basic");
  EXPECT_STREQ(f.StatsArchiveOutputFormat, "xml");
  EXPECT_STREQ(f.StatsSnapOutputFormat, "usertrace");
  // Three characters are kept of "true".
  EXPECT_STREQ(f.StatsArchiveReset, "tru");
  // The field keeps 31 characters, so the 33 of this value lose the final "ta".
  EXPECT_STREQ(f.StatsArchiveAccountingOrigin, "origin-of-archive-accounting-da");
  EXPECT_STREQ(f.StatsSnapAccountingOrigin, "o");
  EXPECT_EQ(f.xmlLabel, nullptr);

  // replaceLabel 0 keeps the label; absent Stats attributes become empty.
  Reply r2(R"(<Broker><MessageFlow uuid="f" label="F2"/></Broker>)");
  element = nullptr;
  r2->getArrayHandle(nullptr, "MessageFlow", 0, &element);
  f.setXMLData(r2.get(), &element, 0);
  // The label stays "n/a" although this reply says "F2"; only the call with 1 takes it over.
  EXPECT_EQ(text(f.label), "n/a");
  EXPECT_STREQ(f.StatsArchivalOn, "");
  f.setXMLData(r2.get(), &element, 1);
  EXPECT_EQ(text(f.label), "F2");
}

// These objects reuse the common fields: label takes the neighbour's name, the client id or the
// principal, and uuid takes the collective id or the user.
TEST(DefinedFieldTables, NeighbourSubscriptionAndAcl) {
  std::string longFilter(300, 'f');
  Reply r(R"(<Broker><Neighbour name="N1" collectiveId="c-9"/>)"
          R"(<Subscription clientId="client" user="usr" subscriptionPoint="sp" filter=")" +
          longFilter +
          R"(" persistent="persistent" localOnly="yes" pubOnReqOnly="no" informIfRet="yes")"
          R"( createTimeStamp="2008-01-01 10:00:00" expiryTimeStamp="none"/>)"
          R"(<AclEntry principal="joe" publish="allow" subscribe="deny" persistent="inherit"/></Broker>)");
  CZRJNode* e = nullptr;
  r->getArrayHandle(nullptr, "Neighbour", 0, &e);
  ZVX_Defined_Neighbor n;
  n.setXMLData(r.get(), &e);
  EXPECT_EQ(text(n.label), "N1");
  EXPECT_EQ(text(n.uuid), "c-9");

  e = nullptr;
  r->getArrayHandle(nullptr, "Subscription", 0, &e);
  ZVX_Defined_Subscription s;
  s.setXMLData(r.get(), &e);
  EXPECT_EQ(text(s.label), "client");
  EXPECT_EQ(text(s.uuid), "usr");
  EXPECT_EQ(text(s.subscriptionPoint), "sp");
  // The filter is an owned text with a limit of 256, so 44 of the 300 characters are dropped.
  EXPECT_EQ(text(s.filter), std::string(256, 'f'));
  // "persistent" has 10 characters and the field keeps 9.
  EXPECT_STREQ(s.persistent, "persisten");
  EXPECT_STREQ(s.localOnly, "yes");
  EXPECT_STREQ(s.pubOnReqOnly, "no");
  EXPECT_STREQ(s.informIfRet, "yes");
  EXPECT_STREQ(s.createTimeStamp, "2008-01-01 10:00:00");
  EXPECT_STREQ(s.expiryTimeStamp, "none");
  EXPECT_EQ(s.xmlFilter, nullptr);
  EXPECT_EQ(s.xmlSubscriptionPoint, nullptr);

  e = nullptr;
  r->getArrayHandle(nullptr, "AclEntry", 0, &e);
  ZVX_Defined_ACLEntry a;
  a.setXMLData(r.get(), &e);
  EXPECT_EQ(text(a.label), "joe");
  EXPECT_STREQ(a.publish, "allow");
  EXPECT_STREQ(a.subscribe, "deny");
  EXPECT_STREQ(a.persistent, "inherit");
}

// The name is split at colons into prefix, queue manager and queue, and empty parts do not count:
// "pfx::QM4::Q4" gives QM4 and Q4. With fewer than two parts the whole value is the queue manager,
// so ":QM5" keeps its colon. An explicit queueName beats the one in the name, and without either
// the default queue is used.
TEST(DefinedFieldTables, InterBrokerConnection) {
  struct Case {
    const char* attributes;
    const char* qmgr;
    const char* queue;
  } cases[] = {
      {R"(queueManagerName="pfx:QM2:MY.Q")", "QM2", "MY.Q"},
      {R"(queueManagerName="pfx:QM2:MY.Q" queueName="GIVEN")", "QM2", "GIVEN"},
      {R"(queueManagerName="QM1")", "QM1", "SYSTEM.BROKER.INTERBROKER.QUEUE"},
      {R"(queueManagerName="pfx:QM3")", "QM3", "SYSTEM.BROKER.INTERBROKER.QUEUE"},
      {R"(queueManagerName="pfx::QM4::Q4")", "QM4", "Q4"},
      {R"(queueManagerName=":QM5")", ":QM5", "SYSTEM.BROKER.INTERBROKER.QUEUE"},
      {"", "", "SYSTEM.BROKER.INTERBROKER.QUEUE"},
  };
  for (const Case& c : cases) {
    Reply r(std::string("<Broker><Connection ") + c.attributes + "/></Broker>");
    CZRJNode* e = nullptr;
    r->getArrayHandle(nullptr, "Connection", 0, &e);
    ZVX_Defined_BrokerConnection bc;
    bc.setXMLData(r.get(), &e);
    EXPECT_STREQ(bc.queueManagerName, c.qmgr) << c.attributes;
    EXPECT_STREQ(bc.queueName, c.queue) << c.attributes;
  }
}

}  // namespace

// Texts made in one block with their object hold what a copy of their own
// would (cut where one is cut, null for none); each field can be given
// another text, the same text (kept where it lies) or none, and the object is
// released with whatever its fields then hold. A failed block makes nothing.
TEST(DefinedTexts, MadeWithTheObjectLikeCopiesOfTheirOwn) {
  // The 255 letters are followed by a character in bytes 256 and 257, so a plain cut at 256 bytes
  // would leave half of it. The string has to outlive the cases, which hold only its c_str().
  const std::string longValue = std::string(255, 'v') + "\xC3\xA9" + "tail";  // a 2-byte character across 256
  struct Case {
    const char* what;
    const char* text;
    int maxLen;
  };
  const Case cases[] = {
      {"plain", "queueName", 0},
      {"none", nullptr, 0},
      {"empty", "", 0},
      {"cut, a character not split", longValue.c_str(), 256},
      {"short of its limit", "Q.IN", 256},
  };
  using A = ZVX_Defined_Attribute;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fields and texts are paired by position: the first text goes to label, the second to uuid.
    auto a = ZVX_MadeWithTexts<A>({&A::label, &A::uuid}, {ZVX_TextToMake("name"), ZVX_TextToMake(c.text, c.maxLen)});
    ASSERT_NE(a, nullptr);
    // A separately made copy with the same limit serves as the expected value; it belongs to the
    // test and is released as an array.
    std::unique_ptr<char[]> own(ZVX_ReproField(c.text, c.maxLen));
    EXPECT_EQ(text(a->uuid), text(own.get()));
    EXPECT_STREQ(a->label, "name");

    // The address is kept, not the text, so the comparison below shows that setting an equal text
    // does not replace the stored one.
    const char* held = a->label;
    a->setLabel("name");
    EXPECT_EQ(a->label, held) << "the same text stays where it lies";
    a->setLabel("another");
    EXPECT_STREQ(a->label, "another");
    a->setUUID(nullptr);
    EXPECT_EQ(a->uuid, nullptr);
    a->setUUID("again");
    EXPECT_STREQ(a->uuid, "again");
  }

  using C = ZVX_Defined_NodeConnection;
  // The counter runs for the whole process, so the test compares with its earlier value instead of
  // a fixed number.
  const unsigned failures = ZVX_Alloc::failuresSoFar();
  ZVX_Alloc::failNth(1);
  auto none = ZVX_MadeWithTexts<C>({&C::sourceNode, &C::targetNode}, {ZVX_TextToMake("n1"), ZVX_TextToMake("n2")});
  // Switched off before any check runs, so that the failure hits the one call above and the same
  // call below can succeed.
  ZVX_Alloc::failNth(0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ZVX_Alloc::failuresSoFar(), failures + 1);
  std::unique_ptr<ZVX_Defined_Object> made(
      ZVX_MadeWithTexts<C>({&C::sourceNode, &C::targetNode}, {ZVX_TextToMake("n1"), ZVX_TextToMake("n2")}));
  auto* k = static_cast<C*>(made.get());
  EXPECT_STREQ(k->sourceNode, "n1");
  EXPECT_STREQ(k->targetNode, "n2");
  // A text field that was not named in the call stays null.
  EXPECT_EQ(k->sourceTerminalName, nullptr);
}

// A set assigned its members at once holds them in the order that inserting
// them one by one gives: equal labels in insertion order, unlabelled first,
// for a few members and for many.
TEST(DefinedSet, AssignedAtOnceInTheOrderOfInsertingOneByOne) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"a"},
      {"b", "a"},
      {"Node 0", "Node 1", "Node 2", "Node 10", "Node 11", "Node 3", "node 1", nullptr, "Node 10"},
      {"c", "C", "b", "B", "a", "A", nullptr, "a", nullptr},
  };
  std::vector<std::vector<const char*>> all = cases;
  std::vector<const char*> many;  // past the few that an insertion sort takes
  const char* names[] = {"x", "Y", "z", "x", nullptr, "a", "B"};
  // Since 5 and 7 share no factor, the index runs through 0, 5, 3, 1, 6, 4, 2 and starts again.
  // The 40 labels are thus well mixed, with many equal ones and several missing.
  for (int i = 0; i < 40; ++i) many.push_back(names[(i * 5) % 7]);
  all.push_back(many);
  for (const auto& labelsIn : all) {
    SCOPED_TRACE(labelsIn.size());
    ZVX_Defined_Object_Set oneByOne, atOnce;
    std::vector<ZVX_Defined_Object*> inserted;
    for (size_t i = 0; i < labelsIn.size(); ++i) {
      // The uuid is the insertion index, so the comparison sees the order among equal labels too.
      // In the last fixed case the unlabelled members 6 and 8 have to come out first, in that
      // order.
      std::string id = std::to_string(i);
      oneByOne.insert(make<ZVX_Defined_Attribute>(labelsIn[i], id.c_str()));
      inserted.push_back(make<ZVX_Defined_Attribute>(labelsIn[i], id.c_str()));
    }
    // The set takes over the objects behind these pointers, so the test does not delete them.
    atOnce.assignInInsertionOrder(inserted);
    ASSERT_EQ(atOnce.entries(), oneByOne.entries());
    for (size_t i = 0; i < atOnce.entries(); ++i) EXPECT_STREQ(atOnce.at(i)->uuid, oneByOne.at(i)->uuid) << i;
  }
}
