// The persistent broker file: the round trip tree -> file -> tree, the files
// the reader refuses (each with its message, nothing changed), links never
// followed, file names kept inside the history directory, and the
// persistence thread's requests (invalidation, one write per broker, a
// cancelled read, a shutdown that drains without waiting an interval).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "zvx_agent.h"
#include "zvx_atomic_file.h"
#include "zvx_xerces_env.h"
#include "zvx_broker_collector.h"
#include "zvx_defined_object.h"
#include "zvx_logger.h"
#include "zvx_persistent_data_manager.h"
#include "zvx_test_support.h"
#include "zvx_time.h"
#include "zvx_util.h"

namespace {


using PDM = ZVX_Persistent_Data_Manager;

// A bounded wait on a condition.
bool eventually(const std::function<bool()>& pred, int ms = 20000) {
  // The steady clock keeps the deadline independent of changes to the system time.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return pred();
}
const char kUuid[] = "0a1b2c3d-0000-1111-2222-333344445555";
const char kOtherUuid[] = "9f8e7d6c-0000-1111-2222-333344445555";

// Trees are compared through their documents: two trees count as equal when the writer renders
// them alike, and a field that the writer leaves out is not compared.
std::string documentOf(ZVX_Broker_Collector& c) {
  std::string out;
  EXPECT_EQ(PDM::buildDocument(*c.getDefinedBroker(), out), 1);
  return out;
}

template <class T>
T* add(ZVX_Owning<ZVX_Defined_Object_Set>& set, const char* label, const char* uuid) {
  // The set owns the object and the returned pointer only refers to it; it is taken before the
  // move because made is empty afterwards. A set is created on first use, and a null label or uuid
  // is passed on as it is.
  if (!set) set.reset(std::make_unique<ZVX_Defined_Object_Set>());
  auto made = std::make_unique<T>();
  T* o = made.get();
  o->setLabel(label);
  o->setUUID(uuid);
  set->insert(std::move(made));
  return o;
}

// An attribute keeps its name in the label and its value in the uuid, which is why add() serves
// for attributes too and the round trip test looks for a value under uuid.
ZVX_Defined_Node* addNode(ZVX_Defined_Mflow* f, const char* type, const char* label, const char* uuid,
                          std::vector<std::pair<const char*, const char*>> attributes) {
  auto* n = add<ZVX_Defined_Node>(f->children, label, uuid);
  n->nodeName = ZVX_ReproField(type, 0);
  for (auto& [name, value] : attributes) add<ZVX_Defined_Attribute>(n->children, name, value);
  return n;
}

// A broker of every kind of object.
void fullTree(ZVX_Defined_Broker* b, const std::string& label) {
  // The same label goes to the broker and its first group, so the label cases of the round trip
  // cover both levels.
  b->setLabel(label.c_str());
  b->setUUID(kUuid);
  b->version = 3;
  ZVX_CopyField(b->traceLevel, "normal", sizeof b->traceLevel);
  ZVX_CopyField(b->tolvanceQmgrName, "QMCM", sizeof b->tolvanceQmgrName);
  auto* nb = add<ZVX_Defined_Neighbor>(b->neighbors, "NB1", "coll-1");
  // Neither label nor uuid, to see how the writer leaves them out of the tag.
  auto* conn = add<ZVX_Defined_BrokerConnection>(nb->children, nullptr, nullptr);
  ZVX_CopyField(conn->queueManagerName, "QMN", sizeof conn->queueManagerName);
  ZVX_CopyField(conn->queueName, "Q.N", sizeof conn->queueName);

  // Topics live in a set type of their own, so add(), which makes a plain ZVX_Defined_Object_Set,
  // cannot be used here.
  if (!b->topics) b->topics.reset(std::make_unique<ZVX_Defined_Topic_Set>());
  auto topic = std::make_unique<ZVX_Defined_Topic>();
  ZVX_Defined_Topic* t = topic.get();
  t->setLabel("stock/&<quotes>");
  b->topics->insert(std::move(topic));
  auto* s = add<ZVX_Defined_Subscription>(t->children, "client1", "user1");
  s->subscriptionPoint = ZVX_ReproField("sp", 0);
  // Both kinds of quotes, ampersands and a comparison sign, which have to survive inside a quoted
  // attribute.
  s->filter = ZVX_ReproField("price > 10 && \"x\" = 'y'", 0);
  ZVX_CopyField(s->persistent, "persisten", sizeof s->persistent);
  ZVX_CopyField(s->createTimeStamp, "2026-12-27 01:02:03", sizeof s->createTimeStamp);
  auto* acl = add<ZVX_Defined_ACLEntry>(t->aclEntries, "joe", nullptr);
  ZVX_CopyField(acl->publish, "allow", sizeof acl->publish);
  add<ZVX_Defined_RetainedPub>(t->retainedPubs, "rp", "rpu");
  auto* g = add<ZVX_Defined_Egroup>(b->children, label.c_str(), "e0000000-0000-4000-8000-000000000001");
  // Values above 2147483647 do not fit a signed 32-bit number: the document has 4294967295 as -1
  // and 2147483648 as -2147483648, and the reader has to turn them back.
  g->traceLogFileSize = 4294967295u;
  g->userTraceLogFileSize = 2147483648u;
  g->eventLogFileSize = 7;
  ZVX_CopyField(g->traceLogFileMode, "safe", sizeof g->traceLogFileMode);
  ZVX_CopyField(g->userTraceFilter, "12345678901", sizeof g->userTraceFilter);
  add<ZVX_Defined_Egroup>(b->children, "empty group", "e0000000-0000-4000-8000-000000000002");
  // An XML parser turns a raw tab or line end in an attribute into a blank, so this label comes
  // back intact only if the writer uses character references.
  auto* f = add<ZVX_Defined_Mflow>(g->children, "Orders\tin\r\nout", "f0000000-0000-4000-8000-000000000001");
  f->commitCount = 2147483647u;
  f->msgFlowType = 2;
  ZVX_CopyField(f->status, "running", sizeof f->status);
  ZVX_CopyField(f->StatsSnapAccountingOrigin, "origin", sizeof f->StatsSnapAccountingOrigin);
  add<ZVX_Defined_Mflow>(g->children, "no nodes", "f0000000-0000-4000-8000-000000000002");
  // The attributes go in as b, A, c and are expected back as A, b, c.
  auto* in = addNode(f, "ComYrdJXInputNode", "IN", "a1", {{"b", "2"}, {"A", "1"}, {"c", "3 & <4>"}});
  addNode(f, "ComYrdJXOutputNode", "OUT", "a2", {});
  auto* c = add<ZVX_Defined_NodeConnection>(in->connections, nullptr, nullptr);
  // A connection names its two nodes by their uuids, a1 and a2, not by their labels.
  c->sourceNode = ZVX_ReproField("a1", 0);
  c->sourceTerminalName = ZVX_ReproField("out", 0);
  c->targetNode = ZVX_ReproField("a2", 0);
  c->targetTerminalName = ZVX_ReproField("in", 0);
}

class PersistentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvxtest::processTraceFile();
    pLogger = &logger;
  }
  void TearDown() override { pLogger = nullptr; }
  // The reader takes a file only for a broker whose UUID is known and equal to the one in the
  // file, so collectors made here get kUuid at once.
  std::unique_ptr<ZVX_Broker_Collector> collector() {
    auto c = std::make_unique<ZVX_Broker_Collector>("BRK", "BRK", 3, nullptr, 15, 60, 2, 2);
    c->setBrokerUUID(kUuid, nullptr);
    return c;
  }
  ZVX_Logger logger;
  zvxtest::MessageCapture capture;
  zvxtest::TempDir dir;
};

