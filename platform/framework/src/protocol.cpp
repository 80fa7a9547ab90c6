// Control-socket protocol: frames of length-prefixed byte strings.
#include <zvxfw/protocol.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>

namespace zvxfw::proto {

namespace {

// Appends v with its high byte first, the order get32 reads: 258 becomes 00 00 01 02.
void put32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  out->append(b, 4);
}

uint32_t get32(const char* p) {
  // Read as unsigned, because a signed char of 0x80 or more would sign-extend and set the higher
  // bits of the result.
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
         (static_cast<uint32_t>(u[2]) << 8) | u[3];
}

using Clock = std::chrono::steady_clock;

// Waits until fd is readable or the deadline passes (none: no limit); false
// (errno ETIMEDOUT) when it passed.
bool readableBy(int fd, const Clock::time_point* deadline) {
  for (;;) {
    long long left = -1;
    if (deadline) {
      // The count is cut to whole milliseconds, so less than one millisecond left already counts
      // as passed.
      left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
    }
    struct pollfd p = {fd, POLLIN, 0};
    // A left of -1 makes poll wait without limit. A wait longer than an int holds is cut, and the
    // loop then waits again for the rest; an interrupted poll also comes back here and has its
    // time worked out anew.
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read reports the error
  }
}

// 1 all read, 0 end of file before the first byte, -1 error or a short read.
// What is there is taken before any wait (a socket without blocking; another
// descriptor once it is readable).
int readAll(int fd, char* p, size_t n, const Clock::time_point* deadline,
            const std::function<void(size_t got)>& progress = {}) {
  size_t got = 0;
  // Taken for a socket until recv answers ENOTSOCK; from then on this call uses read.
  bool socket = true;
  while (got < n) {
    ssize_t r = -1;
    if (socket) {
      // MSG_DONTWAIT keeps recv from blocking even on a blocking socket, so that waiting happens
      // in readableBy, where the deadline holds.
      r = recv(fd, p + got, n - got, MSG_DONTWAIT);
      if (r < 0 && errno == ENOTSOCK) socket = false;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTSOCK)) {
        if (!readableBy(fd, deadline)) return -1;
        if (socket) continue;
      }
    }
    if (!socket) {
      if (!readableBy(fd, deadline)) return -1;
      r = read(fd, p + got, n - got);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return got == 0 ? 0 : -1;
    got += static_cast<size_t>(r);
    // Not called for the piece that completes the n bytes: the caller sees the return value 1
    // instead and has to handle the last part itself.
    if (progress && got < n) progress(got);
  }
  return 1;
}

}  // namespace

// Layout: the item count, then each item's length and bytes, with numbers as put32 writes them.
// {"ok", "a"} takes 4 + (4 + 2) + (4 + 1) = 15 bytes. An empty list is four zero bytes.
std::string encodeList(const Message& items) {
  std::string out;
  put32(&out, static_cast<uint32_t>(items.size()));
  for (const auto& s : items) {
    put32(&out, static_cast<uint32_t>(s.size()));
    out += s;
  }
  return out;
}

namespace {

// Calls item(data, n) for each item of the list; false when the bytes are not
// exactly one well-formed list.
template <class Item>
bool eachItem(const char* data, size_t length, Item item) {
  if (!data || length < 4) return false;
  uint32_t count = get32(data);
  size_t pos = 4;
  // Each item needs at least the four bytes of its length, so 12 bytes can hold two items at most.
  // A count beyond that is refused before the loop starts.
  if (count > (length - 4) / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - pos < 4) return false;
    uint32_t n = get32(data + pos);
    pos += 4;
    // Compared with what is left rather than as pos + n, so no sum can overflow; pos stays at or
    // below length throughout.
    if (n > length - pos) return false;
    item(data + pos, n);
    pos += n;
  }
  // Bytes after the last item also make the list malformed. By then item() has been called for
  // what came before, so a caller must be ready to drop what it collected.
  return pos == length;
}

