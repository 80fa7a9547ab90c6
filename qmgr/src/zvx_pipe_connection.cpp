/*
 * Carries bytes over two pipes between a parent and its child process. Slots 0 and 1 of fds hold
 * the read and write end of the parent-to-child pipe, slots 2 and 3 those of the child-to-parent
 * pipe, and isParent decides which slots a call uses. A request starts with an opcode call, which
 * clears errorFlag; a failed transfer sets it, and later reads then fail at once while writes are
 * still tried. Plain transfers loop in transfer, multi-part writes in gathered. A RequestGuard
 * blocks SIGPIPE around writes, so a vanished reader appears as EPIPE.
 */
#include "zvx_pipe_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <optional>

#include <zvxfw/duv1.h>

#include "zvx_trace.h"
#include "zvx_logger.h"
#include "zvx_msgids.h"

// The transfers below reach the system through these pointers, so a replacement must keep the
// system's contract: a byte count, 0 at end of file, or -1 with errno set.
ssize_t (*ZVX_PipeReadCall)(int fd, void* buffer, size_t length) = ::read;
ssize_t (*ZVX_PipeWriteCall)(int fd, const void* buffer, size_t length) = ::write;
ssize_t (*ZVX_PipeWritevCall)(int fd, const struct iovec* parts, int count) = ::writev;
ssize_t (*ZVX_PipeReadvCall)(int fd, const struct iovec* parts, int count) = ::readv;
ssize_t (*ZVX_PipeVmspliceCall)(int fd, const struct iovec* parts, unsigned long count, unsigned int flags) = ::vmsplice;

namespace {

ZVX_TRACE_UNIT(tuCreate, "ZVX_Unix_PipeConnection::createPipes");
ZVX_TRACE_UNIT(tuChild, "ZVX_Unix_PipeConnection::setChildPipes");
ZVX_TRACE_UNIT(tuRead, "ZVX_Unix_PipeConnection::readFromPipe");
ZVX_TRACE_UNIT(tuWrite, "ZVX_Unix_PipeConnection::writeToPipe");
ZVX_TRACE_UNIT(tuTrash, "ZVX_Unix_PipeConnection::trashPipeData");

// Steps over the n bytes a vectored call moved: the parts it completed, then
// into the part it stopped in. dump, when given, sees every completed part.
template <class Dump>
void stepOver(iovec*& next, int& count, size_t n, Dump dump) {
  // With parts of 4 and 10 bytes and n = 6, the first part is passed, and the second then starts 2
  // bytes further on with 8 left. The entries are changed in place, so callers hand in their own
  // copy of the array.
  while (count > 0 && n >= next->iov_len) {
    dump(*next);
    n -= next->iov_len;
    ++next;
    --count;
  }
  if (count > 0 && n > 0) {
    next->iov_base = static_cast<char*>(next->iov_base) + n;
    next->iov_len -= n;
  }
}

// Returns 0 when the system gives no limit, and callers then keep the chunk size they had.
int pipeBuf(int fd) {
  long v = ::fpathconf(fd, _PC_PIPE_BUF);
  if (v <= 0) return 0;
  return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

}  // namespace

// The signal mask belongs to the thread, so a guard must be created and destroyed on the same
// thread. A SIGPIPE already pending is noted before blocking, so that consume does not swallow a
// signal this request did not cause.
ZVX_Unix_PipeConnection::RequestGuard::RequestGuard(ZVX_Unix_PipeConnection& connection) : owner(&connection) {
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0) wasPending = sigismember(&pending, SIGPIPE) == 1;
  active = pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask) == 0;
  // Only the outermost guard registers itself; a nested one leaves the registration alone.
  if (!owner->requestGuard) owner->requestGuard = this;
}

ZVX_Unix_PipeConnection::RequestGuard::~RequestGuard() {
  if (owner->requestGuard == this) owner->requestGuard = nullptr;
  // A SIGPIPE still pending here would be delivered as soon as the old mask returns, so consume
  // has to run before this.
  if (active) pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

void ZVX_Unix_PipeConnection::RequestGuard::consume() {
  if (!active || wasPending) return;
  struct timespec zero = {0, 0};
  // The zero time-out makes this a poll: it takes a pending SIGPIPE or returns at once, and is
  // repeated only when another signal interrupted it.
  while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
  }
}

ZVX_Unix_PipeConnection::ZVX_Unix_PipeConnection() {
  // -1 marks an empty slot, because 0 is a valid descriptor.
  for (int& fd : fds) fd = -1;
}

ZVX_Unix_PipeConnection::~ZVX_Unix_PipeConnection() {
  for (int i = 0; i < 4; ++i) closeDescriptor(i);
}

