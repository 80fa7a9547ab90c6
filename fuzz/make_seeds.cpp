// Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/) from
// the texts and frames of the unit tests' fixtures. Run by scripts/fuzz
// --seeds; the files are kept in the repository.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "jx/jxc.h"
#include "shm_kinds.h"
#include "zvx_shm_codec.h"
#include "jx_wire.h"
#include "zvxfw/protocol.h"

namespace {

// Root of the corpus without a trailing slash. main sets it before the first writer runs, because
// seed builds each path from it.
std::string gRoot;

// Writes one input file for one target, making the target's directory when it is first needed.
// mkdir makes one level only, so gRoot must exist by then; its result is ignored because the
// directory is usually there from the seed before. A repeated name within a target replaces the
// earlier file, and files with other names stay, so a renamed seed leaves its old file behind.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string dir = gRoot + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  // The string is written by its size, not up to a NUL, and binary mode leaves line ends as they
  // are; many seeds hold NUL bytes and raw integers.
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// Copies the object's memory as it lies, padding included. T must therefore be trivially copyable
// and hold no pointers, and the bytes follow the byte order and layout of the machine that runs
// this program.
template <class T>
std::string raw(const T& t) {
  return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}
std::string i32(int32_t v) { return raw(v); }
// Joins 32-bit values in native order without a count or separator: three values give 12 bytes.
std::string ints(std::initializer_list<int32_t> vs) {
  std::string s;
  for (int32_t v : vs) s += i32(v);
  return s;
}
// Makes a fixed-width field of exactly n bytes, cutting a longer text and filling a shorter one
// with blanks. No terminator is added: "Q1" at width 48 becomes two letters and 46 blanks.
std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// Opens the Broker element and leaves it open. A text that begins with it has to end with kOk,
// which closes the element after a success code, or with its own closing tag.
const std::string kBroker = R"(<Broker uuid="b0000000-0000-4000-8000-000000000001" label="BRK1" version="1">)";
// The group and flow identifiers, like the broker's above, equal those in the replies
// admin_reply_fuzz loads before its input. The seeds thus reach a group and a flow the model
// already holds; changing one side alone would lose that.
const std::string kG1 = "e0000000-0000-4000-8000-000000000001";
const std::string kF1 = "f0000000-0000-4000-8000-000000000001";
const std::string kOk = R"(<OverallCompletionCode result="success"/></Broker>)";

// Each seed is a kind byte and a reply text. The target takes the byte modulo 11 to choose the
// parser, so the kinds here must follow the order of its switch.
void adminReplies() {
  const std::string groups = kBroker + R"(<ReportResponse><ExecutionGroup uuid=")" + kG1 +
                             R"(" label="G1" traceLevel="none"/></ReportResponse>)" + kOk;
  const std::string flows = kBroker + R"(<ExecutionGroup uuid=")" + kG1 +
                            R"("><ReportResponse><TraceLog fileSize="7" fileMode="safe"/></ReportResponse><ReportResponse>)"
                            R"(<MessageFlow uuid=")" + kF1 + R"(" label="F1" commitCount="2"/></ReportResponse></ExecutionGroup>)" + kOk;
  // The Connection refers to the two nodes by their uuid values n1 and n2, so these have to change
  // together. The second node has no label.
  const std::string nodes = kBroker + R"(<ExecutionGroup uuid=")" + kG1 + R"("><ReportResponse><MessageFlow uuid=")" + kF1 +
                            R"(" label="F1"><ComYrdJXInputNode uuid="n1" label="IN" queueName="Q.IN"/><ComYrdComputeNode uuid="n2"/>)"
                            R"(<Connection sourceNode="n1" sourceTerminal="out" targetNode="n2" targetTerminal="in"/>)"
                            R"(</MessageFlow></ReportResponse></ExecutionGroup>)" + kOk;
  const std::string status = kBroker + R"(<ExecutionGroup uuid=")" + kG1 + R"("><StatusResponse><MessageFlow uuid=")" + kF1 +
                             R"(" status="Stopped"/></StatusResponse></ExecutionGroup>)" + kOk;
  const std::string control = kBroker + R"(<ReportResponse><BrokerControl><Properties queueManager="QM1" statisticsMajorInterval="60"/>)"
                              R"(</BrokerControl></ReportResponse>)" + kOk;
  const std::string failed = kBroker + R"(<OverallCompletionCode result="failure" reason="2085"/></Broker>)";
  // The text member is a reference, which lets several cases share one reply without copying it.
  // The strings it refers to are locals declared above and outlive the loop.
  const struct {
    const char* name;
    int kind;
    const std::string& text;
  } cases[] = {{"broker-control", 0, control}, {"all-groups", 1, groups},  {"one-group", 2, groups},
               {"group-flows", 3, flows},      {"one-flow", 4, flows},     {"flow-nodes", 5, nodes},
               {"flow-status", 6, status},     {"groups-refresh", 7, groups}, {"refresh", 9, flows},
               {"refresh-pending", 10, nodes}, {"failed", 1, failed}};
  // The kind goes in as a raw byte, not as a digit: 10 is written as 0x0A, and 10 modulo 11 takes
  // the default branch of the target's switch.
  for (const auto& c : cases) seed("admin_reply", c.name, std::string(1, static_cast<char>(c.kind)) + c.text);
}