// Reads one frame's payload into *payload: 1, 0 (closed before a frame) or -1.
int readPayload(int fd, std::string* payload, size_t maxBytes, std::string* error, int timeoutMs,
                const std::function<void(size_t got)>& progress = {}) {
  // One deadline covers both the head and the payload. A negative timeout means no limit; with 0
  // the deadline is already reached, so bytes that are there are still taken but nothing is waited
  // for.
  Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const Clock::time_point* deadline = timeoutMs < 0 ? nullptr : &limit;
  char head[4];
  // The message below is chosen by errno, and a close in the middle of the head does not set it.
  // Without this an ETIMEDOUT from an earlier call could be reported again.
  errno = 0;
  int r = readAll(fd, head, 4, deadline);
  if (r == 0) return 0;
  if (r < 0) {
    if (error)
      *error = errno == ETIMEDOUT ? kTimedOut
               : errno         ? std::string("read failed: ") + strerror(errno)
                               : "connection closed mid-frame";
    return -1;
  }
  uint32_t n = get32(head);
  // Checked before the buffer grows, so a huge length allocates nothing. The payload is left
  // unread, so the descriptor no longer stands at the start of a frame.
  if (n > maxBytes) {
    if (error) *error = "frame of " + std::to_string(n) + " bytes is larger than " + std::to_string(maxBytes);
    return -1;
  }
  // No byte is cleared that the read overwrites.
  if (payload->capacity() < n) {
    // Emptied first so that reserve has no old bytes to copy into the new buffer.
    payload->clear();
    payload->reserve(n);
  }
  payload->resize(n);
  errno = 0;
  // Here 0 from readAll is a failure too: the head has promised n bytes and the connection closed
  // before the first of them.
  if (n > 0 && readAll(fd, payload->data(), n, deadline, progress) != 1) {
    if (error) *error = errno == ETIMEDOUT ? kTimedOut : "connection closed mid-frame";
    return -1;
  }
  return 1;
}

}  // namespace

// The items are copied, so *out does not depend on data afterwards. When this returns false, *out
// may hold the items before the fault.
bool decodeList(const char* data, size_t length, Message* out) {
  out->clear();
  return eachItem(data, length, [out](const char* p, size_t n) { out->emplace_back(p, n); });
}

int readFrame(int fd, Message* out, size_t maxBytes, std::string* error, int timeoutMs) {
  // The payload read into a buffer kept by the thread (up to a rows frame's
  // size): no fresh pages for every frame of a long stream.
  thread_local std::string kept;
  std::string payload;
  payload.swap(kept);
  // Gives the buffer back to the thread on each return path. It is declared after payload and so
  // destroyed before it, while the string still exists; a buffer grown beyond the bound stays in
  // payload and is freed with it.
  struct Keep {
    std::string& from;
    ~Keep() {
      if (from.capacity() <= 2 * kRowsFrameBytes) kept.swap(from);
    }
  } keep{payload};
  int r = readPayload(fd, &payload, maxBytes, error, timeoutMs);
  if (r <= 0) return r;
  if (!decodeList(payload.data(), payload.size(), out)) {
    if (error) *error = "malformed frame";
    return -1;
  }
  return 1;
}

// The items are views into payload_, so a later read overwrites what they point at; message()
// makes copies that last. With keepLast_ the previous payload is first swapped into last_ instead
// of being overwritten.
int FrameReader::read(size_t maxBytes, std::string* error, int timeoutMs,
                      const std::function<void(std::string_view item)>& onItem) {
  items_.clear();
  if (keepLast_) payload_.swap(last_);
  // The items whose bytes are in, handed on while the rest arrives.
  size_t at = 4, handed = 0;
  // Resumes at the first item not yet handed on, with at on its length field. For a payload that
  // starts with a count and the item "rows", at is 4; once got reaches 4 + 4 + 4 = 12 the item is
  // handed on and at becomes 12.
  auto arrived = [&](size_t got) {
    if (got < 4) return;
    const size_t count = get32(payload_.data());
    while (handed < count && got >= at + 4) {
      const size_t n = get32(payload_.data() + at);
      // A length that runs past the payload just stops the walk here; eachItem finds the same
      // fault when the payload is complete. Items handed on before that belong to a frame which is
      // then refused, so onItem must tolerate this.
      if (n > payload_.size() - at - 4 || got < at + 4 + n) return;
      onItem(std::string_view(payload_.data() + at + 4, n));
      at += 4 + n;
      ++handed;
    }
  };
  int r = onItem ? readPayload(fd_, &payload_, maxBytes, error, timeoutMs, arrived)
                 : readPayload(fd_, &payload_, maxBytes, error, timeoutMs);
  if (r <= 0) return r;
  // The whole payload is checked again from its start, whatever was handed on during the read, and
  // items_ is filled from this pass.
  if (!eachItem(payload_.data(), payload_.size(), [this](const char* p, size_t n) { items_.emplace_back(p, n); })) {
    items_.clear();
    if (error) *error = "malformed frame";
    return -1;
  }
  // The last piece of a payload triggers no progress call, so the items it completed are handed on
  // here. Starting at handed gives each item to onItem once.
  if (onItem)
    for (size_t i = handed; i < items_.size(); ++i) onItem(items_[i]);
  return 1;
}