TEST_F(PersistentFileTest, RoundTripKeepsOrderEscapesNumbersAndLabelsOfEveryWidth) {
  std::vector<std::string> labels = {"B", "a&b<c>\"d\"'e'", "tab\there", std::string(11, 'x'), std::string(12, 'y'),
                                     std::string(48, 'q'), std::string(49, 'r')};
  // Labels of every column width the tables cut at, with a two-byte
  // character across each cut.
  for (int width : {32, 64, 128, 256, 257, 1024}) {
    labels.push_back(std::string(width, 'L'));
    // For width 32 this is 31 letters and a character of two bytes, 33 in all, so a cut at 32
    // would split the character.
    labels.push_back(std::string(width - 1, 'M') + "\xC3\xA9");
  }
  // Each label goes from a tree through a file into a fresh collector. Comparing documents alone
  // would miss a field that the writer drops from both, so some fields are also compared with the
  // values fullTree() gave them.
  for (const std::string& label : labels) {
    auto one = collector();
    fullTree(one->getDefinedBroker(), label);
    std::string path = dir.file("rt.xml");
    ASSERT_EQ(PDM::writeXML(one.get(), path), 1) << label;
    auto two = collector();
    const char* key = nullptr;
    ASSERT_EQ(PDM::readXML(two.get(), path, &key), PDM::READ_OK) << label << " " << key;
    EXPECT_EQ(documentOf(*two), documentOf(*one)) << label;
    EXPECT_EQ(zvxtest::readFile(path), documentOf(*one));
    ZVX_Defined_Broker* b = two->getDefinedBroker();
    EXPECT_STREQ(b->label, label.c_str());
    auto* g = static_cast<ZVX_Defined_Egroup*>(b->children->at(0));
    EXPECT_EQ(g->traceLogFileSize, 4294967295u);
    EXPECT_EQ(g->userTraceLogFileSize, 2147483648u);
    auto* f = static_cast<ZVX_Defined_Mflow*>(g->children->at(0));
    EXPECT_STREQ(f->label, "Orders\tin\r\nout");
    EXPECT_EQ(f->commitCount, 2147483647u);
    auto* node = static_cast<ZVX_Defined_Node*>(f->children->findLabel("IN"));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->children->entries(), 3u);
    EXPECT_STREQ(node->children->at(0)->label, "A");
    EXPECT_STREQ(node->children->at(2)->uuid, "3 & <4>");
    EXPECT_EQ(node->isDefined, 1);
  }
}