// Uses the layout of adminReplies, a kind byte and then the XML, with the content inside the
// DynamicSubscriptionEngine element. The same text can serve two kinds: topics is used for 1 and
// 2, deleted for 6 and 9.
void pubsubReplies() {
  const std::string dse = "<ControlGroup><DynamicSubscriptionEngine>";
  const std::string dseEnd = "</DynamicSubscriptionEngine></ControlGroup>";
  // Wraps the content as an answered report, with a ReportResponse and the success code that kOk
  // brings.
  auto report = [&](const std::string& inner) { return kBroker + dse + "<ReportResponse>" + inner + "</ReportResponse>" + dseEnd + kOk; };
  // Wraps the content as a change notice, without ReportResponse or completion code. It must close
  // Broker itself because kOk is not used here.
  auto body = [&](const std::string& inner) { return kBroker + dse + inner + dseEnd + "</Broker>"; };
  // One neighbour has two connections, the second with a name of several parts joined by colons;
  // the other neighbour has no connection at all.
  const std::string neighbours = report(
      R"(<Neighbour name="NB2" collectiveId="c2"><JXBrokerConnection queueManagerName="QMB"/>)"
      R"(<JXBrokerConnection queueManagerName="prefix:QMA:LINK.Q"/></Neighbour><Neighbour name="LONELY" collectiveId="c3"/>)");
  // The filter is escaped for XML, so a parser hands on a>1. The second topic has a wildcard level
  // in its name and no ACL entry.
  const std::string topics = report(
      R"(<Topic name="t/a"><ACLEntry principal="p1" publish="allow"/><Subscription clientId="c1" user="u1")"
      R"( subscriptionPoint="sp" filter="a&gt;1" createTimeStamp="2026-12-27 03:15:00"/></Topic>)"
      R"(<Topic name="$SYS/Broker/+/Status"><Subscription clientId="x:QMC:SYSTEM.BROKER.ADMIN.REPLY" user="u"/></Topic>)");
  // The second retained publication has no subscription point, which covers the absent attribute
  // beside the present one.
  const std::string retained = report(R"(<Topic name="t/a"><RetainedPublication subscriptionPoint="p2"/><RetainedPublication/></Topic>)");
  const std::string created = body(R"(<Topic name="t/b"><Create><ACLEntry principal="q" subscribe="deny"/></Create></Topic>)");
  const std::string deleted = body(R"(<Topic name="t/a"><Delete><Subscription clientId="c1"/></Delete></Topic>)");
  const struct {
    const char* name;
    int kind;
    const std::string& text;
  } cases[] = {{"neighbours", 0, neighbours}, {"all-topics", 1, topics},          {"one-topic", 2, topics},
               {"retained", 3, retained},     {"topic-created", 4, created},      {"topic-deleted-event", 6, deleted},
               {"subscription-deleted", 9, deleted}, {"subscription-created", 8, created}};
  for (const auto& c : cases) seed("pubsub_reply", c.name, std::string(1, static_cast<char>(c.kind)) + c.text);
}

// Builds a version 2 header with its folders, followed by the body. Each folder is filled with
// blanks to a multiple of four before its length is taken, so the stored length includes the
// blanks. A folder of 5 characters becomes 8, takes 12 bytes with its length field, and gives a
// total header length of 48.
std::string rfh2(const std::vector<std::string>& folders, const std::string& body) {
  std::string nv;
  for (std::string f : folders) {
    while (f.size() % 4) f += ' ';
    nv += i32(static_cast<int32_t>(f.size())) + f;
  }
  // The 36 is the size of the fixed part built here: the 4-byte tag, five 4-byte integers, the
  // 8-byte format name and two more integers. A field added or resized here must change that
  // number too, or the body would no longer start where the header length says.
  std::string h = "RFH " + i32(2) + i32(static_cast<int32_t>(36 + nv.size())) + i32(0x222) + i32(1208) + "xml     " +
                  i32(0) + i32(1208);
  return h + nv + body;
}

// The first byte is 0 for the seeds that carry a header and 2 for the one that is XML alone.
void publications() {
  const std::string psc =
      "<psc><Command>Publish</Command><Topic>$SYS/Broker/B1/Status</Topic><Topic>t2</Topic>"
      "<PubOpt>IsRetainedPub</PubOpt></psc>";
  seed("rfh2", "publication", std::string(1, '\0') +
                                  rfh2({"<mcd><Msd>xml</Msd></mcd>", psc},
                                       "<Broker uuid='u1'><StatusChange new='started'/></Broker>"));
  seed("rfh2", "response", std::string(1, '\0') +
                               rfh2({"<pscr><Completion>ok</Completion><Response><Reason>0</Reason></Response></pscr>"},
                                    kBroker + kOk));
  seed("rfh2", "plain-xml", std::string(1, '\2') + kBroker + kOk);
  // One publication with four topics of different shapes, over a body that has both an execution
  // group part and a topic part, so a single input offers content for several kinds of event.
  seed("rfh2", "events",
       std::string(1, '\0') +
           rfh2({"<psc><Command>Publish</Command><Topic>$SYS/Broker/B1/Configuration/ExecutionGroup/G</Topic>"
                 "<Topic>$SYS/Broker/B1/warning/expiry/Publication/P/T</Topic>"
                 "<Topic>$SYS/Broker/B1/ExecutionGroup/G/x/Statistics/Summary</Topic>"
                 "<Topic>$SYS/Broker/B1/Topic/a/b</Topic></psc>"},
                "<Broker><ExecutionGroup uuid='g'><MessageFlow><uuid>f</uuid><Create/></MessageFlow>"
                "<Create><MessageFlow><label>L</label></MessageFlow></Create></ExecutionGroup>"
                "<ControlGroup><DynamicSubscriptionEngine><Topic name='a/b'><Delete/></Topic>"
                "</DynamicSubscriptionEngine></ControlGroup></Broker>"));
}

