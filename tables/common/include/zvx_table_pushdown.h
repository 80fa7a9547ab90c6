// Filter push-down: the request's equality filters on a table's key
// attributes become texts that restrict the walk of its row provider.
//
// Each key has a fixed-character attribute and, in most tables, a UTF-8 twin
// filling the same text (EXEC_GROUP and UEXEC_GROP fill execGroupFilter).
// A record on either counts for the key. It is plain when its operator is
// equality, its qualifier word is 0 (where the rule tests it) and its value
// fits the text: a length from 0 to its size less one and a value present.
// Plain records copy their value, without trailing blanks, into the key's text.
// After the last record, a key counted twice or a record that is not plain
// empties every text of the table (the family rule), or only that key's text
// when the rule drops keys one by one. A text that is not pushed down costs
// nothing but a wider walk: the framework still evaluates every condition on
// every row.
#pragma once

#include <zvxfw/ylorv.h>

inline constexpr int kPushTextMax = 256;             // bytes of a pushed-down value
inline constexpr int kPushTextSize = kPushTextMax + 1;  // with its terminator

struct ZVX_Push_Key {
  const char* attribute;  // fixed-character attribute, upper case
  const char* twin;       // UTF-8 twin, or null
  char* text;             // size bytes
  int size = kPushTextSize;  // as wide as the column (its width and a terminator) past 256
};

struct ZVX_Push_Rule {
  int testQualifier = 1;  // a record with a non-zero qualifier word is not plain
  int dropTogether = 1;   // one broken key empties every text
};

// Next filter record into *record: 0 while there is one, non-zero after the last.
using ZVX_Filter_Source = int (*)(void* context, GAV1_FILTERINFO** record);

// Reads every record and fills the texts of up to 8 keys; returns 1 when at
// least one text is non-empty afterwards.
int ZVX_PushDown(ZVX_Filter_Source next, void* context, ZVX_Push_Key* keys, int count, ZVX_Push_Rule rule);
// The same over the request's own records (GetFilterInfo).
int ZVX_PushDown(ylorv* request, ZVX_Push_Key* keys, int count, ZVX_Push_Rule rule = {});