// Read-backs one after another share the thread's read buffer: each reads
// its own file only, never what a longer file before it left.
TEST_F(PersistentFileTest, ReadsOneAfterAnotherSeeOnlyTheirOwnFile) {
  auto big = collector();
  // The label of 5000 characters makes this file much longer than the small one, so leftovers of
  // it in a shared buffer would stand behind the small document.
  fullTree(big->getDefinedBroker(), std::string(5000, 'L'));
  auto small = collector();
  fullTree(small->getDefinedBroker(), "B");
  const std::string bigPath = dir.file("big.xml"), smallPath = dir.file("small.xml"), cutPath = dir.file("cut.xml");
  ASSERT_EQ(PDM::writeXML(big.get(), bigPath), 1);
  ASSERT_EQ(PDM::writeXML(small.get(), smallPath), 1);
  const std::string whole = zvxtest::readFile(bigPath);
  // Half of a document ends in the middle of its elements and is therefore not well-formed.
  zvxtest::writeFile(cutPath, whole.substr(0, whole.size() / 2));
  const struct {
    // A reference is enough because the path strings outlive the table.
    const std::string& path;
    int result;
    ZVX_Broker_Collector* like;  // the tree it gives; null: none
  } reads[] = {
      {bigPath, PDM::READ_OK, big.get()},  {cutPath, PDM::READ_NOT, nullptr}, {smallPath, PDM::READ_OK, small.get()},
      {cutPath, PDM::READ_NOT, nullptr},   {bigPath, PDM::READ_OK, big.get()},
  };
  // The first pass reuses the buffer from read to read; the second gives it back before each read,
  // so the reader has to obtain it again.
  for (int release : {0, 1})
    for (const auto& r : reads) {
      SCOPED_TRACE(r.path + (release ? " after the buffer was given back" : ""));
      if (release) PDM::releaseReadBuffer();
      auto target = collector();
      const char* key = nullptr;
      ASSERT_EQ(PDM::readXML(target.get(), r.path, &key), r.result) << key;
      if (r.like)
        EXPECT_EQ(documentOf(*target), documentOf(*r.like));
      else
        EXPECT_STREQ(key, "zvxaprdm.043");
    }
}

TEST_F(PersistentFileTest, DocumentLayout) {
  struct Case {
    const char* what;
    std::function<void(ZVX_Defined_Broker*)> build;
    std::vector<std::string> parts;  // in this order in the document
  };
  // A missing label or uuid leaves the blank that separates it, so the broker without a label has
  // two blanks before uuid and the connection without both has three before queueManagerName.
  const Case cases[] = {
      {"an empty broker is its start tag and its end tag",
       [](ZVX_Defined_Broker* b) { b->setUUID(kUuid); },
       {"<Broker  uuid=\"" + std::string(kUuid) + "\" version=\"1\" traceLevel=\"\" tolvanceQmgrName=\"\" ></Broker>"}},
      {"a connection without label or uuid has two empty slots",
       [](ZVX_Defined_Broker* b) { fullTree(b, "B"); },
       {"<BrokerConnection   queueManagerName=\"QMN\" "}},
      {"a topic's access-control entries, subscriptions, retained publications",
       [](ZVX_Defined_Broker* b) { fullTree(b, "B"); },
       {"<Topic label=\"stock/&amp;&lt;quotes&gt;\"  >", "<ACLEntry ", "<Subscription ", "<RetainedPub ", "</Topic>"}},
      {"numbers as signed 32 bits",
       [](ZVX_Defined_Broker* b) { fullTree(b, "B"); },
       {"traceLogFileSize=\"-1\" userTraceLogFileSize=\"-2147483648\" eventLogFileSize=\"7\""}},
      {"a group without flows and a flow without nodes",
       [](ZVX_Defined_Broker* b) { fullTree(b, "B"); },
       {"labelName=\"no nodes\"", "></MessageFlow>", "labelName=\"empty group\"", "></ExecutionGroup>"}},
      {"node attributes by name ignoring case, controls as references",
       [](ZVX_Defined_Broker* b) { fullTree(b, "B"); },
       {"labelName=\"Orders&#9;in&#13;&#10;out\"", "<ComYrdJXInputNode label=\"IN\" uuid=\"a1\" nodeName=\"ComYrdJXInputNode\" "
                                                   "A=\"1\" b=\"2\" c=\"3 &amp; &lt;4&gt;\" >"}},
  };
  for (const Case& c : cases) {
    auto bc = collector();
    c.build(bc->getDefinedBroker());
    std::string doc = documentOf(*bc);
    size_t at = 0;
    for (const std::string& part : c.parts) {
      // The search goes on behind the previous part, so the parts must appear in the order given,
      // and not merely somewhere in the document.
      size_t p = doc.find(part, at);
      ASSERT_NE(p, std::string::npos) << c.what << ": " << part << "\n" << doc;
      at = p + part.size();
    }
  }
}

TEST_F(PersistentFileTest, ControlCharactersOtherThanTabAndLineEndsAreDropped) {
  struct Case {
    const char* what;
    const char* label;
    const char* written;
  };
  // In UTF-8 the controls U+0080 to U+009F are the byte C2 followed by 80 to 9F. C3 80 has the
  // same second byte but is a letter, and C2 A0 lies just past the range, so the pair decides and
  // not one byte. The literals are split because a following b or c would be read as part of the
  // hexadecimal escape.
  const Case cases[] = {
      {"C0 and DEL", "a\x01" "b\x7F" "c", "abc"},
      {"C1: U+0080 and U+009F", "a\xC2\x80" "b\xC2\x9F" "c", "abc"},
      {"C1 next to other characters", "\xC2\x85\xC3\xA9\xC2\x9B", "\xC3\xA9"},
      {"U+00A0 and U+00C0 are no controls", "a\xC2\xA0" "b\xC3\x80", "a\xC2\xA0" "b\xC3\x80"},
      {"a lead byte at the end stays", "a\xC2", "a\xC2"},
  };
  for (const Case& c : cases) {
    auto bc = collector();
    bc->getDefinedBroker()->setLabel(c.label);
    bc->getDefinedBroker()->setUUID(kUuid);
    // The closing quote and the blank are part of the text looked for, so a byte left over at the
    // end of the label fails the check.
    EXPECT_NE(documentOf(*bc).find("labelName=\"" + std::string(c.written) + "\" "), std::string::npos) << c.what;
  }
}