// Accounting publication bodies: a full record, one with hostile counts,
// numbers and dates, one without its parts.
void accountingRecords() {
  // The accounting target builds the publication header itself, so these seeds hold only its mode
  // byte and the record body. The two low bits plus one give the number of topics, 4 selects
  // Archive, and 8, 16, 32 and 64 set the thread, node and terminal filters and the on-demand
  // stamp.
  const std::string flow =
      R"(<MessageFlow BrokerUUID="U1" ExecutionGroupName="EG" ExecutionGroupUUID="G1" MessageFlowName="F" )"
      R"(StartDate="2026-12-27" StartTime="10:00:00.000000" EndDate="2026-12-27" EndTime="10:00:01.000000" )"
      R"(TotalElapsedTime="50000" TotalCPUTime="20000" TotalInputMessages="10" TotalSizeOfInputMessages="10240" )"
      R"(MaximumSizeOfInputMessages="1024" AccountingOrigin="Anonymous"/>)";
  const std::string threads =
      R"(<Threads Number="2"><ThreadStatistics Number="1" TotalNumberOfInputMessages="5" TotalElapsedTime="25000"/>)"
      R"(<ThreadStatistics Number="2" TotalNumberOfInputMessages="5"/></Threads>)";
  // The labels IN and out are the values the target filters by when bits 16 and 32 are set; other
  // labels would give those filtered walks nothing to find.
  const std::string nodes =
      R"(<Nodes Number="1"><NodeStatistics Label="IN" Type="ComYrdJXInputNode" CountOfInvocations="10" )"
      R"(TotalElapsedTime="10000"><TerminalStatistics Label="out" Type="output" CountOfInvocations="10"/>)"
      R"(</NodeStatistics></Nodes>)";
  // Mode 1 publishes under two SnapShot topics and walks the tables without filters.
  seed("accounting", "record",
       std::string(1, '\1') + R"(<StatisticsAccounting RecordType="SnapShot" RecordCode="Snapshot">)" + flow + threads +
           nodes + "</StatisticsAccounting>");
  // Mode 0x3c is 4 + 8 + 16 + 32: one Archive topic with the thread, node and terminal filters on.
  // The stated counts, 4294967295 threads and 99999999 nodes, stand over a single element each,
  // and the elapsed time is larger than 64 bits can hold.
  seed("accounting", "hostile",
       std::string(1, '\x3c') + R"(<A RecordType="Archive"><MessageFlow TotalInputMessages="x" )"
       R"(TotalElapsedTime="99999999999999999999" StartDate="2026-13-45" StartTime="99:99:99.9x9" )"
       R"(EndDate="0000-00-00" EndTime=""/><Threads Number="4294967295"><ThreadStatistics/></Threads>)"
       R"(<Nodes Number="99999999"><NodeStatistics Label="IN"><TerminalStatistics/></NodeStatistics></Nodes></A>)");
  seed("accounting", "empty", std::string(1, '\0') + "<A/>");
}

// These seeds are the bare file text with no leading mode byte, so the first character already
// belongs to the parameter file.
void parameterFiles() {
  seed("parms", "full",
       "<?xml version='1.0'?>\n<ZvxAgent agentId='A1' discoveryInterval='300' defaultTakeActionAuthUsers='admin,op*'\n"
       "   defaultReplyQueueName='ZVX.REPLY'>\n"
       "<MonitorBroker name='BRK1' collectNodeData='YES' takeActionAuthUsers='brk?,admin'"
       " historicalAccountingType='snapshot'/>\n"
       "<MonitorBroker name='B2' historicalAccountingType='weekly'/>\n"
       "<ConnectQueueManager name='QM1' replyQueueName='R.Q'/>\n</ZvxAgent>\n");
  seed("parms", "junk-before", "junk here <ZvxAgent agentId='AB'/>\n");
  seed("parms", "continuation", "<ZvxAgent\nagentId='X1'\ndiscoveryInterval='30'\n/>\n");
  seed("parms", "unknown-parts",
       "<ZvxAgent agentId='U1'><MonitorBroker name='B1' size='3'><Child/></MonitorBroker>"
       "<ConnectQueueManager name='QM1' extra='x'/></ZvxAgent>");
}

