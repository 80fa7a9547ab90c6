// The shared-memory dump tool zvxdebug: finds every broker of the broker
// registry on the host and dumps the statistics area and the two event areas
// of its shared-memory segment to the trace, one section per broker.
//
// The tool only looks (docs/decisions.md). A broker's segment is attached
// read-only when it exists; no segment, key file or lock file is created,
// nothing in a segment is written or removed, and statistics are never reset. A segment that is
// not sound (a forged header, a record that is not whole, a high-water mark
// past its area) is reported in the trace and the next broker is dumped.
//
// The registry is the first of "/var/dunv/registry" and "/var/trbx/registry"
// (under the host root) that opens; an entry is a broker when it has a
// directory "CurrentVersion" and is not named "Tolvance" or "Persimmer"; its
// value "BrokerUUID" names the segment.
//
// Lines go to the trace unit "zvxdebug", the dumps to the shared-memory
// model's unit "zvxcglbl", whenever their unit traces at all (a level of 0
// turns them off); "Allocation Error" and the failed registry open need the
// error level. Used by one thread.
#pragma once

class ZVX_Debug {
 public:
  // Every entry of the registry, in the order the directory lists them. 0
  // when the registry was read; 1 when no registry directory opens or its
  // listing breaks off (an error trace line and one line on standard error).
  int discover();
};

// The program: its arguments are ignored; the exit status is discover's (0
// also when the tool's object cannot be allocated).
int ZVX_DebugMain(int argc, char** argv);