TEST_F(PersistentFileTest, NumbersReadFromTheFileFollowTheRuleOfABrokerReply) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // A decimal of 32 bits is its value (the writer's negative form of a number
  // of 2^31 or more included); anything else is 0xFFFFFFFF, never wrapped.
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"4294967295", 4294967295u},
      {"-1", 4294967295u},
      {"-2147483648", 2147483648u},
      {"4294967296", 0xFFFFFFFFu},
      {"99999999999999999999", 0xFFFFFFFFu},
      {"-99999999999999999999", 0xFFFFFFFFu},
      {"-2147483649", 0xFFFFFFFFu},
      {"12abc", 0xFFFFFFFFu},
      {" 5", 0xFFFFFFFFu},
  };
  // A number that cannot be taken does not refuse the file: each case must read as READ_OK and
  // differ only in the value.
  for (const Case& c : cases) {
    std::string doc = "<Broker labelName=\"B\" uuid=\"" + std::string(kUuid) +
                      "\" ><ExecutionGroup labelName=\"g\" uuid=\"e1\" traceLogFileSize=\"" + c.text +
                      "\" ><MessageFlow labelName=\"f\" uuid=\"f1\" commitCount=\"" + c.text +
                      "\" msgFlowType=\"" + c.text + "\" ></MessageFlow></ExecutionGroup></Broker>";
    std::string path = dir.file("numbers.xml");
    zvxtest::writeFile(path, doc);
    auto bc = collector();
    const char* key = nullptr;
    ASSERT_EQ(PDM::readXML(bc.get(), path, &key), PDM::READ_OK) << c.text << " " << key;
    auto* g = static_cast<ZVX_Defined_Egroup*>(bc->getDefinedBroker()->children->at(0));
    auto* f = static_cast<ZVX_Defined_Mflow*>(g->children->at(0));
    EXPECT_EQ(g->traceLogFileSize, c.value) << c.text;
    EXPECT_EQ(f->commitCount, c.value) << c.text;
    // This field is signed, so 0xFFFFFFFF is expected as -1.
    EXPECT_EQ(f->msgFlowType, static_cast<int32_t>(c.value)) << c.text;
  }
}

TEST_F(PersistentFileTest, AFailedFlushOfTheDirectoryAfterTheRenameIsLoggedAndTheFileStands) {
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  std::string path = dir.file("synced.xml");
  // The hook makes the flush of the directory fail with EIO, at a point where the renamed file is
  // already in place, so the write still counts as done. The hook is static and is removed before
  // the checks, so that it does not reach into later tests.
  ZVX_AtomicFile::setDirectorySyncForTests([](int) {
    errno = EIO;
    return -1;
  });
  std::string why;
  EXPECT_EQ(PDM::writeXML(bc.get(), path, &why), 1) << why;
  ZVX_AtomicFile::setDirectorySyncForTests(nullptr);
  EXPECT_EQ(zvxtest::readFile(path), documentOf(*bc));
  EXPECT_TRUE(capture.has(ZVXA163W));
}