void pipeParent() {
  // Selector byte, then the child's reply.
  const std::string connect = std::string(1, '\0') + ints({17, 0, 0});
  // The connect exchange also opens the other seeds of this target, so that they get past
  // connecting before their own call.
  seed("pipe_parent", "connect", connect);
  JXOD od = JXOD_DEFAULT;
  // Copies exactly the eight letters of the name without a terminator; the rest of the field keeps
  // what JXOD_DEFAULT put there.
  std::memcpy(od.ObjectName, "OPENED.Q", 8);
  seed("pipe_parent", "open", connect + std::string(1, '\2') + raw(od) + ints({55, 0, 0}));
  JXMD md = JXMD_DEFAULT;
  JXGMO gmo = JXGMO_DEFAULT;
  // The 5 before the data is its length and must match the five bytes that follow, or the integers
  // after them would be read from the wrong place.
  seed("pipe_parent", "get", connect + std::string(1, '\4') + raw(md) + raw(gmo) + ints({5}) + "<a/>x" + ints({5, 0, 0}));
  JXPMO pmo = JXPMO_DEFAULT;
  seed("pipe_parent", "put", connect + std::string(1, '\5') + raw(md) + raw(pmo) + ints({0, 0}));
  // The last integer of the first group, 48, is the width of the character area after it, hence
  // the padding to 48.
  seed("pipe_parent", "inquire", connect + std::string(1, '\7') + ints({8, 3, 15, 48}) + padded("Q1", 48) + ints({0, 0}));
  seed("pipe_parent", "commit-backout", connect + std::string(1, '\x08') + ints({0, 0}) + std::string(1, '\x09') + ints({1, 2003}));
}

void pipeChild() {
  // The requests of this side are led by a 32-bit number, not by the selector byte used in
  // pipeParent: 1 for connect, 3 for open, 4 for close, 5 for get, 6 for put. Each seed starts
  // with this connect request, whose name field is 48 bytes wide.
  const std::string connect = ints({1}) + padded("QM.CHILD", 48);
  seed("pipe_child", "connect", connect);
  JXOD od = JXOD_DEFAULT;
  std::memcpy(od.ObjectName, "Q1", 2);
  seed("pipe_child", "open-close", connect + ints({3}) + raw(od) + ints({8}) + ints({4, 55, 0}));
  JXGMO gmo = JXGMO_DEFAULT;
  gmo.Options = JXGMO_WAIT;
  gmo.WaitInterval = 1000;
  seed("pipe_child", "get", connect + ints({5, 55}) + raw(JXMD_DEFAULT) + raw(gmo) + ints({8192}));
  // The integer before the data counts its bytes: 5 here, and 3 for abc in the next seed. That
  // next one carries the object descriptor in the request itself, so no open stands before it.
  seed("pipe_child", "put", connect + ints({6, 55}) + raw(JXMD_DEFAULT) + raw(JXPMO_DEFAULT) + ints({5}) + "<a/>x");
  seed("pipe_child", "put1", connect + ints({7}) + raw(od) + raw(JXMD_DEFAULT) + raw(JXPMO_DEFAULT) + ints({3}) + "abc");
  seed("pipe_child", "inquire", connect + ints({8, 55, 8, 3, 15, 8, 0, 0, 48}));
  seed("pipe_child", "unit-of-work", connect + ints({9, 10, 12, 2, 11}));
}

void takeActions() {
  // Sound commands are mixed with near misses: another letter case, no blank between two
  // arguments, a word left over at the end, an empty argument and an empty command.
  const char* const commands[] = {"VX:trbxstart 'B1'", "VX:TrbxStart 'b1'", "VX:trbxstop-q 'B1'",
                                  "VX:trbxchangetrace 'B1' '-l debug'", "VX:trbxchangeflowstats 'B1''-s on'",
                                  "VX:trbxchangeproperties 'B1' '-p \"a b\"'", "VX:mflowstart 'EG1' 'F1'",
                                  "VX:mflowstop 'EG1'", "VX:resetStatistics", "VX:createUserStatistics '5'",
                                  "VX:deleteRetainedPub 'a/b' 'sp'", "VX:trbxstart 'B1' x", "VX:",
                                  "VX:mflowstop 'EG1' ''", "VX:trbxstop '-rf'"};
  // The index gives both the file name and the leading byte, so the 15 commands get bytes 0 to 14.
  // Add new commands at the end: one put in the middle would rename the seeds after it and change
  // their first byte. The modulus keeps the byte below 32 if the list grows.
  int i = 0;
  for (const char* c : commands) {
    seed("takeaction", "command-" + std::to_string(i), std::string(1, static_cast<char>(i % 32)) + c);
    ++i;
  }
}

// A control frame is a 4-byte length, most significant byte first, and the encoded list. The
// length counts the payload only: 300 bytes give 00 00 01 2C. The shifts make this the same on
// every machine, unlike the raw headers of jxFrame.
std::string ctlFrame(const zvxfw::proto::Message& m) {
  std::string payload = zvxfw::proto::encodeList(m);
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string head = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
  return head + payload;
}