Message FrameReader::message() const { return Message(items_.begin(), items_.end()); }

namespace {
// The bytes of iov[0..n) as one string.
std::string gather(const struct iovec* iov, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
  return out;
}
}  // namespace

// Sends the buffers in order as one byte stream and returns 0 once all are out. On a timeout
// *unsent receives the bytes not yet accepted, which may begin in the middle of a frame; on other
// errors it is left as it was.
int sendWithin(int fd, const struct iovec* iov, size_t n, std::string* error, int timeoutMs, std::string* unsent) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. With a timeout the
  // send must not block, because the waiting is done by poll below.
  const int flags = MSG_NOSIGNAL | (timeoutMs < 0 ? 0 : MSG_DONTWAIT);
  // A copy, because a partial send moves the base and shortens the length of an entry; the
  // caller's array stays as it is.
  std::vector<struct iovec> left(iov, iov + n);
  size_t i = 0;
  while (i < left.size() && left[i].iov_len == 0) ++i;
  while (i < left.size()) {
    struct msghdr m = {};
    m.msg_iov = left.data() + i;
    // One sendmsg takes IOV_MAX buffers at most; further ones go out in the next rounds.
    m.msg_iovlen = std::min<size_t>(left.size() - i, IOV_MAX);
    ssize_t w = sendmsg(fd, &m, flags);
    if (w >= 0) {
      // Skips the buffers sent in full and leaves in w the bytes sent of the next one. With
      // buffers of 8 and 100 bytes and 50 sent, the first is passed and the second then starts 42
      // bytes later with 58 left.
      for (size_t done = static_cast<size_t>(w); i < left.size() && done >= left[i].iov_len; ++i)
        done -= left[i].iov_len, w -= static_cast<ssize_t>(left[i].iov_len);
      if (i < left.size()) {
        left[i].iov_base = static_cast<char*>(left[i].iov_base) + w;
        left[i].iov_len -= static_cast<size_t>(w);
      }
      while (i < left.size() && left[i].iov_len == 0) ++i;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Without a timeout this is reached when the socket has a send timeout of its own, as
      // connectControl sets. The deadline was then the moment of the call, so wait is not positive
      // and the send is reported as timed out.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      struct pollfd p = {fd, POLLOUT, 0};
      if (wait > 0 && (poll(&p, 1, static_cast<int>(wait)) != 0 || errno == EINTR)) continue;
      if (error) *error = kTimedOut;
      if (unsent) *unsent = gather(left.data() + i, left.size() - i);
      return -1;
    }
    if (error) *error = std::string("write failed: ") + strerror(errno);
    return -1;
  }
  return 0;
}

int sendWithin(int fd, const char* data, size_t length, std::string* error, int timeoutMs, std::string* unsent) {
  struct iovec v = {const_cast<char*>(data), length};
  return sendWithin(fd, &v, 1, error, timeoutMs, unsent);
}