TEST_F(PersistentFileTest, ATreeThatDoesNotKnowItsBrokerIsNeverWritten) {
  struct Case {
    const char* what;
    const char* label;
    const char* uuid;
  };
  const Case cases[] = {
      {"no label", nullptr, kUuid},
      {"no uuid", "B", nullptr},
      {"empty label", "", kUuid},
      {"neither", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto bc = collector();
    fullTree(bc->getDefinedBroker(), "B");
    // A null or empty label and a null uuid each suffice for a refusal.
    bc->getDefinedBroker()->setLabel(c.label);
    bc->getDefinedBroker()->setUUID(c.uuid);
    std::string path = dir.file("kept.xml");
    zvxtest::writeFile(path, "<Broker previous document>");
    std::string why;
    EXPECT_EQ(PDM::writeXML(bc.get(), path, &why), 0) << c.what;
    // The refusal has to give its reason and must come before the old file is touched.
    EXPECT_NE(why, "") << c.what;
    EXPECT_EQ(zvxtest::readFile(path), "<Broker previous document>") << c.what;
  }
}

TEST_F(PersistentFileTest, RefusedFilesChangeNothingAndSayWhy) {
  auto source = collector();
  fullTree(source->getDefinedBroker(), "B");
  const std::string good = documentOf(*source);
  // The UUID is replaced by one of the same length and nothing else changes, so only the
  // comparison of identities can refuse this file.
  std::string foreign = good;
  foreign.replace(foreign.find(kUuid), std::strlen(kUuid), kOtherUuid);
  std::string oversized = dir.file("oversized.xml");
  struct Case {
    const char* what;
    // The file is made when its case runs, not when the table is built.
    std::function<std::string()> make;  // the path
    const char* key;
  };
  auto file = [&](const std::string& name, const std::string& text) {
    zvxtest::writeFile(dir.file(name), text);
    return dir.file(name);
  };
  const Case cases[] = {
      {"no file", [&] { return dir.file("missing.xml"); }, "zvxaprdm.013"},
      {"empty", [&] { return file("empty.xml", ""); }, "zvxaprdm.041"},
      {"blanked head", [&] { return file("blank.xml", "        " + good.substr(8)); }, "zvxaprdm.041"},
      {"XML declaration", [&] { return file("decl.xml", "<?xml version=\"1.0\"?>" + good); }, "zvxaprdm.041"},
      {"root not exactly Broker", [&] { return file("root.xml", "<BrokerX uuid=\"" + std::string(kUuid) + "\"/>"); },
       "zvxaprdm.041"},
      {"truncated", [&] { return file("cut.xml", good.substr(0, good.size() / 2)); }, "zvxaprdm.043"},
      {"text after the document", [&] { return file("tail.xml", good + "<Broker/>"); }, "zvxaprdm.043"},
      {"malformed", [&] { return file("bad.xml", "<Broker uuid=\"" + std::string(kUuid) + "\" <<>"); }, "zvxaprdm.043"},
      {"an attribute repeated in a tag",
       [&] {
         // XML forbids the same attribute twice in a tag, so this is an error of form even though
         // both values are plain.
         std::string twice = good;
         twice.insert(twice.find("sourceNode=\""), "sourceNode=\"a9\" ");
         return file("twice.xml", twice);
       },
       "zvxaprdm.043"},
      {"DOCTYPE",
       [&] {
         // The text starts with the root's name so that it gets past the check of the first bytes,
         // which gives 041, and reaches the one for a DOCTYPE.
         return file("doctype.xml", "<Broker\n<!DOCTYPE Broker [<!ENTITY e SYSTEM \"/etc/passwd\">]><Broker uuid=\"" +
                                        std::string(kUuid) + "\" labelName=\"&e;\"/>");
       },
       "zvxaprdm.042"},
      {"an entity reference",
       [&] { return file("entity.xml", "<Broker uuid=\"" + std::string(kUuid) + "\" labelName=\"&e;\"/>"); },
       "zvxaprdm.042"},
      {"another broker's file", [&] { return file("foreign.xml", foreign); }, "zvxaprdm.044"},
      {"oversized",
       [&] {
         // The head is a valid one and ftruncate() extends the file to one byte past the limit, so
         // the size is tested without filling the disk.
         int fd = ::open(oversized.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         EXPECT_EQ(::write(fd, "<Broker ", 8), 8);
         EXPECT_EQ(::ftruncate(fd, PDM::kMaxFileBytes + 1), 0);  // sparse
         ::close(fd);
         return oversized;
       },
       "zvxaprdm.040"},
      {"a link to a good file",
       [&] {
         // The target is readable and correct, so the link itself is the sole reason for the
         // refusal.
         std::string target = file("target.xml", good);
         std::string link = dir.file("link.xml");
         EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
         return link;
       },
       "zvxaprdm.039"},
  };
  for (const Case& c : cases) {
    auto bc = collector();
    // A tree with something in it already: it stays as it is.
    add<ZVX_Defined_Egroup>(bc->getDefinedBroker()->children, "kept", "e9");
    std::string before = documentOf(*bc);
    const char* key = nullptr;
    EXPECT_EQ(PDM::readXML(bc.get(), c.make(), &key), PDM::READ_NOT) << c.what;
    EXPECT_STREQ(key, c.key) << c.what;
    EXPECT_EQ(documentOf(*bc), before) << c.what;
  }
  ::unlink(oversized.c_str());
  // Unknown elements and attributes are ignored; a good file reads.
  auto bc = collector();
  std::string extra = good;
  // The position is counted from the end of the document, which puts the unknown element just
  // before the broker's end tag.
  extra.insert(extra.size() - std::strlen("</Broker>"), "<Unknown x=\"1\"/>");
  const char* key = nullptr;
  EXPECT_EQ(PDM::readXML(bc.get(), file("extra.xml", extra), &key), PDM::READ_OK) << key;
  EXPECT_EQ(documentOf(*bc), good);
  // A broker whose UUID is not known takes no file.
  ZVX_Broker_Collector unknown("BRK", "BRK", 3, nullptr, 15, 60, 2, 2);
  EXPECT_EQ(PDM::readXML(&unknown, file("good.xml", good), &key), PDM::READ_NOT);
  EXPECT_STREQ(key, "zvxaprdm.045");
}

TEST_F(PersistentFileTest, ElementsOutsideTheLayoutAreSkippedWithEverythingBelowThemAndDepthIsBounded) {
  auto source = collector();
  fullTree(source->getDefinedBroker(), "B");
  const std::string good = documentOf(*source);
  auto inserted = [&](const std::string& before, const std::string& text) {
    std::string doc = good;
    doc.insert(doc.find(before), text);
    return doc;
  };
  // The root counts as a level: 255 nested elements below it make 256, and 256 make 257, one too
  // many.
  auto nested = [&](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) open += "<x>", close += "</x>";
    return inserted("</Broker>", open + close);
  };
  struct Case {
    const char* what;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"a group inside an unknown element",
       inserted("</Broker>", "<Unknown><ExecutionGroup labelName=\"ghost\" uuid=\"e9\"/></Unknown>"), PDM::READ_OK},
      {"a subscription inside an unknown element of a topic",
       inserted("</Topic>", "<Other><Subscription label=\"ghost\" uuid=\"u9\" /></Other>"), PDM::READ_OK},
      {"elements below a subscription", inserted("</Topic>", "<Subscription label=\"c9\" uuid=\"u9\" ><x/></Subscription>"),
       PDM::READ_OK},
      {"the deepest nesting taken (256 elements)", nested(255), PDM::READ_OK},
      {"one level deeper", nested(256), PDM::READ_NOT},
  };
  for (const Case& c : cases) {
    auto bc = collector();
    const char* key = nullptr;
    zvxtest::writeFile(dir.file("case.xml"), c.text);
    EXPECT_EQ(PDM::readXML(bc.get(), dir.file("case.xml"), &key), c.result) << c.what;
    if (c.result == PDM::READ_NOT) {
      EXPECT_STREQ(key, "zvxaprdm.043") << c.what;
      continue;
    }
    std::string expected = good;
    // The case is recognised by words in its description, so rewording that text would change what
    // is expected here.
    if (std::strstr(c.what, "below a subscription")) {
      // The subscription is read, what is below it is not.
      auto want = collector();
      fullTree(want->getDefinedBroker(), "B");
      add<ZVX_Defined_Subscription>(want->getDefinedBroker()->topics->at(0)->children, "c9", "u9");
      expected = documentOf(*want);
    }
    EXPECT_EQ(documentOf(*bc), expected) << c.what;
  }
}