void controlFrames() {
  using zvxfw::proto::encodeList;
  seed("control", "info", ctlFrame({"info"}));
  seed("control", "tables", ctlFrame({"tables"}));
  // A condition is a list within the list: it is encoded on its own and passed as one value. SUB1
  // is the subnode that control_fuzz registers.
  seed("control", "sample", ctlFrame({"sample", "table", "ZVXTFAKE", "subnode", "SUB1", "situation", "S1", "cond",
                                      encodeList({"NUM", ">", "1"}), "cond", encodeList({"NAME", "=", "one"})}));
  seed("control", "history", ctlFrame({"history", "table", "ZVXTFAKE", "interval", "60"}));
  seed("control", "action", ctlFrame({"action", "node", "SUB1", "command", "VX:resetStatistics"}));
  seed("control", "follow", ctlFrame({"follow", "table", "ZVXTFAKE", "cond", encodeList({"UNAME", "!=", "x"})}));
  seed("control", "shutdown", ctlFrame({"shutdown"}));
  // Answers of a sample: the head, rows frames (rows of 8 bytes), the end.
  const std::string head = ctlFrame({"ok", "rowsize", "8", "column", encodeList({"num", "3", "0", "4"}), "column",
                                     encodeList({"name", "12", "4", "4"}), "stream", "rows"});
  // The explicit length keeps the NUL bytes, which would otherwise end the text after one byte.
  // Each row has to be 8 bytes, as the head's rowsize says: a 4-byte number and a 4-byte name.
  const std::string rows = ctlFrame({"rows", "row", std::string("\1\0\0\0abc ", 8), "row", std::string(8, ' ')});
  // Two rows frames of two rows each make the 4 that the end frame reports.
  seed("console_reply", "sample", head + rows + rows + ctlFrame({"end", "rows", "4", "notice", "cut"}));
  seed("console_reply", "error", head + rows + ctlFrame({"error", "dropped"}));
  // The first item is not ok, so console_reply_fuzz stops after this frame and reads no rows.
  seed("console_reply", "refused", ctlFrame({"error", "not permitted"}));
  // Rows packed as a console asks for them, beside one that is not.
  std::string packed, blank, blanks(8, ' ');
  // Packs the same two rows as the plain frame above: one with a number and text, one all blanks.
  // Both must unpack to the 8 bytes the head announces, since the target unpacks to that size.
  zvxfw::proto::appendPackedRow(&packed, "\1\0\0\0abc ", 8);
  zvxfw::proto::appendPackedRow(&blank, blanks.data(), blanks.size());
  const std::string rowsPacked = ctlFrame({"rows", "packed", packed, "packed", blank, "row", std::string(8, 'r')});
  // Three rows in the mixed frame and two in the plain one make the 5 in the end frame.
  seed("console_reply", "packed", head + rowsPacked + rows + ctlFrame({"end", "rows", "5"}));
}

// Puts the header in front as it lies in memory, in native byte order, as the frame function of
// jx_frame_fuzz does. Its length field counts the payload without the header.
std::string jxFrame(uint32_t op, const std::string& payload) {
  jxwire::FrameHeader h{jxwire::kMagic, op, static_cast<uint32_t>(payload.size())};
  return raw(h) + payload;
}

void jxFrames() {
  // Zeroed first, so that the names copied in without a terminator are followed by NUL bytes.
  // QM.FUZZ is the name the target gives its server.
  jxwire::ConnReq conn{};
  std::memcpy(conn.qmgrName, "QM.FUZZ", 7);
  conn.pid = 1;
  std::memcpy(conn.applName, "fuzz", 4);
  const std::string c = jxFrame(jxwire::kConn, raw(conn));
  // Q1, like MODEL and SHORT below, is a queue the target's set-up session defines; another name
  // here would find no queue.
  jxwire::OpenReq open{JXOD_DEFAULT, JXOO_INPUT_SHARED | JXOO_OUTPUT | JXOO_INQUIRE | JXOO_BROWSE};
  std::memcpy(open.od.ObjectName, "Q1", 2);
  const std::string o = jxFrame(jxwire::kOpen, raw(open));
  // The 5 is the length of the word hello that is appended to this request in the first seed.
  jxwire::PutReq put{1, JXMD_DEFAULT, JXPMO_DEFAULT, 5};
  put.pmo.Options = JXPMO_SYNCPOINT | JXPMO_NEW_MSG_ID;
  // The 3 is smaller than the five bytes put before, which is why the options accept a truncated
  // message.
  jxwire::GetReq get{1, JXMD_DEFAULT, JXGMO_DEFAULT, 3};
  get.gmo.Options = JXGMO_ACCEPT_TRUNCATED_MSG | JXGMO_BROWSE_FIRST;
  jxwire::InqReq inq{1, 2, 1, 48};
  // The put asks for a sync point, so the commit has to come before the get for the message to be
  // there.
  seed("jx_frame", "put-get", c + o + jxFrame(jxwire::kPut, raw(put) + "hello") + jxFrame(jxwire::kCmit, "") +
                                  jxFrame(jxwire::kGet, raw(get)) + jxFrame(jxwire::kDisc, ""));
  // The two selectors after the request match the 2 in its count; a selector added here needs that
  // number raised as well.
  seed("jx_frame", "inquire", c + o + jxFrame(jxwire::kInq, raw(inq) + ints({JXIA_CURRENT_Q_DEPTH, JXCA_Q_NAME})));
  jxwire::OpenReq model{JXOD_DEFAULT, JXOO_INPUT_EXCLUSIVE};
  std::memcpy(model.od.ObjectName, "MODEL", 5);
  std::memcpy(model.od.DynamicQName, "ZVX.*", 5);
  jxwire::CloseReq close{1, 0};
  seed("jx_frame", "model-close", c + jxFrame(jxwire::kOpen, raw(model)) + jxFrame(jxwire::kClose, raw(close)));
  // SHORT is defined with maxmsgl=16, so these 20 bytes are over its limit. The stated length and
  // the appended text agree, which makes the queue's limit the reason to refuse and not a
  // malformed frame.
  jxwire::Put1Req put1{JXOD_DEFAULT, JXMD_DEFAULT, JXPMO_DEFAULT, 20};
  std::memcpy(put1.od.ObjectName, "SHORT", 5);
  seed("jx_frame", "put1-too-long", c + jxFrame(jxwire::kPut1, raw(put1) + std::string(20, 'x')) + jxFrame(jxwire::kBack, ""));
  // Opens with the admin greeting in place of a connect request, as the target's own set-up
  // session does.
  seed("jx_frame", "admin", jxFrame(jxwire::kAdminHello, "") + jxFrame(jxwire::kAdmin, jxwire::joinWords({"status"})) +
                                jxFrame(jxwire::kAdmin, jxwire::joinWords({"list"})));
}