void ZVX_Unix_PipeConnection::closeDescriptor(int index) {
  if (index < 0 || index > 3 || fds[index] < 0) return;
  ::close(fds[index]);
  // Emptying the slot makes a second close harmless; the number may by then belong to another open
  // file.
  fds[index] = -1;
}

// Parent side only. When the second pipe cannot be made, the first stays in its slots until the
// next createPipes or the destructor closes it.
bool ZVX_Unix_PipeConnection::createPipes() {
  ZVX_TraceScope trace(&tuCreate);
  if (isParent() == 0) return false;
  // Pipes made before are replaced, never leaked.
  for (int i = 0; i < 4; ++i) closeDescriptor(i);
  peerGone.store(0);
  errorFlag = 0;
  int p[2];
  // Close-on-exec keeps unrelated programs from inheriting an end; a stray copy of a write end
  // would stop the reader from seeing end of file.
  if (::pipe2(p, O_CLOEXEC) != 0) {
    lastErrno = errno;
    ZVX_Log("zvxauxpc.001", 0, 0, ZVXA136E, "ssi", getMsgName(), "parentToChildPipes", lastErrno);
    return false;
  }
  fds[0] = p[0];
  fds[1] = p[1];
  if (int n = pipeBuf(fds[1]); n > 0) writeChunk = n;
  if (::pipe2(p, O_CLOEXEC) != 0) {
    lastErrno = errno;
    ZVX_Log("zvxauxpc.002", 0, 0, ZVXA136E, "ssi", getMsgName(), "childToParentPipes", lastErrno);
    return false;
  }
  fds[2] = p[0];
  fds[3] = p[1];
  if (int n = pipeBuf(fds[2]); n > 0) readChunk = n;
  // Refused (the user's pipe memory is used up): the default size stays.
  int held = ::fcntl(fds[2], F_SETPIPE_SZ, kReplyPipeSize);
  // The size held is used for the trace below and nothing else.
  if (held < 0) held = ::fcntl(fds[2], F_GETPIPE_SZ);
  if (trace.detail())
    DUV1_Printf(trace.get(), "Queue manager %s -- pipes %d/%d and %d/%d, chunks %d/%d, reply pipe %d bytes",
                getMsgName(), fds[0], fds[1], fds[2], fds[3], readChunk, writeChunk, held);
  return true;
}

// Child side only. The object takes over both descriptors and closes them in its destructor.
bool ZVX_Unix_PipeConnection::setChildPipes(int readFd, int writeFd) {
  ZVX_TraceScope trace(&tuChild);
  if (isParent() == 1) return false;
  // An old descriptor that returns in either role must stay open: with slot 0 holding 5 and a call
  // of (7, 5), 5 is now the write end.
  if (fds[0] >= 0 && fds[0] != readFd && fds[0] != writeFd) closeDescriptor(0);
  if (fds[3] >= 0 && fds[3] != readFd && fds[3] != writeFd) closeDescriptor(3);
  fds[0] = readFd;
  fds[3] = writeFd;
  if (int n = pipeBuf(readFd); n > 0) readChunk = n;
  if (int n = pipeBuf(writeFd); n > 0) writeChunk = n;
  return true;
}

// Needed once the child has its own copies. While the parent still holds slot 3 its reads from
// slot 2 cannot reach end of file, and while it holds slot 0 its writes to slot 1 cannot fail with
// EPIPE.
void ZVX_Unix_PipeConnection::closeChildEnds() {
  if (isParent() == 0) return;
  closeDescriptor(0);
  closeDescriptor(3);
}

namespace {
// Why a transfer stopped, for its message: the other end closed the pipe, the
// process is ending (a short transfer not continued), or the system's error.
const char* transferFailure(bool endOfFile, int err) {
  // End of file is tested first, because such a read leaves the error at 0, which would otherwise
  // read as a cut-short transfer.
  if (endOfFile) return "the other end closed the pipe";
  if (err == 0) return "the transfer was cut short while the process ends";
  return std::strerror(err);
}
}  // namespace