TEST_F(PersistentFileTest, FileNamesStayInTheHistoryDirectory) {
  setenv("ZVX_HISTORY_DIR", dir.path().c_str(), 1);
  struct Case {
    const char* name;
    const char* file;
  };
  // A dot is encoded only as the first character; slashes, backslashes and controls are encoded
  // too, and bytes above 7F stay as they are. The percent sign becomes %25, so a name that already
  // looks encoded cannot stand for another name. In ../../etc/x the first dot and the three
  // slashes are replaced, which leaves a single file name.
  const Case cases[] = {
      {"BRK1", "ZVX_Persist_BRK1.xml"},
      {"../../etc/x", "ZVX_Persist_%2E.%2F..%2Fetc%2Fx.xml"},
      {"a\\b", "ZVX_Persist_a%5Cb.xml"},
      {".hidden", "ZVX_Persist_%2Ehidden.xml"},
      {"a.b", "ZVX_Persist_a.b.xml"},
      {"tab\tnl\n", "ZVX_Persist_tab%09nl%0A.xml"},
      {"50%", "ZVX_Persist_50%25.xml"},
      {"caf\xC3\xA9", "ZVX_Persist_caf\xC3\xA9.xml"},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(PDM::getPersistentFilePath(c.name, &path)) << c.name;
    EXPECT_EQ(path, dir.file(c.file)) << c.name;
  }
  std::string path = "unchanged";
  // An empty name clears the path, whereas a name that is too long leaves the full path in it.
  EXPECT_FALSE(PDM::getPersistentFilePath("", &path));
  EXPECT_EQ(path, "");
  EXPECT_FALSE(PDM::getPersistentFilePath(std::string(600, 'n').c_str(), &path)) << "refused, never cut";
  EXPECT_EQ(path, dir.file("ZVX_Persist_" + std::string(600, 'n') + ".xml")) << "kept whole for the messages";
  unsetenv("ZVX_HISTORY_DIR");
}

// The persistence thread under an agent object whose parameters configure
// persistent data for BRK.
class PersistenceThreadTest : public PersistentFileTest {
 protected:
  // The base part comes first and is torn down last, so that pLogger is set as long as the agent
  // exists.
  void SetUp() override {
    PersistentFileTest::SetUp();
    setenv("ZVX_HISTORY_DIR", dir.path().c_str(), 1);
    agent = std::make_unique<ZVXAgent>();
    pZVXAgent = agent.get();
    pZVXAgentLink = agent.get();
    std::string parms = dir.file("zvx.xml");
    zvxtest::writeFile(parms, "<ZvxAgent><MonitorBroker name='BRK' persistentBrokerData='YES'/></ZvxAgent>");
    // parse() is given its arguments as main() gets them: writable characters, a terminating zero
    // and a null pointer after the last one.
    char arg0[] = "zvxagent";
    std::vector<char> p(parms.begin(), parms.end());
    p.push_back('\0');
    char* av[] = {arg0, p.data(), nullptr};
    ASSERT_EQ(agent->getParms()->parse(2, av), 1);
    path = dir.file("ZVX_Persist_BRK.xml");
  }
  void TearDown() override {
    // Both globals are cleared before the agent is destroyed, so that neither is left pointing at
    // it.
    pZVXAgentLink = nullptr;
    pZVXAgent = nullptr;
    agent.reset();
    unsetenv("ZVX_HISTORY_DIR");
    PersistentFileTest::TearDown();
  }
  std::unique_ptr<ZVXAgent> agent;
  std::string path;
};