void translatorStreams() {
  seed("translator_stream", "readme-example",
       "# vx_xa -p < this-file\ninstance \"\"\n[ZvxAgent]\ndefaultStatisticInterval = \"60\"\n"
       "defaultHistoricalAccountingType = \"Archive\"\ndefaultTakeActionAuthUsers = \"admin*,ops\"\n"
       "[MonitorBroker \"BRK1\"]\nalias = \"Broker one\"\ncomponentDirectory = \"/var/brokers/BRK1\"\n"
       "[ConnectQueueManager \"QM1\"]\nreplyQueueName = \"ZVX.REPLY.QM1\"\n"
       "replyQueueModel = \"SYSTEM.BROKER.MODEL.QUEUE\"\n");
  // Covers repetition and order: ZvxAgent comes twice with differing values, B3 twice, one
  // ConnectQueueManager has no name, and a second instance line stands in the middle of the
  // stream.
  seed("translator_stream", "named-sections",
       "instance \"inst9\"\n"
       "[ZvxAgent]\nholdTimeForQuery = \"7\"\nagentId = \"ignored\"\nversion = \"1\"\n"
       "[ZvxAgent]\nholdTimeForQuery = \"8\"\ndiscoveryInterval = \"9\"\n"
       "[MonitorBroker \"B1\"]\nalias = \"a1\"\n[MonitorBroker \"B2\"]\n"
       "[MonitorBroker \"B3\"]\nrefreshInterval = \"n/a\"\n[MonitorBroker \"B3\"]\n"
       "[ConnectQueueManager \"Q1\"]\nreplyQueueModel = \"M\"\n[ConnectQueueManager]\n"
       "instance \"other\"\n[MonitorBroker \"X\"]\n");
  // The doubled backslashes put the escape itself into the stream, so it holds the four characters
  // of \xC3 and not the byte. The ampersand and the angle brackets are characters that XML output
  // would have to escape.
  seed("translator_stream", "escapes",
       "instance \"\"\n[ZvxAgent]\nagentId = \"\\xC3\\xA9t\\xC3\\xA9\"\n"
       "defaultTakeActionAuthUsers = \"a\\tb \\\"c\\\" & <d>\"\n");
}

// Each record kind as it writes itself, twice (a reader walks on).
void shmRecords() {
  // Runs over the kinds that shm_kinds.h counts, so a kind added there gets its seed without a
  // change here. The image is sized from the record before the cursor is laid over it; size and
  // put have to agree.
  for (int k = 0; k < zvxfuzz::kShmRecordKinds; ++k) {
    std::unique_ptr<ZVX_Record> r = zvxfuzz::makeShmRecord(k);
    std::string image(static_cast<size_t>(r->size()), '\0');
    ZVX_Shm_Cursor w(static_cast<void*>(image.data()), image.size());
    r->put(w);
    seed("shm_record", "kind-" + std::to_string(k), std::string(1, static_cast<char>(k)) + image + image);
  }
}

// A block header: eyecatcher, 1, size, next and high-water offsets, a stamp.
void blockHeader(std::string& image, size_t at, const char* eye, uint32_t size, uint32_t next) {
  // Writes 32 bytes at the given position: eight of eyecatcher and six words. The image must
  // already be long enough, and eye must have at least eight characters. The next offset goes in
  // twice because, after a straight fill, the high-water mark is the same.
  std::memcpy(&image[at], eye, 8);
  const uint32_t words[6] = {1, size, next, next, 1700000000, 0};
  std::memcpy(&image[at + 8], words, sizeof words);
}

// Records written end to end from the first position of the area at base;
// the area's next offset.
uint32_t putRecords(std::string& image, size_t base, uint32_t n, std::initializer_list<ZVX_Record*> records) {
  // The cursor covers one area and starts behind its 32-byte header, so offsets count from the
  // start of the area and not of the segment. blockHeader can therefore store the returned value
  // as it is, and writing the header afterwards touches no record.
  ZVX_Shm_Cursor c(static_cast<void*>(&image[base]), n);
  c.seek(32);
  for (ZVX_Record* r : records) r->put(c);
  return static_cast<uint32_t>(c.offset());
}

