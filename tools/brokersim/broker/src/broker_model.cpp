/*
 * Works on the simulated broker's in-memory tree of groups, flows, nodes and topics, and converts
 * it to and from a line-based text description. parseDescription attaches each child line to the
 * most recently added parent, so the order of lines carries the nesting and indentation means
 * nothing. writeDescription walks the same tree and puts parents before children, as the parser
 * needs. generateBroker builds numbered groups in memory and also serves the generate directive.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "brokersim_broker.h"

namespace brokersim {

// The running flag is not compared, so a flow that was merely started or stopped still has the
// same definition. The attributes are compared in order, so the same ones in another sequence
// count as a difference.
bool SimFlow::sameDefinition(const SimFlow& o) const {
  return uuid == o.uuid && label == o.label && attrs == o.attrs && nodes == o.nodes && connections == o.connections;
}

// Goes through all uuids before looking at a label, so a uuid match wins even over an earlier flow
// whose label equals the key. Among equal labels the first flow is returned. The pointer leads
// into the flows vector and is invalid once that vector grows or loses elements before it.
SimFlow* SimGroup::findFlow(const std::string& key) {
  for (SimFlow& f : flows)
    if (f.uuid == key) return &f;
  for (SimFlow& f : flows)
    if (f.label == key) return &f;
  return nullptr;
}

// Casting away const is sound because the other overload only reads; the result becomes const
// again on return.
const SimFlow* SimGroup::findFlow(const std::string& key) const { return const_cast<SimGroup*>(this)->findFlow(key); }

// Compares the group's own settings only: uuid, running state and flows are left out, so a caller
// has to compare flows separately, with sameDefinition.
bool SimGroup::sameProperties(const SimGroup& o) const {
  return label == o.label && attrs == o.attrs && traceLog == o.traceLog && userTraceLog == o.userTraceLog &&
         eventLog == o.eventLog;
}

// Same two passes as SimGroup::findFlow: a uuid match beats a label match. A caller that cares
// which of the two matched has to check the result, as parseDescription does.
SimGroup* SimBroker::findGroup(const std::string& key) {
  for (SimGroup& g : groups)
    if (g.uuid == key) return &g;
  for (SimGroup& g : groups)
    if (g.label == key) return &g;
  return nullptr;
}

const SimGroup* SimBroker::findGroup(const std::string& key) const {
  return const_cast<SimBroker*>(this)->findGroup(key);
}

// Matches the whole name exactly; wildcards have no meaning here.
const SimTopic* SimBroker::findTopic(const std::string& topic) const {
  for (const SimTopic& t : topics)
    if (t.name == topic) return &t;
  return nullptr;
}

size_t SimBroker::flowCount() const {
  size_t n = 0;
  for (const SimGroup& g : groups) n += g.flows.size();
  return n;
}

size_t SimBroker::nodeCount() const {
  size_t n = 0;
  for (const SimGroup& g : groups)
    for (const SimFlow& f : g.flows) n += f.nodes.size();
  return n;
}

// ---------------------------------------------------------------- description file

namespace {

// Splits a line into words: blanks separate, double quotes group (with \" and
// \\ inside), "#" at the start of a word begins a comment.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
  // The caller reuses one vector for all lines, so the words of the previous line must go first.
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string w;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (quoted) {
        // Inside quotes a backslash takes the next character literally, whatever it is, so \n
        // yields the letter n. A backslash at the very end of the line is kept, and the line then
        // fails as unterminated.
        if (c == '\\' && i + 1 < line.size()) {
          w += line[++i];
        } else if (c == '"') {
          quoted = false;
        } else {
          w += c;
        }
      } else if (c == '"') {
        // A quote may open in the middle of a word: traceLevel="a b" becomes the single word
        // traceLevel=a b.
        quoted = true;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        break;
      } else {
        w += c;
      }
    }
    if (quoted) {
      error = "unterminated quote";
      return false;
    }
    // Also reached with an empty word when the line holds a pair of quotes with nothing between
    // them, so an empty value still takes its place in the line.
    words.push_back(w);
  }
  return true;
}

// Unsigned decimal only. With at most 18 digits the value stays below 10^18, which fits a long
// long, so the loop needs no overflow check. Both bounds are inclusive, and out is left alone on
// failure.
bool parseNumber(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty() || s.size() > 18) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// "key=value" words after the fixed ones; "stopped" where allowed.
bool readAttrs(const std::vector<std::string>& words, size_t from, std::vector<Attr>& attrs, bool* stopped,
               std::string& error) {
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Callers that have no running state pass a null pointer; the word stopped then reaches the
    // key=value test and is refused. Where it is allowed, it may stand anywhere among the
    // attributes.
    if (stopped && w == "stopped") {
      *stopped = true;
      continue;
    }
    // Splits at the first equals sign, so a=b=c gives the name a and the value b=c. An empty value
    // is fine, an empty name is not.
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "attribute '" + w + "' is not key=value";
      return false;
    }
    attrs.push_back({w.substr(0, eq), w.substr(eq + 1)});
  }
  return true;
}

// Writes a word so that splitWords reads it back as one. An empty word must be quoted or it would
// vanish from the line and shift the words after it. Only the quote and the backslash are escaped,
// since those are the two characters that are special inside quotes.
std::string quoteWord(const std::string& w) {
  bool plain = !w.empty();
  for (char c : w)
    if (c == ' ' || c == '\t' || c == '"' || c == '\\' || c == '#') plain = false;
  if (plain) return w;
  std::string out = "\"";
  for (char c : w) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string attrWords(const std::vector<Attr>& attrs) {
  std::string out;
  // The quotes go round the whole name=value pair, which splitWords reads just like quotes round
  // the value alone.
  for (const Attr& a : attrs) out += " " + quoteWord(a.name + "=" + a.value);
  return out;
}

// 8-4-4-4-12 hexadecimal digits, distinct for distinct arguments below 65536.
std::string makeUuid(unsigned kind, unsigned a, unsigned b, unsigned c) {
  char buf[40];
  // The last 12 digits hold a, b and c in full, 16 bits each, and these keep the uuids of one kind
  // distinct; the middle groups carry only the low 12 bits of b and c. Kind 2 with a=1, b=2, c=0
  // gives 5a000002-0001-4002-8000-000100020000.
  unsigned long long tail = (static_cast<unsigned long long>(a & 0xFFFFu) << 32) |
                            (static_cast<unsigned long long>(b & 0xFFFFu) << 16) | (c & 0xFFFFu);
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", 0x5a000000u + kind, a & 0xFFFFu, b & 0xFFFu,
                c & 0xFFFu, tail);
  return buf;
}

// Keeps every generated index within the 16 bits that makeUuid can tell apart: with 65535 items
// the highest index is 65534.
constexpr int kMaxGenerated = 65535;

}  // namespace

// Returns false at the first bad line. out is reset at the start and filled while reading, so
// after a failure it holds whatever came before the bad line and should not be used as a complete
// broker.
bool parseDescription(const std::string& text, SimBroker& out, std::string& error) {
  out = SimBroker();
  bool haveBroker = false;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> w;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error message
    // matches the line in the text.
    ++lineNo;
    std::string why;
    if (!splitWords(line, w, why)) return fail(why);
    if (w.empty()) continue;
    const std::string& d = w[0];
    if (d == "broker") {
      if (haveBroker) return fail("a second broker line");
      if (w.size() < 3) return fail("broker NAME UUID expected");
      out.name = w[1];
      out.uuid = w[2];
      std::vector<Attr> attrs;
      if (!readAttrs(w, 3, attrs, nullptr, why)) return fail(why);
      for (const Attr& a : attrs) {
        long long v = 0;
        // The upper bound makes the cast to uint32_t lossless. A version outside it ends in the
        // error branch below.
        if (a.name == "version" && parseNumber(a.value, 0, 0xFFFFFFFFLL, v)) {
          out.version = static_cast<uint32_t>(v);
        } else if (a.name == "traceLevel") {
          out.traceLevel = a.value;
        } else {
          return fail("unknown broker attribute '" + a.name + "'");
        }
      }
      haveBroker = true;
    } else if (!haveBroker) {
      // With the broker line forced to come first, later directives such as generate can rely on
      // out.name being set.
      return fail("the first directive must be broker");
    } else if (d == "group") {
      if (w.size() < 3) return fail("group LABEL UUID expected");
      SimGroup g;
      g.label = w[1];
      g.uuid = w[2];
      bool stopped = false;
      if (!readAttrs(w, 3, g.attrs, &stopped, why)) return fail(why);
      g.running = !stopped;
      // findGroup falls back to labels, so the uuid is compared once more: an earlier group whose
      // label happens to equal this uuid is not a repeat.
      if (out.findGroup(g.uuid) && out.findGroup(g.uuid)->uuid == g.uuid) return fail("repeated group uuid");
      out.groups.push_back(std::move(g));
    } else if (d == "log") {
      if (out.groups.empty()) return fail("log outside a group");
      long long size = 0;
      if (w.size() != 4 || !parseNumber(w[2], 0, 0xFFFFFFFFLL, size)) return fail("log trace|usertrace|event SIZE MODE");
      SimGroup& g = out.groups.back();
      // The log belongs to the last group read. A second line for the same log replaces the first.
      SimLog* log = w[1] == "trace" ? &g.traceLog : w[1] == "usertrace" ? &g.userTraceLog
                                                  : w[1] == "event"     ? &g.eventLog
                                                                        : nullptr;
      if (!log) return fail("log trace|usertrace|event SIZE MODE");
      *log = {static_cast<uint32_t>(size), w[3]};
    } else if (d == "flow") {
      if (out.groups.empty()) return fail("flow outside a group");
      if (w.size() < 3) return fail("flow LABEL UUID expected");
      SimFlow f;
      f.label = w[1];
      // The uuid has a fixed place in the line, so a dash marks a flow without one;
      // writeDescription writes the dash back. Quoting makes no difference, because splitWords has
      // already removed the quotes.
      f.uuid = w[2] == "-" ? "" : w[2];
      bool stopped = false;
      if (!readAttrs(w, 3, f.attrs, &stopped, why)) return fail(why);
      f.running = !stopped;
      out.groups.back().flows.push_back(std::move(f));
    } else if (d == "node") {
      if (out.groups.empty() || out.groups.back().flows.empty()) return fail("node outside a flow");
      if (w.size() < 4) return fail("node TYPE UUID LABEL expected");
      SimNode n;
      n.type = w[1];
      n.uuid = w[2];
      // A dash stands for an empty label, as it does for the flow's uuid.
      n.label = w[3] == "-" ? "" : w[3];
      if (!readAttrs(w, 4, n.attrs, nullptr, why)) return fail(why);
      out.groups.back().flows.back().nodes.push_back(std::move(n));
    } else if (d == "connect") {
      if (out.groups.empty() || out.groups.back().flows.empty()) return fail("connect outside a flow");
      if (w.size() != 5) return fail("connect SOURCE TERMINAL TARGET TERMINAL expected");
      // The four words are stored as they stand and neither node is looked up, so a connect line
      // may come before the node lines it refers to.
      out.groups.back().flows.back().connections.push_back({w[1], w[2], w[3], w[4]});
    } else if (d == "retained") {
      if (w.size() != 2 && w.size() != 3) return fail("retained TOPIC [SUBSCRIPTIONPOINT] expected");
      // Retained publications belong to the broker itself, so this line may appear anywhere after
      // the broker line and does not end the current group.
      out.retained.push_back({w[1], w.size() == 3 ? w[2] : ""});
    } else if (d == "neighbour") {
      if (w.size() != 3) return fail("neighbour NAME COLLECTIVEID expected");
      out.neighbours.push_back({w[1], w[2], {}});
    } else if (d == "connection") {
      if (out.neighbours.empty()) return fail("connection outside a neighbour");
      if (w.size() != 2 && w.size() != 3) return fail("connection QMGR [QUEUE] expected");
      out.neighbours.back().connections.push_back({w[1], w.size() == 3 ? w[2] : ""});
    } else if (d == "topic") {
      if (w.size() != 2) return fail("topic NAME expected");
      // findTopic returns the first match, so a second topic of the same name could not be reached
      // by name.
      if (out.findTopic(w[1])) return fail("repeated topic '" + w[1] + "'");
      out.topics.push_back({w[1], {}, {}});
    } else if (d == "acl") {
      if (out.topics.empty()) return fail("acl outside a topic");
      if (w.size() < 2) return fail("acl PRINCIPAL [key=value ...] expected");
      SimAclEntry e;
      e.principal = w[1];
      if (!readAttrs(w, 2, e.attrs, nullptr, why)) return fail(why);
      out.topics.back().acl.push_back(std::move(e));
    } else if (d == "subscription") {
      if (out.topics.empty()) return fail("subscription outside a topic");
      if (w.size() < 3) return fail("subscription CLIENTID USER [key=value ...] expected");
      SimSubscription sub;
      sub.clientId = w[1];
      sub.user = w[2];
      if (!readAttrs(w, 3, sub.attrs, nullptr, why)) return fail(why);
      out.topics.back().subscriptions.push_back(std::move(sub));
    } else if (d == "generate") {
      long long g = 0, f = 0, n = 0;
      if (w.size() != 4 || !parseNumber(w[1], 0, kMaxGenerated, g) || !parseNumber(w[2], 0, kMaxGenerated, f) ||
          !parseNumber(w[3], 0, kMaxGenerated, n))
        return fail("generate GROUPS FLOWS NODES expected");
      // Only the groups are taken from the generated broker; its name and uuid are dropped with
      // it. The groups are appended, so a following log or flow line applies to the last generated
      // one.
      SimBroker gen = generateBroker(out.name, static_cast<int>(g), static_cast<int>(f), static_cast<int>(n));
      for (SimGroup& x : gen.groups) out.groups.push_back(std::move(x));
    } else {
      return fail("unknown directive '" + d + "'");
    }
  }
  // Reached only when the text has no words at all, since any other directive before broker has
  // failed already; hence no line number in the message.
  if (!haveBroker) {
    error = "no broker line";
    return false;
  }
  return true;
}

bool parseDescriptionFile(const std::string& path, SimBroker& out, std::string& error) {
  // Binary mode hands the bytes over unchanged. Files with CRLF line ends still parse, because
  // splitWords treats the carriage return as a blank.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parseDescription(ss.str(), out, error);
}

// Writes the tree in the parser's own syntax. Generated groups are written out in full, as no
// generate line is ever produced.
std::string writeDescription(const SimBroker& b) {
  std::string s = "broker " + quoteWord(b.name) + " " + quoteWord(b.uuid) + " version=" + std::to_string(b.version) +
                  " " + quoteWord("traceLevel=" + b.traceLevel) + "\n";
  for (const SimGroup& g : b.groups) {
    s += "group " + quoteWord(g.label) + " " + quoteWord(g.uuid) + (g.running ? "" : " stopped") + attrWords(g.attrs) +
         "\n";
    // All three logs are written for every group, including those the description never mentioned.
    const std::pair<const char*, const SimLog*> logs[] = {
        {"trace", &g.traceLog}, {"usertrace", &g.userTraceLog}, {"event", &g.eventLog}};
    for (const auto& l : logs)
      s += std::string("  log ") + l.first + " " + std::to_string(l.second->fileSize) + " " +
           quoteWord(l.second->fileMode) + "\n";
    for (const SimFlow& f : g.flows) {
      s += "  flow " + quoteWord(f.label) + " " + (f.uuid.empty() ? "-" : quoteWord(f.uuid)) +
           (f.running ? "" : " stopped") + attrWords(f.attrs) + "\n";
      for (const SimNode& n : f.nodes)
        s += "    node " + quoteWord(n.type) + " " + quoteWord(n.uuid) + " " +
             (n.label.empty() ? "-" : quoteWord(n.label)) + attrWords(n.attrs) + "\n";
      for (const SimConnection& c : f.connections)
        s += "    connect " + quoteWord(c.sourceNode) + " " + quoteWord(c.sourceTerminal) + " " +
             quoteWord(c.targetNode) + " " + quoteWord(c.targetTerminal) + "\n";
    }
  }
  // An empty optional last word is left off here and in the connection lines; the parser turns a
  // missing word back into an empty string.
  for (const SimRetained& r : b.retained)
    s += "retained " + quoteWord(r.topic) + (r.subscriptionPoint.empty() ? "" : " " + quoteWord(r.subscriptionPoint)) +
         "\n";
  for (const SimNeighbour& n : b.neighbours) {
    s += "neighbour " + quoteWord(n.name) + " " + quoteWord(n.collectiveId) + "\n";
    for (const SimBrokerLink& c : n.connections)
      s += "  connection " + quoteWord(c.queueManager) + (c.queue.empty() ? "" : " " + quoteWord(c.queue)) + "\n";
  }
  for (const SimTopic& t : b.topics) {
    s += "topic " + quoteWord(t.name) + "\n";
    for (const SimAclEntry& e : t.acl) s += "  acl " + quoteWord(e.principal) + attrWords(e.attrs) + "\n";
    for (const SimSubscription& sub : t.subscriptions)
      s += "  subscription " + quoteWord(sub.clientId) + " " + quoteWord(sub.user) + attrWords(sub.attrs) + "\n";
  }
  return s;
}

// The same counts give the same labels and uuids each time, as nothing random or time-based goes
// in. The name only fills b.name and does not affect the uuids. A count of zero or below leaves
// that level empty.
SimBroker generateBroker(const std::string& name, int groups, int flowsPerGroup, int nodesPerFlow) {
  // parseDescription has already refused larger counts; the limit here guards direct calls, where
  // uuids would otherwise begin to repeat.
  groups = std::min(groups, kMaxGenerated);
  flowsPerGroup = std::min(flowsPerGroup, kMaxGenerated);
  nodesPerFlow = std::min(nodesPerFlow, kMaxGenerated);
  SimBroker b;
  b.name = name;
  b.uuid = makeUuid(0, 0, 0, 0);
  char buf[64];
  // A negative count cast to size_t would become huge and make reserve throw, hence the test for
  // zero.
  b.groups.reserve(static_cast<size_t>(groups > 0 ? groups : 0));
  for (int gi = 0; gi < groups; ++gi) {
    SimGroup g;
    // Three digits are a minimum width, not a limit: group 7 is EG007 and group 1000 is EG1000.
    std::snprintf(buf, sizeof buf, "EG%03d", gi);
    g.label = buf;
    g.uuid = makeUuid(1, static_cast<unsigned>(gi), 0, 0);
    g.attrs = {{"traceLevel", "none"}, {"userTraceLevel", "none"}, {"traceFilter", "all"}, {"userTraceFilter", "all"}};
    g.traceLog = {4096, "safe"};
    g.userTraceLog = {1024, "safe"};
    g.eventLog = {2048, "wrap"};
    g.flows.reserve(static_cast<size_t>(flowsPerGroup > 0 ? flowsPerGroup : 0));
    for (int fi = 0; fi < flowsPerGroup; ++fi) {
      SimFlow f;
      std::snprintf(buf, sizeof buf, "FLOW_%03d_%03d", gi, fi);
      f.label = buf;
      f.uuid = makeUuid(2, static_cast<unsigned>(gi), static_cast<unsigned>(fi), 0);
      f.attrs = {{"traceLevel", "none"},         {"userTraceLevel", "none"},
                 {"traceFilter", "all"},         {"userTraceFilter", "all"},
                 {"additionalInstances", "0"},   {"commitCount", "1"},
                 {"commitInterval", "0"},        {"coordinatedTransaction", "no"},
                 {"StatsArchivalOn", "inactive"}, {"StatsSnapPublicationOn", "inactive"}};
      f.nodes.reserve(static_cast<size_t>(nodesPerFlow > 0 ? nodesPerFlow : 0));
      for (int ni = 0; ni < nodesPerFlow; ++ni) {
        SimNode n;
        n.uuid = makeUuid(3, static_cast<unsigned>(gi), static_cast<unsigned>(fi), static_cast<unsigned>(ni));
        std::snprintf(buf, sizeof buf, "Node %d", ni);
        n.label = buf;
        // The order of the tests matters for a single node, which is both first and last and
        // becomes an input node. Two nodes give input and output, and compute nodes appear from
        // three upwards.
        if (ni == 0) {
          n.type = "ComYrdJXInputNode";
          std::snprintf(buf, sizeof buf, "APP.IN.%03d.%03d", gi, fi);
          n.attrs = {{"queueName", buf}, {"transactionMode", "yes"}, {"messageDomainProperty", "XML"}};
        } else if (ni == nodesPerFlow - 1) {
          n.type = "ComYrdJXOutputNode";
          std::snprintf(buf, sizeof buf, "APP.OUT.%03d.%03d", gi, fi);
          n.attrs = {{"queueName", buf}, {"queueManagerName", "QM1"}, {"persistenceMode", "automatic"}};
        } else {
          n.type = "ComYrdComputeNode";
          std::snprintf(buf, sizeof buf, "esql://Flow_%03d_%03d_Compute%d", gi, fi, ni);
          n.attrs = {{"computeExpression", buf}, {"computeMode", "message"}, {"dataSource", "BRKDB"}};
        }
        f.nodes.push_back(std::move(n));
      }
      // Links the nodes into one chain, so four nodes get three connections and none or one get no
      // connection. It runs after the node loop because it needs the uuids of both neighbours.
      for (int ni = 0; ni + 1 < nodesPerFlow; ++ni)
        f.connections.push_back({f.nodes[static_cast<size_t>(ni)].uuid, "out",
                                 f.nodes[static_cast<size_t>(ni) + 1].uuid, "in"});
      g.flows.push_back(std::move(f));
    }
    b.groups.push_back(std::move(g));
  }
  return b;
}

}  // namespace brokersim