TEST_F(PersistenceThreadTest, AChangeInvalidatesAtOnceAndTheThreadWritesOnce) {
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  zvxtest::writeFile(path, "<Broker old document>");
  {
    // The manager is not started here, so nothing runs beside the test and the queue and file can
    // be checked between steps. writeFile() changes the file at once and queues the request; the
    // document itself is written when finish() serves the queue.
    PDM m;
    m.writeFile(bc.get());
    EXPECT_EQ(zvxtest::readFile(path), "") << "the first change of a run empties the file";
    m.writeFile(bc.get());
    EXPECT_EQ(m.queuedRequests(), 1u) << "one write per broker waits";
    m.finish();  // serves the queue
    EXPECT_EQ(zvxtest::readFile(path), documentOf(*bc));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A later change blanks the head of the current document.
    m.writeFile(bc.get());
    // The first eight bytes, a bracket, Broker and a blank, are overwritten with blanks, and the
    // ninth byte is still that of the document.
    EXPECT_EQ(zvxtest::readFile(path).substr(0, 9), "        " + documentOf(*bc).substr(8, 1));
    const char* key = nullptr;
    auto reader = collector();
    EXPECT_EQ(PDM::readXML(reader.get(), path, &key), PDM::READ_NOT) << "a blanked file is not read";
    m.forgetCollector(bc.get());
    EXPECT_EQ(m.queuedRequests(), 0u) << "with the thread ended, the collector's write was served";
    EXPECT_EQ(zvxtest::readFile(path), documentOf(*bc));
  }
}

TEST_F(PersistenceThreadTest, ALinkAtThePathIsNeverFollowed) {
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  std::string target = dir.file("elsewhere");
  zvxtest::writeFile(target, "precious");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  PDM m;
  m.writeFile(bc.get());
  EXPECT_TRUE(capture.has(ZVXA160E));
  m.finish();
  EXPECT_EQ(zvxtest::readFile(target), "precious");
  struct stat st;
  // lstat() looks at the link itself; stat() would report on its target.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "nothing was written in its place either";
  EXPECT_EQ(m.readFile(nullptr), PDM::READ_NOT);
}

TEST_F(PersistenceThreadTest, ReadThroughTheThreadAndACancelledRead) {
  auto writer = collector();
  fullTree(writer->getDefinedBroker(), "B");
  ASSERT_EQ(PDM::writeXML(writer.get(), path), 1);
  // The scale shortens the manager's waits and holds for the whole process, hence the reset to 1.0
  // at the end.
  ZVX_Time::setScale(0.001);
  {
    PDM m;
    m.start();
    auto reader = collector();
    EXPECT_EQ(m.readFile(reader.get()), PDM::READ_OK);
    EXPECT_EQ(documentOf(*reader), documentOf(*writer));
    m.finish();
  }
  {
    // Not started: the read is given up after its wait and never fills the
    // tree afterwards.
    PDM m;
    auto reader = collector();
    EXPECT_EQ(m.readFile(reader.get()), PDM::READ_NOT);
    std::string before = documentOf(*reader);
    // Starting and finishing the thread now would serve a request still in the queue, so an
    // unchanged tree shows that the read was withdrawn.
    m.start();
    m.finish();
    EXPECT_EQ(documentOf(*reader), before);
  }
  ZVX_Time::setScale(1.0);
}

TEST_F(PersistenceThreadTest, AReadIsServedAtOnceEvenBehindAQueuedWrite) {
  // Another broker's valid file.
  ZVX_Broker_Collector other("BRK2", "BRK2", 3, nullptr, 15, 60, 2, 2);
  other.setBrokerUUID(kOtherUuid, nullptr);
  {
    ZVX_Broker_Collector source("BRK2", "BRK2", 3, nullptr, 15, 60, 2, 2);
    fullTree(source.getDefinedBroker(), "B2");
    // fullTree() sets kUuid, so the UUID of this broker has to be put in afterwards; otherwise the
    // reader would refuse the file as another broker's.
    source.getDefinedBroker()->setUUID(kOtherUuid);
    ASSERT_EQ(PDM::writeXML(&source, dir.file("ZVX_Persist_BRK2.xml")), 1);
  }
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  // A read gives up long before the thread's next wake-up of its own.
  ZVX_Time::setScale(0.05);
  PDM m;
  m.start();
  // The write is queued first so that the read arrives behind it.
  m.writeFile(bc.get());
  EXPECT_EQ(m.readFile(&other), PDM::READ_OK) << "the read waited behind the write";
  EXPECT_STREQ(other.getDefinedBroker()->label, "B2");
  m.finish();
  EXPECT_EQ(zvxtest::readFile(path), documentOf(*bc)) << "the write was served too";
  ZVX_Time::setScale(1.0);
}

TEST_F(PersistenceThreadTest, AFailedWriteStaysQueuedAndIsTriedAgainUntilItSucceeds) {
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  ZVX_Time::setScale(0.05);
  PDM m;
  m.start();
  m.writeFile(bc.get());
  // A directory stands at the path: every write fails until it is gone.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The file removed just before is the one writeFile() leaves at the path even where none
  // existed.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // notify() wakes the thread, so the test does not depend on its interval.
  m.notify();
  EXPECT_TRUE(eventually([&] { return capture.has(ZVXA162E); }));
  m.notify();
  EXPECT_EQ(m.queuedRequests(), 1u) << "the failed write was dropped";
  // The message says what happened: not written, and why.
  bool said = false;
  for (const auto& msg : capture.messages())
    said |= msg.index == ZVXA162E && msg.inserts == path + "|" + std::strerror(EISDIR);
  EXPECT_TRUE(said);
  // With the directory gone the path is free, and the next attempt can succeed without a new
  // writeFile().
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  m.notify();
  EXPECT_TRUE(eventually([&] { return zvxtest::readFile(path) == documentOf(*bc); }));
  // The file may be complete a moment before the request leaves the queue, so the queue is waited
  // for separately.
  EXPECT_TRUE(eventually([&] { return m.queuedRequests() == 0; }));
  m.finish();
  ZVX_Time::setScale(1.0);
}