// A segment of three 4096-byte areas as the writer leaves it: a broker with a
// group, a flow, two nodes (one in a sub-flow) and their statistics, a
// template and two events; and the same with the areas in another order.
void shmAreas() {
  const uint32_t n = 4096;
  const ZVX_String b("b0000000-0000-4000-8000-000000000001"), bl("BRK"), g("e1"), gl("G"), f("f1"), fl("F"),
      n1("a1"), n1l("IN"), n2("a2"), n2l("SUB"), sub("Pricing"), text("stopped");
  const ZVX_Resource_ID bid(&b, &bl), gid(&g, &gl), fid(&f, &fl), id1(&n1, &n1l), id2(&n2, &n2l);
  ZVX_BRIR broker(&bid);
  ZVX_EGIR group(&gid);
  ZVX_MFIR flow(&fid);
  ZVX_NOIR in(&id1), inSub(&id2);
  ZVX_STIR s1(1), s2(1);
  // Records are tied together by record id, not by pointer: broker, group, flow, then the nodes,
  // and a statistics record under each node. A parent left unset would cut off everything below
  // it.
  group.setParent(broker.getRecordId());
  flow.setParent(group.getRecordId());
  in.setParent(flow.getRecordId());
  in.setNodeType(ZVX_NODE_INPUT);
  inSub.setParent(flow.getRecordId());
  inSub.setNodeType(ZVX_NODE_SUBFLOW_INPUT);
  inSub.setSubFlowName(&sub);
  s1.setParent(in.getRecordId());
  s1.updateStatistics({0, 1}, {0, 2}, 100);
  s2.setParent(inSub.getRecordId());
  s2.updateStatistics({0, 3}, {0, 4}, 200);
  // The template lies in a different area from the two events that name it as parent, so that link
  // crosses areas.
  ZVX_EVTR t(&gl, &fl, &n1l, ZVX_NODE_INPUT, &text);
  ZVX_EVDR e1(nullptr, 1), e2(nullptr, 2);
  e1.setParent(t.getRecordId());
  e2.setParent(t.getRecordId());
  for (int order = 0; order < 2; ++order) {
    std::string image(3 * n + 32, '\0');
    blockHeader(image, 0, "zvxcshme", 3 * n + 32, 3 * n + 32);
    // With areas of 4096 bytes behind a 32-byte segment header the positions are 32, 4128 and
    // 8224. The second pass swaps statistics and events and leaves the templates in the middle, so
    // position alone does not tell what an area holds.
    const size_t stats = order ? 32 + 2 * n : 32, templates = 32 + n, events = order ? 32 : 32 + 2 * n;
    blockHeader(image, stats, "zvxcstar", n, putRecords(image, stats, n, {&broker, &group, &flow, &in, &s1, &inSub, &s2}));
    blockHeader(image, templates, "zvxcetar", n, putRecords(image, templates, n, {&t}));
    blockHeader(image, events, "zvxcedar", n, putRecords(image, events, n, {&e1, &e2}));
    seed("shm_area", order ? "areas-reordered" : "areas", image);
  }
  // Another broker's record before this broker's: the read takes its own.
  const ZVX_String ob("b0000000-0000-4000-8000-0000000000ff"), obl("OTHER");
  const ZVX_Resource_ID oid(&ob, &obl);
  ZVX_BRIR other(&oid);
  std::string image(3 * n + 32, '\0');
  // Only the first area is in use: the next offset is 4128 while the size still covers all three,
  // and the rest of the image stays zero.
  blockHeader(image, 0, "zvxcshme", 3 * n + 32, 32 + n);
  blockHeader(image, 32, "zvxcstar", n, putRecords(image, 32, n, {&other, &broker, &group, &flow, &in, &s1}));
  seed("shm_area", "areas-two-brokers", image);
}

