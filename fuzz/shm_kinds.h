// The record kinds of the shared-memory model, by number, for the record
// fuzz target and its seeds.
#pragma once
#include <memory>

#include "zvx_event_records.h"
#include "zvx_record.h"
#include "zvx_resource_records.h"
#include "zvx_stir.h"

namespace zvxfuzz {

constexpr int kShmRecordKinds = 10;

inline std::unique_ptr<ZVX_Record> makeShmRecord(int kind) {
  switch (kind % kShmRecordKinds) {
    case 0: return std::make_unique<ZVX_Record>(ZVX_RECORD, 0);
    case 1: return std::make_unique<ZVX_REIR>(ZVX_REIR_TYPE, nullptr);
    case 2: return std::make_unique<ZVX_BRIR>(nullptr);
    case 3: return std::make_unique<ZVX_EGIR>(nullptr);
    case 4: return std::make_unique<ZVX_MFIR>(nullptr);
    case 5: return std::make_unique<ZVX_NOIR>(nullptr);
    case 6: return std::make_unique<ZVX_STIR>(0);
    case 7: return std::make_unique<ZVX_EVTR>(nullptr, nullptr, nullptr, ZVX_NODE_OTHER, nullptr);
    case 8: return std::make_unique<ZVX_EVDR>(nullptr, 0);
    default: return std::make_unique<ZVX_EVIR>(nullptr, nullptr);
  }
}

}  // namespace zvxfuzz