TEST_F(PersistenceThreadTest, ATreeThatDoesNotKnowItsBrokerLeavesThePreviousFileUntilItDoes) {
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  bc->getDefinedBroker()->setUUID(nullptr);
  const std::string previous = "<Broker previous document>";
  zvxtest::writeFile(path, previous);
  PDM m;
  m.writeFile(bc.get());
  EXPECT_EQ(zvxtest::readFile(path), previous) << "not invalidated";
  // finish() attempts the write, which is refused and logged because the tree has no UUID.
  m.finish();
  EXPECT_EQ(zvxtest::readFile(path), previous) << "not written";
  EXPECT_TRUE(capture.has(ZVXA162E));
  // Once the broker answered, the change is written.
  bc->getDefinedBroker()->setUUID(kUuid);
  // The first manager has finished, so a new one takes the change.
  PDM next;
  next.writeFile(bc.get());
  next.finish();
  EXPECT_EQ(zvxtest::readFile(path), documentOf(*bc));
}

// A file not read: the states the agent makes itself (none yet, emptied or
// blanked for a change) are information; a refusal is a warning with its reason.
TEST_F(PersistenceThreadTest, ReadsNotMadeSayWhyAtTheirSeverity) {
  // The blanked content has eight blanks where the start of the document was, the same mark that
  // writeFile() leaves.
  struct Case {
    const char* what;
    const char* content;  // null: no file
    int message;
    const char* reason;
  } cases[] = {
      {"first start", nullptr, ZVXA169I, "it does not exist yet"},
      {"emptied", "", ZVXA169I, "it was emptied for a change"},
      {"blanked", "        uuid=\"x\"></Broker>", ZVXA169I, "it was marked invalid for a change"},
      {"foreign document", "<Other/>", ZVXA156W, "it is not a Broker document"},
      {"not well-formed", "<Broker uuid=\"u\" <<>", ZVXA156W, "it is not well-formed XML"},
  };
  ZVX_Time::setScale(0.001);
  for (const Case& c : cases) {
    ::unlink(path.c_str());
    if (c.content) zvxtest::writeFile(path, c.content);
    capture.clear();
    PDM m;
    m.start();
    auto reader = collector();
    EXPECT_EQ(m.readFile(reader.get()), PDM::READ_NOT) << c.what;
    m.finish();
    int said = 0;
    for (const auto& msg : capture.messages()) {
      // Other messages may be logged on the way; of these two kinds there must be exactly one.
      if (msg.index != ZVXA169I && msg.index != ZVXA156W) continue;
      ++said;
      EXPECT_EQ(msg.index, c.message) << c.what;
      EXPECT_EQ(msg.inserts, path + "|BRK|" + c.reason) << c.what;
    }
    EXPECT_EQ(said, 1) << c.what;
  }
  ZVX_Time::setScale(1.0);
}

// A persistent path longer than its buffer: the messages name it and say so.
TEST_F(PersistenceThreadTest, OverLongPathIsNamedInItsMessages) {
  std::string parms = dir.file("long.xml");
  // With 600 characters the alias alone exceeds the 512 bytes, however short the directory is. The
  // alias goes into the file name, while the message still names the broker BRK.
  const std::string alias(600, 'a');
  zvxtest::writeFile(parms, "<ZvxAgent><MonitorBroker name='BRK' alias='" + alias +
                                "' persistentBrokerData='YES'/></ZvxAgent>");
  // Assigning destroys the agent made in SetUp(), so both globals have to be pointed at the new
  // one.
  agent = std::make_unique<ZVXAgent>();
  pZVXAgent = agent.get();
  pZVXAgentLink = agent.get();
  char arg0[] = "zvxagent";
  std::vector<char> p(parms.begin(), parms.end());
  p.push_back('\0');
  char* av[] = {arg0, p.data(), nullptr};
  ASSERT_EQ(agent->getParms()->parse(2, av), 1);
  auto bc = collector();
  PDM m;
  m.writeFile(bc.get());
  const std::string longPath = dir.file("ZVX_Persist_" + alias + ".xml");
  // The start of the path is enough for the comparison, so a message that shortens the path still
  // passes.
  bool named = false;
  for (const auto& msg : capture.messages())
    if (msg.index == ZVXA160E)
      named |= msg.inserts.find("|BRK|its path is longer than 512 bytes") != std::string::npos &&
               msg.inserts.rfind(longPath.substr(0, 100), 0) == 0;
  EXPECT_TRUE(named);
  m.finish();
}

TEST_F(PersistenceThreadTest, ShutdownDrainsTheQueueWithoutWaitingAnInterval) {
  // Real timing: a wait of a whole interval would take 50 or 300 seconds.
  ZVX_Time::setScale(1.0);
  auto bc = collector();
  fullTree(bc->getDefinedBroker(), "B");
  PDM m;
  m.start();
  m.writeFile(bc.get());
  // finish() runs in a task of its own so that the wait for it can be bounded: 20 seconds is ample
  // for the write and well below the shorter interval of 50.
  auto stopped = std::async(std::launch::async, [&] {
    m.finish();
    return true;
  });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the thread waited an interval";
  EXPECT_EQ(zvxtest::readFile(path), documentOf(*bc));
}

}  // namespace
