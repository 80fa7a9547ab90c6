// What the agent answers a sample on the control socket, as the console
// reads it: the head frame, then the rows frames (each row handed as soon as
// its bytes are in, and every rows frame whole) up to the end frame. The
// agent end is a socket pair holding the input.
#include <unistd.h>

#include <string>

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
    size_t item = 0, bytes = 0;
    zvxfw::proto::Message end;
    zvxfw::proto::readStream(
        in,
        [&](const zvxfw::proto::FrameReader::Items& frame, std::string*) {
          item = 0;
          for (std::string_view v : frame) bytes += v.size();
          return true;
        },
        &end, &err, 100, [&](std::string_view v) { bytes += v.size() + item++; });
  }
  ::close(s[1]);
  ::close(s[0]);
  return 0;
}