// Publish/subscribe statistics publications, NUL-separated, each led by its kind.
void pubsubStatistics() {
  auto body = [](const std::string& report) {
    return kBroker + R"(<ExecutionGroup label="EG1" uuid=")" + kG1 +
           R"("><DynamicSubscriptionEngine><ReportResponse>)" + report +
           "</ReportResponse></DynamicSubscriptionEngine></ExecutionGroup></Broker>";
  };
  auto stats = [&](const std::string& stamp, int n) {
    // The one number feeds several counters: 10 gives 10 messages sent and, with two zeros
    // appended, 1000 bytes sent. The fixed 3000000000 bytes received is beyond a signed 32-bit
    // integer.
    const std::string v = std::to_string(n);
    return std::string(1, '\0') +
           body(R"(<ExecutionGroupWideStatistics clientCount="2" neighbourCount="1" subscriptionCount="4" timeStamp=")" +
                stamp + R"("/><ClientStatistics bytesQueued="0" msgsSent=")" + v + R"(" bytesSent=")" + v +
                R"(00" bytesCutThru="0" msgsReceived=")" + v + R"(" bytesReceived="3000000000" msgsDropped="0"/>)"
                R"(<NeighbourStatistics msgsSent=")" + v + R"(" bytesSent="12"/>)");
  };
  auto multicast = [&](char kind, const std::string& stamp, const std::string& children) {
    return std::string(1, kind) + body(R"(<MulticastStatistics timestamp=")" + stamp + R"(">)" + children +
                                       "</MulticastStatistics>");
  };
  // The stamps are 5.22 seconds apart, so a pair of publications gives an interval to work out
  // rates over: 10 and then 25 messages are 15 more in that time.
  const std::string t1 = "2026-12-27 10:00:00.120", t2 = "2026-12-27 10:00:05.340";
  // The kind of this publication is itself a NUL byte, so two NULs stand between the bodies: the
  // separator and then the kind.
  seed("pubsub_stats", "statistics", stats(t1, 10) + std::string(1, '\0') + stats(t2, 25));
  seed("pubsub_stats", "summary",
       multicast('\1', t1, R"(<Topic msgsSent="5" bytesSent="500" queueDepth="1" bytesResent="0"/>)") +
           std::string(1, '\0') +
           multicast('\1', t2, R"(<Topic msgsSent="9" bytesSent="900" queueDepth="2" bytesResent="40"/>)"));
  const std::string groups = R"(<Group name="G1" address="239.0.0.1" msgsSent="3" bytesSent="30"/>)"
                             R"(<Group address="239.0.0.9" msgsSent="1"/>)";
  // The second publication lists the same groups twice, so each address occurs more than once in
  // one report; one of the groups has no name.
  seed("pubsub_stats", "groups",
       multicast('\2', t1, groups) + std::string(1, '\0') + multicast('\2', t2, groups + groups));
  const std::string topics = R"(<Topic name="a/b" msgsSent="4"><Group address="239.0.0.1"/></Topic>)"
                             R"(<Topic name="a/c" msgsSent="2"><Group address="239.0.0.2"/></Topic>)";
  seed("pubsub_stats", "topics", multicast('\3', t1, topics) + std::string(1, '\0') + multicast('\7', t2, topics));
  seed("pubsub_stats", "missing-elements", std::string(1, '\0') + kBroker + "<ExecutionGroup/></Broker>");
  // Bodies that are not usable (cut short, empty, not XML, no execution
  // group) beside a sound one.
  const std::string cut = multicast('\1', t1, R"(<Topic msgsSent="5"/>)").substr(0, 100);
  // The cut text of 100 bytes ends inside the ExecutionGroup start tag. The sound publication
  // stands last, so it is reached only after the unusable ones.
  seed("pubsub_stats", "unusable-bodies",
       cut + std::string(1, '\0') + "\1" + std::string(1, '\0') + "\2groups" + std::string(1, '\0') + "\3" +
           kBroker + "<Other/></Broker>" + stats(t1, 10));
}

// Statistics records of a row (current input and output, their previous
// counterparts) after an interval and row-kind prefix; one where a count went
// down since the previous read.
void statFigures() {
  // The current records begin as copies of the previous ones and are then updated again, so both
  // pairs share one history and the later counts and time are the higher ones.
  ZVX_STIR in(0), out(0), pin(0), pout(0);
  pin.updateStatistics({0, 2}, {0, 10}, 100);
  pout.updateStatistics({0, 1}, {0, 4}, 100);
  in = pin;
  out = pout;
  in.updateStatistics({0, 6}, {0, 30}, 400);
  out.updateStatistics({0, 3}, {0, 12}, 400);
  auto image = [](std::initializer_list<ZVX_STIR*> records, uint32_t interval, char flags) {
    // The prefix is five bytes: the interval in native byte order and one byte of flags. The
    // records follow without separators, so their order, current input and output and then the
    // previous pair, is the only thing that tells them apart.
    std::string bytes(5, '\0');
    std::memcpy(&bytes[0], &interval, 4);
    bytes[4] = flags;
    for (ZVX_STIR* r : records) {
      std::string one(static_cast<size_t>(r->size()), '\0');
      ZVX_Shm_Cursor w(static_cast<void*>(one.data()), one.size());
      r->put(w);
      bytes += one;
    }
    return bytes;
  };
  seed("stat_figures", "interval", image({&in, &out, &pin, &pout}, 20, 0x0F));
  // The previous records are passed in the place of the current ones, which makes the counts and
  // the time run backwards; the interval is 0 as well.
  seed("stat_figures", "count-went-down", image({&pin, &pout, &in, &out}, 0, 0x05));
}

// BrokerUUID values of a registry entry, as the dump tool reads them.
void debugRegistry() {
  // The target writes its input to the BrokerUUID file unchanged, so each seed is the whole file
  // and has no leading mode byte. The empty seed gives an empty file.
  seed("debug_registry", "uuid", "b0000000-0000-4000-8000-000000000001\n");
  seed("debug_registry", "empty", "");
  seed("debug_registry", "equals", "=B0000000-0000-4000-8000-00000000000A trailing words\n");
  seed("debug_registry", "blank-lines-first", "\n \t \n  b0000000-0000-4000-8000-000000000002\n");
  seed("debug_registry", "path", "../../etc/passwd\n");
  seed("debug_registry", "long-line", std::string(600, 'a') + "\nb0000000\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The default path is relative, so without an argument the program has to run from the directory
  // that holds fuzz. The mkdir below makes only the last level, so the parent must exist already.
  gRoot = argc > 1 ? argv[1] : "fuzz/corpus";
  ::mkdir(gRoot.c_str(), 0755);
  adminReplies();
  pubsubReplies();
  publications();
  accountingRecords();
  parameterFiles();
  pipeParent();
  pipeChild();
  takeActions();
  controlFrames();
  jxFrames();
  translatorStreams();
  shmRecords();
  shmAreas();
  pubsubStatistics();
  statFigures();
  debugRegistry();
  return 0;
}
