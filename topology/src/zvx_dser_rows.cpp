// Row provider of ZVXTDSER: one row per retained publication of every topic.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

// Supplies retained-publication rows: nextChildRow goes through the topics and their retainedPubs
// sets, with setTopicColumns filling the parent's part of the row and the last callback the
// publication's.
ZVX_TRACE_UNIT(tuRetainedPubInfo, "getRetainedPubInfo");

}  // namespace

int ZVX_Broker_Collector::getRetainedPubInfo(zvx_zvxtdser_data_t* row, brokerDataHandle* handle) {
  Flow flow(&tuRetainedPubInfo);
  if (!row || !handle) return 0;
  return nextChildRow<ZVX_Defined_Topic, ZVX_Defined_Object::TOPIC, ZVX_Defined_RetainedPub,
                      ZVX_Defined_Object::RETAINEDPUB>(
      row, handle, *this, topicsOf(*this), {"zvxabcol.023", "zvxabcol.024"}, kRetainedPubRows,
      [](const ZVX_Defined_Topic* t) { return t->retainedPubs.get(); },
      [&](const ZVX_Defined_Topic* t) { setTopicColumns(row, t); },
      [&](const ZVX_Defined_RetainedPub* p) {
        // The label of a retained publication is its subscription point; each column is bounded by
        // its own size.
        ZVX_SetUTF8CharColumn(row->sub_point, p->label, sizeof row->sub_point);
        ZVX_SetUTF8CharColumn(row->usub_point, p->label, sizeof row->usub_point);
      });
}
