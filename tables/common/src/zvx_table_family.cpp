// What every table of the family shares: column descriptors and callbacks,
// the diagnostic dump, push-down and the subnode source.
#include "zvx_table_family.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <zvxfw/orv.h>

#include "zvx_collector.h"
#include "zvx_exception.h"
#include "zvx_table_agent.h"
#include "zvx_table_pushdown.h"
#include "zvx_table_sample.h"

// --- columns ---

unsigned long ZVX_DescribeColumn(const ZVX_Column* cols, int count, ColumnInfo* info, int index) {
  // The bounds test comes before the first access to cols, so a bad index or a null info returns
  // the error code with nothing written.
  if (!info || index < 0 || index >= count) return ZVXFW_RC_BAD_COLUMN;
  const ZVX_Column& c = cols[index];
  info->name = c.name;
  info->offset = c.offset;
  info->size = c.width;
  info->type = c.type;
  return 0;
}

// Looks the attribute up by exact name and hands the field's address or value to the framework's
// test with the operator. A missing row or column, or an attribute the table lacks, answers 0. The
// request itself is used without a null test, so the caller must supply one.
unsigned long ZVX_ColumnException(ylorv* request, const ZVX_Column* cols, int count, char* row, char* column,
                                  _IntfOper op, char* value) {
  if (!row || !column) return 0;
  for (int i = 0; i < count; ++i) {
    const ZVX_Column& c = cols[i];
    if (std::strcmp(column, c.attribute) != 0) continue;
    char* field = row + c.offset;
    switch (c.type) {
      case ZVX_COL_CHAR:
        return static_cast<unsigned long>(request->IsException(op, field, value, c.width));
      case ZVX_COL_INT: {
        int32_t v;
        // Copying the bytes avoids reading an int32_t through a char pointer at an offset that
        // need not be aligned.
        std::memcpy(&v, field, sizeof v);
        return static_cast<unsigned long>(request->IsException(op, static_cast<long>(v), value));
      }
      case ZVX_COL_UTF8:
        return static_cast<unsigned long>(request->IsException(op, field, value, c.width, INTF_DT_UTF8));
    }
    return 0;
  }
  return 0;
}

// Clears only the bytes the columns cover; gaps between columns keep what they held. Integers
// become 0, while both text types become blanks with no terminator.
void ZVX_BlankRow(void* row, const ZVX_Column* cols, int count) {
  char* r = static_cast<char*>(row);
  for (int i = 0; i < count; ++i)
    std::memset(r + cols[i].offset, cols[i].type == ZVX_COL_INT ? 0 : ' ', static_cast<size_t>(cols[i].width));
}

// Compares the nine characters of the prefix only, so whatever follows them in the name is
// accepted. A null request or a null name counts as no history request.
int ZVX_IsHistoryRequest(ylorv* request) {
  const char* s = request ? request->SituationName() : nullptr;
  return s && std::strncmp(s, "DIVUVERO_", 9) == 0 ? 1 : 0;
}

// Handles and removes a pending exception of type 11 only; one of another type stays in place.
void ZVX_DropAllocationFailure(const char* where) {
  if (pExcHndlr && pExcHndlr->getExcType() == 11) pExcHndlr->handleAndRemove(where);
}

// --- diagnostic dump ---

namespace {

void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length without the terminator, so a text of 511 bytes fits buf but one
  // of 512 takes the second pass with a 513-byte string.
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it must be started again before the second
  // formatting.
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  out->append(big.data(), static_cast<size_t>(n));
}

}  // namespace

void ZVX_PrintTable(ylorv* r, const char* className, const ZVX_Column* cols, int count, DUV1_Unit* unit) {
  if (!(DUV1_Sync(unit) & 0x10)) return;
  std::string head;
  appendf(&head, "%s @%p <%u,%u>\n", className, static_cast<void*>(r),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(r->Manager())), static_cast<unsigned>(r->Handle()));
  appendf(&head, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n", r->ApplicationName(), r->TableName(),
          r->Interval() * 1000, r->_get_sampletype());
  // The heading is printed before DumpThresholds is called and the rows are gathered in a separate
  // string, which keeps the three parts in order.
  DUV1_Printf(unit, "%s", head.c_str());
  r->DumpThresholds();
  std::string body;
  appendf(&body, "\t_data {\n");
  appendf(&body, "\t\tcount=%d, allocated=%d, allocSize=%d\n", r->NumDataItems(), r->NumRowsAllocated(),
          r->AllocationDefault());
  for (int i = 0; i < r->NumDataItems(); ++i) {
    const char* row = r->Data(i);
    if (!row) break;
    appendf(&body, "\t\t{\n");
    for (int c = 0; c < count; ++c) {
      const ZVX_Column& col = cols[c];
      if (col.type == ZVX_COL_INT) {
        int32_t v;
        std::memcpy(&v, row + col.offset, sizeof v);
        appendf(&body, "\t\t%s=%d\n", col.name, v);
      } else {
        // The width bounds the read because a text field is padded and may have no terminator.
        appendf(&body, "\t\t%s=\"%.*s\"\n", col.name, static_cast<int>(col.width), row + col.offset);
      }
    }
    appendf(&body, "\t\t}\n");
  }
  appendf(&body, "}\n");
  DUV1_Printf(unit, "%s", body.c_str());
}

