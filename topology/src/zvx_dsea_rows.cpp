// Row provider of ZVXTDSEA: one row per access-control entry of every topic.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

// Supplies access-control rows by letting nextChildRow walk the topics and, under each, its
// aclEntries. The callbacks choose the child set, fill the topic columns and fill the entry
// columns; a null row or handle gives 0 before any walk.
ZVX_TRACE_UNIT(tuACLEntryInfo, "getACLEntryInfo");

constexpr char kInherit[] = "inherit";

// A permission, "inherit" when the entry gives none.
template <size_t N>
void setPermission(char* column, int width, const char (&field)[N]) {
  // Each permission is decided by itself: an entry with an empty publish but a filled subscribe
  // shows "inherit" in dsea_pub and its own text in dsea_sub.
  if (fieldText(field).empty())
    ZVX_SetUTF8CharColumn(column, kInherit, width);
  else
    setUTF8(column, width, field);
}

}  // namespace

int ZVX_Broker_Collector::getACLEntryInfo(zvx_zvxtdsea_data_t* row, brokerDataHandle* handle) {
  Flow flow(&tuACLEntryInfo);
  if (!row || !handle) return 0;
  return nextChildRow<ZVX_Defined_Topic, ZVX_Defined_Object::TOPIC, ZVX_Defined_ACLEntry,
                      ZVX_Defined_Object::ACLENTRY>(
      row, handle, *this, topicsOf(*this), {"zvxabcol.025", "zvxabcol.026"}, kACLEntryRows,
      [](const ZVX_Defined_Topic* t) { return t->aclEntries.get(); },
      [&](const ZVX_Defined_Topic* t) { setTopicColumns(row, t); },
      [&](const ZVX_Defined_ACLEntry* e) {
        ZVX_SetUTF8CharColumn(row->dsea_princ, e->label, sizeof row->dsea_princ);
        ZVX_SetUTF8CharColumn(row->udsea_prnc, e->label, sizeof row->udsea_prnc);
        setPermission(row->dsea_pub, sizeof row->dsea_pub, e->publish);
        setPermission(row->dsea_sub, sizeof row->dsea_sub, e->subscribe);
        setPermission(row->dsea_pers, sizeof row->dsea_pers, e->persistent);
      });
}