// Moves exactly length bytes or fails, in chunks of at most chunkMax: 10000 bytes with a limit of
// 4096 go as 4096, 4096 and 1808. After a failure, part of the data may already have moved.
bool ZVX_Unix_PipeConnection::transfer(bool reading, int length, void* buffer, int chunkMax) {
  ZVX_TraceScope trace(reading ? &tuRead : &tuWrite);
  // A request that already failed reads nothing more; a write is always tried.
  if (reading && errorFlag) return false;
  // An empty transfer succeeds before the buffer and descriptor are looked at, so a null buffer is
  // accepted here.
  if (length == 0) return true;
  const int parent = isParent();
  const int fd = reading ? fds[parent ? 2 : 0] : fds[parent ? 1 : 3];
  const char* firstKey = reading ? "zvxauxpc.003" : "zvxauxpc.005";
  const int msgIndex = reading ? ZVXA137E : ZVXA138E;
  if (length < 0 || !buffer || fd < 0) {
    errorFlag = 1;
    lastErrno = fd < 0 ? EBADF : EINVAL;
    ZVX_Log(firstKey, 0, 0, msgIndex, "sis", getMsgName(), fd, transferFailure(false, lastErrno));
    return false;
  }
  // A limit of 0 would give empty chunks and a loop that makes no progress.
  chunkMax = std::max(1, chunkMax);
  // A write outside a request guards itself.
  std::optional<RequestGuard> ownGuard;
  if (!reading && !requestGuard) ownGuard.emplace(*this);
  // The guard's constructor registers it, so this finds either the request's guard or the one just
  // made above.
  RequestGuard* guard = reading ? nullptr : requestGuard;
  char* p = static_cast<char*>(buffer);
  int remaining = length;
  bool ok = true;
  while (remaining > 0 && ok) {
    const int chunk = std::min(remaining, chunkMax);
    int done = 0;
    bool retried = false;
    while (done < chunk) {
      ssize_t n;
      int err = 0;
      if (reading) {
        // setReading brackets just the blocking call, and errno is saved before the closing
        // setReading can change it.
        setReading(1);
        errno = 0;
        n = ZVX_PipeReadCall(fd, p + done, static_cast<size_t>(chunk - done));
        err = errno;
        setReading(0);
      } else {
        errno = 0;
        n = ZVX_PipeWriteCall(fd, p + done, static_cast<size_t>(chunk - done));
        err = errno;
      }
      if (n > 0) {
        done += static_cast<int>(n);
        if (done == chunk) break;
        // A short transfer goes on with the rest, unless the process is ending
        // (docs/decisions.md).
        if (isShutdown()) {
          // Error 0 makes the failure text say that the process is ending; control then falls
          // through to the failure handling below.
          err = 0;
        } else {
          retried = true;
          continue;
        }
      } else if (n < 0 && err == EINTR && !isShutdown()) {
        retried = true;
        continue;
      }
      if (!reading) {
        writeFailed(fd, err, retried, chunk, done, guard);
        ok = false;
        break;
      }
      // Only n == 0 counts as end of file; a short read stopped by shutdown arrives here with n
      // above 0.
      readFailed(fd, err, n == 0, retried, chunk, done);
      ok = false;
      break;
    }
    if (!ok) break;
    if (trace.detail()) DUV1_Dump(trace.get(), reading ? "pipe read" : "pipe write", p, static_cast<size_t>(chunk));
    p += chunk;
    remaining -= chunk;
  }
  return ok;
}

void ZVX_Unix_PipeConnection::writeFailed(int fd, int err, bool retried, long attempted, long done,
                                          RequestGuard* guard) {
  if (err == EPIPE) {
    peerGone.store(1);
    // The failed write left a SIGPIPE pending on this thread; it is taken now, while the guard
    // still blocks it.
    if (guard) guard->consume();
  }
  errorFlag = 1;
  lastErrno = err;
  if (!(err == EINTR && isShutdown()))
    ZVX_Log(retried ? "zvxauxpc.006" : "zvxauxpc.005", 0, 0, ZVXA138E, "sis", getMsgName(), fd,
            transferFailure(false, err));
  if (DUV1_Sync(&tuWrite) & DUV1_ERROR)
    DUV1_Printf(&tuWrite, "Queue manager %s -- write of %ld bytes on descriptor %d stopped after %ld, errno %d",
                getMsgName(), attempted, fd, done, err);
}

// End of file also marks the peer as gone. An interruption during shutdown sets errorFlag like
// other failures, but is not logged.
void ZVX_Unix_PipeConnection::readFailed(int fd, int err, bool ended, bool retried, long attempted, long done) {
  if (ended) peerGone.store(1);
  errorFlag = 1;
  lastErrno = err;
  // A read interrupted to end the process is no fault of the pipe.
  if (!(err == EINTR && isShutdown()))
    ZVX_Log(retried ? "zvxauxpc.004" : "zvxauxpc.003", 0, 0, ZVXA137E, "sis", getMsgName(), fd,
            transferFailure(ended, err));
  if (DUV1_Sync(&tuRead) & DUV1_ERROR)
    DUV1_Printf(&tuRead, "Queue manager %s -- read of %ld bytes on descriptor %d stopped after %ld, errno %d",
                getMsgName(), attempted, fd, done, err);
}

