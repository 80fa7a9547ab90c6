// Row provider of ZVXTDSES: one row per subscription of every topic.
#include "zvx_broker_rows.h"

using namespace zvx_rows;

namespace {

// Supplies subscription rows through nextChildRow, which takes topics as parents and their
// children sets as the subscriptions. The topic callback fills the shared columns, the
// subscription callback the client, user, filter, option and time columns. A null row or handle
// gives 0 at once.
ZVX_TRACE_UNIT(tuSubscriptionInfo, "getSubscriptionInfo");

}  // namespace

int ZVX_Broker_Collector::getSubscriptionInfo(zvx_zvxtdses_data_t* row, brokerDataHandle* handle) {
  Flow flow(&tuSubscriptionInfo);
  if (!row || !handle) return 0;
  return nextChildRow<ZVX_Defined_Topic, ZVX_Defined_Object::TOPIC, ZVX_Defined_Subscription,
                      ZVX_Defined_Object::SUBSCRIPTION>(
      row, handle, *this, topicsOf(*this), {"zvxabcol.021", "zvxabcol.022"}, kSubscriptionRows,
      [](const ZVX_Defined_Topic* t) { return t->children.get(); },
      [&](const ZVX_Defined_Topic* t) { setTopicColumns(row, t); },
      [&](const ZVX_Defined_Subscription* s) {
        // Both forms of a value get the model's UTF-8 bytes, each cut at its width.
        ZVX_SetUTF8CharColumn(row->dses_clnt, s->label, sizeof row->dses_clnt);
        ZVX_SetUTF8CharColumn(row->udses_clnt, s->label, sizeof row->udses_clnt);
        // For a subscription the uuid field carries the user shown in the row, while label carries
        // the client.
        ZVX_SetUTF8CharColumn(row->dses_user, s->uuid, sizeof row->dses_user);
        ZVX_SetUTF8CharColumn(row->udses_user, s->uuid, sizeof row->udses_user);
        ZVX_SetUTF8CharColumn(row->sub_point, s->subscriptionPoint, sizeof row->sub_point);
        ZVX_SetUTF8CharColumn(row->usub_point, s->subscriptionPoint, sizeof row->usub_point);
        ZVX_SetUTF8CharColumn(row->dses_filtr, s->filter, sizeof row->dses_filtr);
        ZVX_SetUTF8CharColumn(row->udses_fltr, s->filter, sizeof row->udses_fltr);
        setUTF8(row->dses_pers, sizeof row->dses_pers, s->persistent);
        setUTF8(row->dses_local, sizeof row->dses_local, s->localOnly);
        setUTF8(row->dses_pubrq, sizeof row->dses_pubrq, s->pubOnReqOnly);
        setUTF8(row->dses_infrt, sizeof row->dses_infrt, s->informIfRet);
        // The creation time is UTC, shown in local time; the expiry as given.
        char stamp[sizeof s->createTimeStamp + 1];
        // The whole field is copied and a terminator added behind it, so the text ends even when
        // the field is full; stamp has one byte more than the field for this.
        std::memcpy(stamp, s->createTimeStamp, sizeof s->createTimeStamp);
        stamp[sizeof s->createTimeStamp] = '\0';
        ZVX_SetTimeColumn(row->dses_dttmc, stamp, sizeof row->dses_dttmc, 1);
        // The same buffer is used again, so expiryTimeStamp must not be longer than
        // createTimeStamp, which sets the buffer's size. The terminator goes at the expiry field's
        // own length.
        std::memcpy(stamp, s->expiryTimeStamp, sizeof s->expiryTimeStamp);
        stamp[sizeof s->expiryTimeStamp] = '\0';
        ZVX_SetTimeColumn(row->dses_dttme, stamp, sizeof row->dses_dttme, 0);
      });
}
