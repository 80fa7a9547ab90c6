// What the agent answers a sample on the control socket, as the console
// reads it: the head frame, then the rows frames (each row handed as soon as
// its bytes are in, and every rows frame whole, its packed rows unpacked to
// the head's row size) up to the end frame. The agent end is a socket pair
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
    zvxfw::proto::Message end;
    in.keepLast();
    zvxfw::proto::readStream(
        in,
        [&](const zvxfw::proto::FrameReader::Items& frame, std::string*) {
          item = 0;
          for (size_t i = 0; i < frame.size(); ++i) {
            bytes += frame[i].size();
            if (i % 2 == 0 && i > 0 && frame[i - 1] == "packed" &&
                zvxfw::proto::unpackRow(frame[i], row.data(), row.size(), &runs))
              for (const auto& r : runs) bytes += r.end - r.at;
          }
          return true;
        },
        &end, &err, 100, [&](std::string_view v) { bytes += v.size() + item++; });
  }
  ::close(s[1]);
  ::close(s[0]);
  return 0;
}