// --- push-down ---

namespace {

// A null name matches nothing, so a key without a twin is simply never found through it.
bool sameAttribute(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

int requestFilters(void* context, GAV1_FILTERINFO** record) {
  return static_cast<ylorv*>(context)->GetFilterInfo(record);
}

}  // namespace

// Reduces the request's filters to one equality text per key and returns 1 when at least one text
// remains. An empty text means that key is not pushed.
int ZVX_PushDown(ZVX_Filter_Source next, void* context, ZVX_Push_Key* keys, int count, ZVX_Push_Rule rule) {
  constexpr int kMaxKeys = 8;
  if (!keys || count <= 0) return 0;
  if (count > kMaxKeys) count = kMaxKeys;
  int seen[kMaxKeys] = {};
  bool broken[kMaxKeys] = {};
  for (int k = 0; k < count; ++k) keys[k].text[0] = '\0';

  GAV1_FILTERINFO* f = nullptr;
  // A nonzero answer ends the walk. f keeps its value between calls, so the source is given the
  // record it returned last, and null the first time.
  while (next && next(context, &f) == 0) {
    if (!f) continue;
    for (int k = 0; k < count; ++k) {
      if (!sameAttribute(f->attribute, keys[k].attribute) && !sameAttribute(f->attribute, keys[k].twin)) continue;
      // A filter on the twin counts for the same key, so one on the attribute plus one on its twin
      // makes 2 and the key is dropped below, since one text cannot stand for two conditions.
      ++seen[k];
      // Nothing longer than the text, or of no length at all, is copied.
      bool plain = f->oper == INTF_OP_EQ && (!rule.testQualifier || f->qualifier == 0) && f->value &&
                   f->valueLength >= 0 && f->valueLength < keys[k].size;
      if (plain)
        ORV_CopyUnpad(keys[k].text, f->value, f->valueLength);
      else
        broken[k] = true;
      // Each filter is credited to the first key it matches.
      break;
    }
  }

  bool dropAll = false;
  for (int k = 0; k < count; ++k)
    if (broken[k] || seen[k] > 1) {
      // With keys A and B, a plain filter on A and a non-equality on B, dropTogether clears both
      // and the result is 0; without it A stays and the result is 1. A key that no filter names
      // does not trigger the drop.
      if (rule.dropTogether) dropAll = true;
      keys[k].text[0] = '\0';
    }
  int pushed = 0;
  for (int k = 0; k < count; ++k) {
    // Applied in a second pass because a later key may be the one that sets dropAll.
    if (dropAll) keys[k].text[0] = '\0';
    if (keys[k].text[0]) pushed = 1;
  }
  return pushed;
}

// A null request gives a null source: the texts are still cleared and the result is 0.
int ZVX_PushDown(ylorv* request, ZVX_Push_Key* keys, int count, ZVX_Push_Rule rule) {
  return ZVX_PushDown(request ? &requestFilters : nullptr, request, keys, count, rule);
}

// --- subnodes, the agent, broker collectors, messages ---

namespace {

// No agent: the lock is refused.
class NoSubnodes : public ZVX_Subnode_Source {
 public:
  int getSubnodeLock() override { return 1; }
  ZVX_Subnode* getSubnodeList() override { return nullptr; }
  void releaseSubnodeLock() override {}
};

NoSubnodes gNoSubnodes;
std::atomic<ZVX_Subnode_Source*> gAgentSubnodes{nullptr};
std::atomic<ZVX_Subnode_Source*> gSubnodeSource{nullptr};
std::atomic<ZVX_Table_Agent*> gTableAgent{nullptr};

}  // namespace

ZVX_Subnode_Source* ZVX_TableSubnodes() {
  ZVX_Subnode_Source* s = gSubnodeSource.load();
  if (!s) s = gAgentSubnodes.load();
  return s ? s : &gNoSubnodes;
}

// Storing null makes the agent's source effective again. Only the pointer is kept, so the source
// must outlive its use.
void ZVX_SetTableSubnodes(ZVX_Subnode_Source* source) { gSubnodeSource.store(source); }

void ZVX_SetAgentSubnodes(ZVX_Subnode_Source* agent) { gAgentSubnodes.store(agent); }

ZVX_Table_Agent* ZVX_TableAgent() { return gTableAgent.load(); }

void ZVX_SetTableAgent(ZVX_Table_Agent* agent) { gTableAgent.store(agent); }

ZVX_Sample_Keys::ZVX_Sample_Keys(const char* module, int subnodePoint, int dataPoint, int otherTypePoint,
                                 int noCollectorPoint) {
  // Each key is at most eight characters of the module and a point padded to three digits: module
  // zvx01agt with point 3 gives zvx01agt.003.
  std::snprintf(subnodeLock, sizeof subnodeLock, "%.8s.%03d", module, subnodePoint);
  std::snprintf(dataLock, sizeof dataLock, "%.8s.%03d", module, dataPoint);
  std::snprintf(otherType, sizeof otherType, "%.8s.%03d", module, otherTypePoint);
  std::snprintf(noCollector, sizeof noCollector, "%.8s.%03d", module, noCollectorPoint);
}