bool ZVX_Unix_PipeConnection::writeGathered(std::initializer_list<iovec> parts) {
  return gathered(parts.begin(), parts.size(), static_cast<size_t>(std::max(1, writeChunk)));
}

bool ZVX_Unix_PipeConnection::writeGatheredLarge(std::initializer_list<iovec> parts) {
  return gathered(parts.begin(), parts.size(), kLargePiece);
}

// vmsplice places references to the caller's pages in the pipe instead of copies, so the buffers
// must stay unchanged until the other end has read them.
bool ZVX_Unix_PipeConnection::writeGatheredLent(std::initializer_list<iovec> parts) {
  return gathered(parts.begin(), parts.size(), SIZE_MAX, true);
}

bool ZVX_Unix_PipeConnection::gathered(const iovec* parts, size_t partCount, size_t chunkMax, bool lend) {
  ZVX_TraceScope trace(&tuWrite);
  const int fd = fds[isParent() ? 1 : 3];
  constexpr int kMaxParts = 16;
  // A working copy, since stepOver advances the entries as bytes go out.
  iovec v[kMaxParts];
  int count = 0;
  long total = 0;
  for (size_t i = 0; i < partCount; ++i) {
    const iovec& part = parts[i];
    if (part.iov_len == 0) continue;
    // Null parts and a seventeenth non-empty part are refused here, before anything is written, so
    // the stream stays in step.
    if (count == kMaxParts || !part.iov_base) {
      errorFlag = 1;
      lastErrno = EINVAL;
      ZVX_Log("zvxauxpc.005", 0, 0, ZVXA138E, "sis", getMsgName(), fd, transferFailure(false, lastErrno));
      return false;
    }
    if (trace.detail()) DUV1_Dump(trace.get(), "pipe write", part.iov_base, part.iov_len);
    v[count++] = part;
    total += static_cast<long>(part.iov_len);
  }
  if (count == 0) return true;
  if (fd < 0) {
    writeFailed(fd, EBADF, false, total, 0, nullptr);
    return false;
  }
  std::optional<RequestGuard> ownGuard;
  if (!requestGuard) ownGuard.emplace(*this);
  iovec* next = v;
  long done = 0;
  bool retried = false;
  while (count > 0) {
    // Each call sends a view of the remaining parts, cut to chunkMax. With a limit of 4096 and
    // parts of 4 and 5000 bytes, the first call offers 4 + 4092 and the second the last 908.
    iovec piece[kMaxParts];
    int pieces = 0;
    size_t room = chunkMax;
    for (int i = 0; i < count && room > 0; ++i) {
      piece[pieces] = next[i];
      if (piece[pieces].iov_len > room) piece[pieces].iov_len = room;
      room -= piece[pieces].iov_len;
      ++pieces;
    }
    // The bytes offered in this call, which tells a short write from a piece that was merely
    // capped.
    const size_t attempted = chunkMax - room;
    errno = 0;
    ssize_t n = lend ? ZVX_PipeVmspliceCall(fd, piece, static_cast<unsigned long>(pieces), 0)
                     : ZVX_PipeWritevCall(fd, piece, pieces);
    int err = errno;
    if (lend && n < 0 && (err == EBADF || err == EINVAL || err == ENOSYS)) {
      // Not a pipe, or no splicing here: nothing moved, the rest is written.
      lend = false;
      // The splice call had no size limit, so one is set before falling back to writev; next still
      // points at the first unsent byte.
      chunkMax = std::min<size_t>(chunkMax, kLargePiece);
      continue;
    }
    if (n > 0) {
      done += n;
      // What a short write left: the rest of its part, then the parts after it.
      stepOver(next, count, static_cast<size_t>(n), [](const iovec&) {});
      // A short write goes on with the rest, unless the process is ending.
      if (count > 0 && static_cast<size_t>(n) < attempted) {
        if (isShutdown()) {
          writeFailed(fd, 0, retried, total, done, requestGuard);
          return false;
        }
        retried = true;
      }
      continue;
    }
    if (n < 0 && err == EINTR && !isShutdown()) {
      retried = true;
      continue;
    }
    writeFailed(fd, err, retried, total, done, requestGuard);
    return false;
  }
  return true;
}

