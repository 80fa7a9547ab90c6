// A shared-memory record image: the first byte chooses the record kind, the
// rest is the image (an exact heap copy, so a read past its end is caught).
// Records of the kind are read one after another as a reader walks an area;
// each one read is printed and written back into a buffer of its own size.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shm_kinds.h"
#include "zvx_shm_codec.h"


extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvxfuzz::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0];
  std::vector<unsigned char> image(data + 1, data + size);
  std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size()]);
  if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
  ZVX_Shm_Cursor c(static_cast<const void*>(image.empty() ? nullptr : exact.get()), image.size());
  for (int i = 0; i < 16; ++i) {
    std::unique_ptr<ZVX_Record> r = zvxfuzz::makeShmRecord(kind);
    const uint64_t at = c.offset();
    if (!r->get(c)) break;
    if (c.offset() == at) break;
    std::vector<std::string> lines;
    r->printLines(lines);
    std::vector<unsigned char> back(static_cast<size_t>(r->size()) + 1);
    ZVX_Shm_Cursor w(static_cast<void*>(back.data()), r->size());
    r->put(w);
  }
  return 0;
}