// The length head and the payload go out as one buffer. A message that is too large is refused
// before a byte is sent, so the connection stays at a frame boundary.
int writeFrame(int fd, const Message& message, std::string* error, int timeoutMs, std::string* unsent) {
  std::string payload = encodeList(message);
  if (payload.size() > kMaxReply) {
    if (error) *error = kTooLarge;
    return -1;
  }
  std::string frame;
  frame.reserve(4 + payload.size());
  put32(&frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return sendWithin(fd, frame.data(), frame.size(), error, timeoutMs, unsent);
}

namespace {
// What each row adds to a rows frame's payload besides its bytes ("row" and
// the row, with their lengths); a packed row's name is "packed".
constexpr size_t kPerRow = 4 + 3 + 4;
constexpr size_t kPerPackedRow = 4 + 6 + 4;

// The bytes putCount needs for v, at seven bits each: 127 takes one, 128 takes two, 16384 takes
// three.
size_t countBytes(size_t v) {
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

// Low seven bits first, with the top bit set on each byte that another follows: 300 becomes AC 02.
// Returns the place after the count.
char* putCount(char* to, size_t v) {
  while (v >= 0x80) {
    *to++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *to++ = static_cast<char>(v);
  return to;
}

// Reads what putCount wrote and moves p past it. False when the bytes end inside a count or ten
// bytes pass without a last one; *v is then unset, though p has moved.
bool getCount(const unsigned char*& p, const unsigned char* end, size_t* v) {
  size_t out = 0;
  for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
    const unsigned char c = *p++;
    out |= static_cast<size_t>(c & 0x7F) << shift;
    if (!(c & 0x80)) {
      *v = out;
      return true;
    }
  }
  return false;
}

// Copied with memcpy because a row may start at any address, where a direct 64-bit load could be
// misaligned.
uint64_t load64(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

constexpr uint64_t kEachByte = 0x0101010101010101ull;

// The end of the run of bytes b (pattern: b in every byte) that goes on at from.
size_t runFrom(const char* row, size_t from, size_t length, unsigned char b, uint64_t pattern) {
  // Whole words are compared first, four at a time and then singly; the byte loop finds the exact
  // end inside the word where the run stops.
  size_t e = from;
  while (e + 32 <= length && load64(row + e) == pattern && load64(row + e + 8) == pattern &&
         load64(row + e + 16) == pattern && load64(row + e + 24) == pattern)
    e += 32;
  while (e + 8 <= length && load64(row + e) == pattern) e += 8;
  while (e < length && static_cast<unsigned char>(row[e]) == b) ++e;
  return e;
}
}  // namespace

// Writes rounds of literal count, literal bytes, run count and, if that is not 0, the run's byte.
// "abc" and 20 zero bytes become 03 a b c 14 00, six bytes for 23. The caller must provide
// packedBound(length) bytes at to; the size used is returned.
size_t packRow(char* to, const char* row, size_t length) {
  // A shorter run stays in its literal: its counts would cost more. A run as
  // long contains a whole word of the row's 8-byte words, where it is sought.
  const size_t minRun = std::max<size_t>(16, 2 * countBytes(length) + 2);
  char* const start = to;
  size_t i = 0;
  // Runs once even for an empty row, which is thus packed as two zero counts.
  do {
    // If no run is found these stay, making the rest of the row one literal followed by a run
    // count of 0.
    size_t s = length, e = length;
    unsigned char b = 0;
    // Tests words at multiples of 8 from the row's start, beginning at or after i.
    for (size_t j = (i + 7) & ~size_t{7}; j + 8 <= length; j += 8) {
      const uint64_t w = load64(row + j);
      // Repeats the word's lowest byte in all eight places, so the word equals pattern exactly
      // when its bytes are all the same.
      const uint64_t pattern = (w & 0xFF) * kEachByte;
      if (w != pattern) continue;
      b = static_cast<unsigned char>(w);
      // The word may lie in the middle of its run, so the start is sought backwards, but not
      // before i, where bytes are already packed.
      size_t from = j;
      while (from > i && static_cast<unsigned char>(row[from - 1]) == b) --from;
      const size_t end = runFrom(row, j + 8, length, b, pattern);
      // A run that reaches the row's end is taken even when short, as no further literal with its
      // own count has to follow it.
      if (end - from >= minRun || end == length) {
        s = from;
        e = end;
        break;
      }
      // Continues behind the short run: with end at 21, j becomes 16 and the loop's step takes it
      // to 24. Words that start inside the run need no second look.
      j = ((end + 7) & ~size_t{7}) - 8;
    }
    to = putCount(to, s - i);
    memcpy(to, row + i, s - i);
    to += s - i;
    to = putCount(to, e - s);
    if (e > s) *to++ = static_cast<char>(b);
    i = e;
  } while (i < length);
  return static_cast<size_t>(to - start);
}

void appendPackedRow(std::string* out, const char* row, size_t length) {
  // The old size is kept as an offset because the resize may move the string's bytes. It grows to
  // the upper bound first and is then cut to what packRow used.
  const size_t at = out->size();
  out->resize(at + packedBound(length));
  out->resize(at + packRow(out->data() + at, row, length));
}

namespace {
// Walks a packed row of rowSize bytes: literal(at, bytes, n) for each literal
// and run(at, n, byte) for each run, in order (none empty); false as
// unpackRow (after the pieces before the fault were handed).
template <class Literal, class Repeated>
bool walkPacked(std::string_view packed, size_t rowSize, Literal literal, Repeated run) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(packed.data());
  const unsigned char* const end = p + packed.size();
  size_t at = 0;
  while (p < end) {
    size_t n, repeated;
    // The literal must fit both in the packed bytes left and in the row's remaining room; this is
    // checked before the callback, which may write to the row.
    if (!getCount(p, end, &n) || n > static_cast<size_t>(end - p) || n > rowSize - at) return false;
    if (n > 0) literal(at, reinterpret_cast<const char*>(p), n);
    p += n;
    at += n;
    // A run count must follow each literal, even if it is 0, and a run that is not empty needs one
    // more byte for its value.
    if (!getCount(p, end, &repeated) || repeated > rowSize - at || (repeated > 0 && p == end)) return false;
    if (repeated > 0) run(at, repeated, *p++);
    at += repeated;
  }
  // The pieces must fill the row exactly; a packed row that ends early is refused.
  return at == rowSize;
}
}  // namespace

// held lists runs still present in row from an earlier content; a new run inside one of them with
// the same byte is not written again. With zeros held at 10 to 50, a zero run at 20 to 40 costs no
// memset. runs and held must be different vectors, or a run just added would pass for one already
// there.
bool unpackRow(std::string_view packed, char* row, size_t rowSize, std::vector<Run>* runs,
               const std::vector<Run>* held) {
  size_t h = 0;  // the first run held that may hold the next run
  if (runs) runs->clear();
  return walkPacked(
      packed, rowSize, [row](size_t at, const char* bytes, size_t n) { memcpy(row + at, bytes, n); },
      [&](size_t at, size_t repeated, unsigned char b) {
        if (runs) runs->push_back({at, at + repeated, b});
        bool there = false;
        // Runs arrive in rising order, so h only moves forward and held is walked once per row.
        // This needs held to be in rising order too.
        if (held) {
          while (h < held->size() && (*held)[h].end <= at) ++h;
          there = h < held->size() && (*held)[h].at <= at && (*held)[h].end >= at + repeated && (*held)[h].byte == b;
        }
        if (!there) memset(row + at, b, repeated);
      });
}

bool Pieces::read(std::string_view packed, size_t rowSize) {
  // Each piece takes two bytes of the packed row at least.
  if (room_.size() < packed.size() / 2 + 1) room_.resize(packed.size() / 2 + 1);
  // Taken after the resize, which may move the pieces. Literals point into packed, so its bytes
  // must outlive the use of these pieces; after a failure the pieces before the fault remain.
  Piece* const to = room_.data();
  size_t n = 0;
  const bool ok = walkPacked(
      packed, rowSize, [&](size_t at, const char* bytes, size_t len) { to[n++] = {at, at + len, bytes, 0}; },
      [&](size_t at, size_t len, unsigned char b) { to[n++] = {at, at + len, nullptr, b}; });
  n_ = n;
  return ok;
}

// Presents an unpacked row as a single literal, so copy() works on it in the same way. The row's
// bytes are referenced, not copied.
void Pieces::whole(std::string_view row) {
  if (room_.empty()) room_.resize(1);
  room_[0] = {0, row.size(), row.data(), 0};
  n_ = row.empty() ? 0 : 1;
}

// Copies n bytes from row position at, looking from piece number from onwards, which must not
// start behind at. With a literal at 0 to 3 and a run at 3 to 23, copying 5 bytes from 2 takes one
// literal byte and four of the run. If the pieces end first, fewer bytes are written.
void Pieces::copy(size_t from, size_t at, size_t n, char* to) const {
  for (size_t k = from; n > 0 && k < n_; ++k) {
    const Piece& q = room_[k];
    if (q.end <= at) continue;
    const size_t take = std::min(n, q.end - at);
    if (q.literal) memcpy(to, q.literal + (at - q.at), take);
    else memset(to, q.byte, take);
    to += take;
    at += take;
    n -= take;
  }
}

// Gives space for n bytes at used_ without advancing it. Growing may move heads_, so earlier
// pointers into it become invalid; rows_ therefore records offsets.
char* RowsWriter::room(size_t n) {
  if (heads_.size() - used_ >= n) return heads_.data() + used_;
  // Twice as much, but no more than a frame of several rows can take (a
  // larger row has a frame of its own).
  size_t want = std::max(2 * heads_.size(), used_ + n);
  if (want > kHeadsBound && used_ + n <= kHeadsBound) want = kHeadsBound;
  heads_.resize(want);
  return heads_.data() + used_;
}

void RowsWriter::put32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  put(b, 4);
}

// Adds a row to the pending frame, sending that frame first if the row might not fit. Unpacked
// rows of kCopiedRow bytes or more are only referenced, so their bytes must stay in place until
// the frame is sent. After an error each further call returns false.
bool RowsWriter::add(const char* row, size_t length) {
  if (!error_.empty()) return false;
  // The payload: the item count, then the items.
  const size_t most = packed_ ? kPerPackedRow + packedBound(length) : kPerRow + length;
  // The packed size is not known yet, so its upper bound decides. A frame without rows is not
  // flushed, which lets a row above the bound go out alone.
  if (items_ > 1 && 4 + bytes_ + most > kRowsFrameBytes && !flush()) return false;
  if (items_ == 0) {
    used_ = 0;
    put32(0);  // the frame's length and item count, set when it is sent
    put32(0);
    put32(4);
    put("rows", 4);
    // Counts the item "rows" with its length; the frame's length and the item count are not
    // included.
    bytes_ = 8;
    items_ = 1;
  }
  if (packed_) {
    put32(6);
    put("packed", 6);
    // The length stands before the packed bytes but is known only after them. So room is taken for
    // both at once, the row is packed behind a gap of four bytes, and the gap is filled
    // afterwards.
    const size_t at = used_;
    char* to = room(4 + packedBound(length)) + 4;
    const size_t n = packRow(to, row, length);
    used_ += 4;
    heads_[at] = static_cast<char>(n >> 24);
    heads_[at + 1] = static_cast<char>(n >> 16);
    heads_[at + 2] = static_cast<char>(n >> 8);
    heads_[at + 3] = static_cast<char>(n);
    used_ += n;
    bytes_ += kPerPackedRow + n;
  } else {
    put32(3);
    put("row", 3);
    put32(static_cast<uint32_t>(length));
    // A short row is copied beside its head; a longer one is sent from where it is.
    if (length < kCopiedRow) put(row, length);
    else rows_.push_back({used_, row, length});
    bytes_ += kPerRow + length;
  }
  // Name and value count as two items, so with the leading "rows" the total is odd, as readStream
  // demands.
  items_ += 2;
  return true;
}

bool RowsWriter::flush() {
  // A frame that holds no row is not sent, so calling this with nothing pending succeeds.
  if (items_ <= 1) return true;
  // The 4 is the item count field. One unpacked row of 10 bytes gives bytes_ = 8 + 11 + 10 = 29, a
  // length of 33 and 3 items.
  const uint32_t length = static_cast<uint32_t>(4 + bytes_), items = items_;
  for (int k = 0; k < 4; ++k) {
    heads_[k] = static_cast<char>(length >> (24 - 8 * k));
    heads_[4 + k] = static_cast<char>(items >> (24 - 8 * k));
  }
  std::vector<struct iovec> iov;
  iov.reserve(2 * rows_.size() + 1);
  size_t at = 0;
  // Alternates the head bytes before each referenced row with the row itself; at is where the last
  // head piece ended. Pieces may be empty, which sendWithin skips.
  for (const Row& r : rows_) {
    iov.push_back({heads_.data() + at, r.at - at});
    iov.push_back({const_cast<char*>(r.data), r.length});
    at = r.at;
  }
  iov.push_back({heads_.data() + at, used_ - at});
  rows_.clear();
  items_ = 0;
  return sendWithin(fd_, iov.data(), iov.size(), &error_, timeoutMs_, unsent_) == 0;
}

// Needed after the last add, since the rows of the last frame are still pending.
bool RowsWriter::finish() { return error_.empty() && flush(); }

int writeRows(int fd, std::vector<std::string>&& rows, std::string* error, int timeoutMs, std::string* unsent) {
  RowsWriter w(fd, timeoutMs, unsent);
  for (const auto& row : rows)
    if (!w.add(row.data(), row.size())) break;
  // After a failed add the error is already stored, so finish returns false without sending again.
  if (w.finish()) return 0;
  if (error) *error = w.error();
  return -1;
}

// Passes each rows frame to onRows until an "end" or "error" frame. onItem, if given, also sees
// the items of those closing frames and the frame names. A return of -1 may leave further frames
// unread.
int readStream(FrameReader& in, const std::function<bool(const FrameReader::Items& rows, std::string* error)>& onRows,
               Message* end, std::string* error, int timeoutMs,
               const std::function<void(std::string_view item)>& onItem) {
  for (;;) {
    int r = in.read(kMaxReply, error, timeoutMs, onItem);
    if (r == 0) {
      if (error) *error = "the agent closed the connection before the end of the rows";
      return -1;
    }
    if (r < 0) return -1;
    const FrameReader::Items& frame = in.items();
    // A frame is its name followed by name and value pairs, so its size is odd; the indexing below
    // relies on at least one item.
    if (frame.empty() || frame.size() % 2 != 1) {
      if (error) *error = "malformed frame in the rows";
      return -1;
    }
    if (frame[0] == "end") {
      *end = in.message();
      return 0;
    }
    if (frame[0] == "error") {
      if (error) *error = frame.size() > 1 ? std::string(frame[1]) : "error without a text";
      return -1;
    }
    if (frame[0] != "rows") {
      // The name comes from the peer and may be long, so 32 bytes of it at most go into the
      // message.
      if (error) *error = "unexpected frame " + std::string(frame[0].substr(0, 32)) + " in the rows";
      return -1;
    }
    if (!onRows(frame, error)) return -1;
  }
}

int readStream(int fd, const std::function<bool(const Message& rows, std::string* error)>& onRows, Message* end,
               std::string* error, int timeoutMs) {
  FrameReader in(fd);
  return readStream(
      in, [&](const FrameReader::Items&, std::string* why) { return onRows(in.message(), why); }, end, error,
      timeoutMs);
}

// Item 0 is the kind of the message, so the pairs start at 1. The first match wins, and a name
// without a value is ignored. The pointer refers into m and lasts while m is unchanged.
const std::string* value(const Message& m, const std::string& key) {
  for (size_t i = 1; i + 1 < m.size(); i += 2)
    if (m[i] == key) return &m[i + 1];
  return nullptr;
}

std::vector<std::string> values(const Message& m, const std::string& key) {
  std::vector<std::string> out;
  for (size_t i = 1; i + 1 < m.size(); i += 2)
    if (m[i] == key) out.push_back(m[i + 1]);
  return out;
}

const char* opText(int op) {
  switch (op) {
    case INTF_OP_EQ:
      return "=";
    case INTF_OP_NE:
      return "!=";
    case INTF_OP_LT:
      return "<";
    case INTF_OP_LE:
      return "<=";
    case INTF_OP_GT:
      return ">";
    case INTF_OP_GE:
      return ">=";
  }
  return "?";
}

int opFromText(const std::string& t) {
  // Compares with opText, so the spellings are kept in one place; 0 stands for an unknown
  // operator.
  for (int op = INTF_OP_EQ; op <= INTF_OP_GE; ++op)
    if (t == opText(op)) return op;
  return 0;
}

// Takes an attribute, an operator and a value, with spaces allowed around each. The text pid >=
// "10 " gives PID, INTF_OP_GE and the value 10 with its trailing space. *out is written only on
// success.
bool parseCondition(const std::string& text, Condition* out, std::string* error) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t start = i;
  while (i < text.size() && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
  if (i == start || i - start > 32) {
    if (error) *error = "condition \"" + text + "\" does not begin with an attribute name";
    return false;
  }
  std::string attr = text.substr(start, i - start);
  for (char& c : attr) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  while (i < text.size() && text[i] == ' ') ++i;
  std::string op;
  // The operators of two characters come first; otherwise ">=" would be taken as ">" with "=" left
  // over.
  for (const char* cand : {"!=", "<=", ">=", "=", "<", ">"}) {
    size_t n = strlen(cand);
    if (text.compare(i, n, cand) == 0) {
      op = cand;
      break;
    }
  }
  if (op.empty()) {
    if (error) *error = "condition \"" + text + "\" has no operator (the operators are =, !=, <, <=, >, >=)";
    return false;
  }
  i += op.size();
  // "==", "=>", "<>" ...: an operator this console does not know.
  if (i < text.size() && strchr("=!<>", text[i])) {
    size_t end = i;
    while (end < text.size() && strchr("=!<>", text[end])) ++end;
    if (error)
      *error = "condition \"" + text + "\" has the unknown operator " + op + text.substr(i, end - i) +
               " (the operators are =, !=, <, <=, >, >=)";
    return false;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  std::string v = text.substr(i);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  // Quotes are removed only as an outer pair, after trimming, so spaces inside them are kept.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  out->attribute = attr;
  out->op = opFromText(op);
  out->value = v;
  return true;
}

int connectControl(const std::string& path, std::string* error, int timeoutMs) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs one byte more for its terminating zero, so a length equal to the array's size
  // is refused too.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "control socket path \"" + path + "\" is empty or too long";
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  if (timeoutMs >= 0) {
    // Bounds the connect (a full backlog) and every write of the request.
    struct timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // A send timeout of zero means no limit to the system, so the shortest possible one is set
    // instead.
    if (timeoutMs == 0) tv.tv_usec = 1;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is built before close, which could change errno.
    if (error)
      *error = errno == EAGAIN || errno == ETIMEDOUT || errno == EINPROGRESS
                   ? std::string(kTimedOut) + ": " + path + " accepts no connection"
                   : "cannot connect to " + path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Opens a connection for one request and closes it again. Returns 0 for an "ok" reply. The timeout
// starts anew for each frame read, so the whole call may take longer than timeoutMs.
int call(const std::string& path, const Message& request, Message* reply, std::string* error, int timeoutMs) {
  int fd = connectControl(path, error, timeoutMs);
  if (fd < 0) return -1;
  int rc = writeFrame(fd, request, error);
  if (rc != 0 && error && (errno == EAGAIN || errno == EWOULDBLOCK)) *error = kTimedOut;
  // A refusal (permission, too many connections) is sent before the request
  // is read and the connection closed, so a failed write may still have the
  // reason waiting to be read.
  if (rc != 0) {
    Message refusal;
    // Read without an error string, so the write's message remains unless a refusal replaces it.
    // The result stays a failure either way.
    if (readFrame(fd, &refusal, kMaxReply, nullptr, timeoutMs) > 0 && !refusal.empty() && refusal[0] == "error") {
      *reply = refusal;
      if (error) *error = refusal.size() > 1 ? refusal[1] : "malformed reply";
    }
  } else {
    int r = readFrame(fd, reply, kMaxReply, error, timeoutMs);
    if (r == 0) {
      if (error) *error = "the agent closed the connection without a reply";
      rc = -1;
    } else if (r < 0) {
      rc = -1;
    } else if (reply->empty() || (*reply)[0] != "ok") {
      // The reply is left in *reply, so the caller can still look at its items.
      if (error) *error = reply->size() > 1 ? (*reply)[1] : "malformed reply";
      rc = -1;
    } else if (value(*reply, "stream")) {
      Message end;
      auto gather = [reply](const Message& rows, std::string*) {
        // Leaves out the leading "rows". {"ok", "stream", "1"}, {"rows", "row", "a"} and {"end",
        // "count", "1"} become {"ok", "stream", "1", "row", "a", "count", "1"}, which value() and
        // values() can search. If the stream breaks off, the rows so far stay in *reply.
        reply->insert(reply->end(), rows.begin() + 1, rows.end());
        return true;
      };
      if (readStream(fd, gather, &end, error, timeoutMs) != 0) rc = -1;
      else reply->insert(reply->end(), end.begin() + 1, end.end());
    }
  }
  close(fd);
  return rc;
}

}  // namespace zvxfw::proto
