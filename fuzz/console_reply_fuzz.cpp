// What the agent answers a sample on the control socket, as the console
// reads it: the head frame, then the rows frames (each row handed as soon as
// its bytes are in, and every rows frame whole, its packed rows unpacked to
// the head's row size and read as pieces in place, which must make the same
// bytes) up to the end frame. The agent end is a socket pair
// holding the input.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <zvxfw/protocol.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int s[2];
  if (!zvxfuzz::socketPairHolding(data, size, s)) return 0;
  zvxfw::proto::FrameReader in(s[1]);
  std::string err;
  if (in.read(zvxfw::proto::kMaxReply, &err, 100) == 1 && !in.items().empty() && in.items()[0] == "ok") {
    size_t item = 0, bytes = 0, rowSize = 0;
    const zvxfw::proto::Message head = in.message();
    // The console takes rows of at most 1 MiB.
    if (const std::string* s = zvxfw::proto::value(head, "rowsize")) rowSize = std::strtoul(s->c_str(), nullptr, 10);
    std::string row(rowSize <= (1u << 20) ? rowSize : 0, '\0');
    std::vector<zvxfw::proto::Run> runs;
    zvxfw::proto::Pieces pieces;
    std::string again;
    zvxfw::proto::Message end;
    in.keepLast();
    zvxfw::proto::readStream(
        in,
        [&](const zvxfw::proto::FrameReader::Items& frame, std::string*) {
          item = 0;
          for (size_t i = 0; i < frame.size(); ++i) {
            bytes += frame[i].size();
            if (i % 2 == 1 || i == 0 || frame[i - 1] != "packed") continue;
            const bool unpacked = zvxfw::proto::unpackRow(frame[i], row.data(), row.size(), &runs);
            if (unpacked)
              for (const auto& r : runs) bytes += r.end - r.at;
            // Read in place, the row's pieces make the same bytes, every
            // range of them from any piece before it.
            if (pieces.read(frame[i], row.size()) != unpacked) abort();
            if (!unpacked) continue;
            again.assign(row.size(), '?');
            pieces.copy(0, 0, row.size(), again.data());
            if (again != row) abort();
            for (size_t k = 0; k < pieces.size(); ++k) {
              const zvxfw::proto::Piece& q = pieces[k];
              const size_t at = q.at + (q.end - q.at) / 2, n = (row.size() - at) / 2 + 1;
              std::string part(n, '?');
              pieces.copy(k / 2, at, n, part.data());
              if (part.compare(0, n, row, at, n) != 0) abort();
            }
          }
          return true;
        },
        &end, &err, 100, [&](std::string_view v) { bytes += v.size() + item++; });
  }
  ::close(s[1]);
  ::close(s[0]);
  return 0;
}