// Returns the number of bytes read, which is below the total after a failure; the parts fill in
// order, so the caller can tell how far the data reaches. An earlier failed transfer gives 0.
long ZVX_Unix_PipeConnection::readScattered(std::initializer_list<iovec> parts) {
  ZVX_TraceScope trace(&tuRead);
  if (errorFlag) return 0;
  const int fd = fds[isParent() ? 2 : 0];
  constexpr int kMaxParts = 8;
  iovec v[kMaxParts];
  int count = 0;
  long total = 0;
  for (const iovec& part : parts) {
    if (part.iov_len == 0) continue;
    // The limit is checked by subtraction, so the running total cannot overflow.
    if (count == kMaxParts || !part.iov_base || part.iov_len > static_cast<size_t>(INT32_MAX) ||
        total > INT32_MAX - static_cast<long>(part.iov_len)) {
      // -1 marks a refused list, as opposed to 0 for one with nothing to read.
      count = -1;
      break;
    }
    v[count++] = part;
    total += static_cast<long>(part.iov_len);
  }
  if (count < 0 || fd < 0) {
    errorFlag = 1;
    lastErrno = fd < 0 ? EBADF : EINVAL;
    ZVX_Log("zvxauxpc.003", 0, 0, ZVXA137E, "sis", getMsgName(), fd, transferFailure(false, lastErrno));
    return 0;
  }
  iovec* next = v;
  long done = 0;
  bool retried = false;
  while (count > 0) {
    setReading(1);
    errno = 0;
    // readv returns as soon as some data is there, so one reply may take several rounds.
    ssize_t n = ZVX_PipeReadvCall(fd, next, count);
    int err = errno;
    setReading(0);
    if (n > 0) {
      done += n;
      stepOver(next, count, static_cast<size_t>(n), [&](const iovec& part) {
        if (trace.detail()) DUV1_Dump(trace.get(), "pipe read", part.iov_base, part.iov_len);
      });
      if (count == 0) break;
      // A short read goes on with the rest, unless the process is ending.
      if (!isShutdown()) {
        retried = true;
        continue;
      }
      err = 0;
    } else if (n < 0 && err == EINTR && !isShutdown()) {
      retried = true;
      continue;
    }
    readFailed(fd, err, n == 0, retried, total, done);
    break;
  }
  return done;
}

bool ZVX_Unix_PipeConnection::readFromPipe(int length, void* buffer) {
  return transfer(true, length, buffer, readChunk);
}

// Asks for everything left in each read instead of stopping at readChunk.
bool ZVX_Unix_PipeConnection::readLarge(int length, void* buffer) { return transfer(true, length, buffer, INT32_MAX); }

bool ZVX_Unix_PipeConnection::writeToPipe(int length, const void* buffer) {
  // The cast is sound because the write path only reads from the buffer.
  return transfer(false, length, const_cast<void*>(buffer), writeChunk);
}

// Waits for the next request and clears the previous one's error first, without which the read
// would be refused. 0 means the read failed.
int ZVX_Unix_PipeConnection::readOpCode() {
  errorFlag = 0;
  int32_t op = 0;
  if (!readFromPipe(sizeof op, &op)) return 0;
  return op;
}

bool ZVX_Unix_PipeConnection::writeOpCode(int opCode) {
  errorFlag = 0;
  int32_t op = opCode;
  return writeToPipe(sizeof op, &op);
}

// Sends the opcode and its fields together, so a small request needs one system call rather than
// one per field.
bool ZVX_Unix_PipeConnection::writeOpCodeWith(int opCode, std::initializer_list<iovec> fields) {
  errorFlag = 0;
  int32_t op = opCode;
  constexpr size_t kMaxFields = 8;
  iovec v[kMaxFields + 1] = {{&op, sizeof op}};
  // Checked before the copy, which would otherwise run past the end of v.
  if (fields.size() > kMaxFields) {
    errorFlag = 1;
    lastErrno = EINVAL;
    ZVX_Log("zvxauxpc.005", 0, 0, ZVXA138E, "sis", getMsgName(), fds[isParent() ? 1 : 3],
            transferFailure(false, lastErrno));
    return false;
  }
  std::copy(fields.begin(), fields.end(), v + 1);
  return gathered(v, fields.size() + 1, static_cast<size_t>(std::max(1, writeChunk)));
}

// Reads and drops length bytes, so that the next read starts at the field that follows them. A
// length of 0 or less succeeds without reading.
bool ZVX_Unix_PipeConnection::trashPipeData(int length) {
  ZVX_TraceScope trace(&tuTrash);
  char piece[kTrashPiece];
  bool ok = true;
  while (length > 0) {
    int n = std::min(length, kTrashPiece);
    ok = readFromPipe(n, piece);
    if (!ok) break;
    length -= n;
  }
  return ok;
}
