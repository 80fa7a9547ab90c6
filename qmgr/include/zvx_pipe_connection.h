// One bidirectional channel between the agent and a queue-manager child
// process: two anonymous pipes over which the pipe protocol's fixed-length
// fields travel. The agent's end is ZVX_Qmgr_UnixParent, the child's end
// ZVX_Qmgr_UnixChild; which end an object is, is decided by isParent().
//
// Descriptors: [0] child input (read end, agent to child), [1] parent output
// (write end, agent to child), [2] parent input (read end, child to agent),
// [3] child output (write end, child to agent); -1 while not set.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

class ZVX_Unix_PipeConnection {
 public:
  static constexpr int kDefaultChunk = 4096;  // when the pipe reports no atomic size
  static constexpr int kTrashPiece = 2048;
  // What the child-to-agent pipe is asked to hold: a reply of up to this
  // size is written without the child waiting for the agent to read.
  static constexpr int kReplyPipeSize = 1024 * 1024;
  static constexpr int kLargePiece = 64 * 1024;  // largest write of writeGatheredLarge

  ZVX_Unix_PipeConnection();
  virtual ~ZVX_Unix_PipeConnection();
  ZVX_Unix_PipeConnection(const ZVX_Unix_PipeConnection&) = delete;
  ZVX_Unix_PipeConnection& operator=(const ZVX_Unix_PipeConnection&) = delete;

  // 1 for the agent's end, 0 for the child's end.
  virtual int isParent() = 0;
  // Text inserted in this class's messages (the queue manager's name).
  virtual const char* getMsgName() = 0;
  // Called with 1 just before and 0 just after every blocking read.
  virtual void setReading(int reading) = 0;
  // True while the owning process shuts down: a short transfer is then given up.
  virtual int isShutdown() = 0;

  // Agent end only: creates both pipes, close-on-exec; the child-to-agent
  // pipe is enlarged to kReplyPipeSize when the system grants it.
  bool createPipes();
  // Child end only: adopts the inherited read and write descriptors.
  bool setChildPipes(int readFd, int writeFd);
  // Agent end, once the child has started: closes the child's two ends, so
  // that a vanished child shows as end of file and a broken pipe.
  void closeChildEnds();

  int getChildInputPipe() const { return fds[0]; }
  int getParentOutputPipe() const { return fds[1]; }
  int getParentInputPipe() const { return fds[2]; }
  int getChildOutputPipe() const { return fds[3]; }

  // Keeps the broken-pipe signal away from the calling thread for one request:
  // a write to a pipe without reader then reports EPIPE to its caller. A write
  // outside a request guards itself. Guards of one connection do not nest;
  // the guard ends in the thread that made it.
  class RequestGuard {
   public:
    explicit RequestGuard(ZVX_Unix_PipeConnection& connection);
    ~RequestGuard();
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;
    // Takes the signal that a failed write left pending.
    void consume();

   private:
    ZVX_Unix_PipeConnection* owner;
    sigset_t pipeSet;
    sigset_t oldMask;
    bool wasPending = false;
    bool active = false;
  };

  // Exactly length bytes; a transfer is repeated until it is complete or fails.
  bool readFromPipe(int length, void* buffer);
  bool writeToPipe(int length, const void* buffer);
  // Every part, in order, with one gathered write (repeated for what a short
  // write left); false as writeToPipe.
  bool writeGathered(std::initializer_list<iovec> parts);
  // For a message body, as readFromPipe and writeGathered, but a read asks
  // for all that is still missing and a write moves up to kLargePiece bytes
  // instead of one atomic chunk: each direction of a channel has one reader
  // and one writer, so atomic pieces buy nothing. The first piece wakes the
  // reader, which then copies out while the rest is written.
  bool readLarge(int length, void* buffer);
  bool writeGatheredLarge(std::initializer_list<iovec> parts);
  // As writeGatheredLarge, but the parts' pages are lent to the pipe
  // (vmsplice) instead of copied, as many as it has room for in each call:
  // the caller leaves every part unchanged until the peer has read it all.
  // What a descriptor that takes no pages (not a pipe) refuses is written.
  bool writeGatheredLent(std::initializer_list<iovec> parts);
  // Every part, in order, with calls that ask for all that is still missing
  // (fields that travel together arrive with one call): the number of bytes
  // read, all of them unless the read failed, as readFromPipe. What came
  // before a failure is in its parts.
  long readScattered(std::initializer_list<iovec> parts);
  // Clear the error flag, then move one native 32-bit opcode; 0 when the read failed.
  int readOpCode();
  bool writeOpCode(int opCode);
  // As writeOpCode, with the request's fields after the opcode in the same
  // gathered write.
  bool writeOpCodeWith(int opCode, std::initializer_list<iovec> fields);
  // Reads and discards length bytes in pieces of at most 2048 bytes.
  bool trashPipeData(int length);

  int getLastErrno() const { return lastErrno; }
  int hasTransferError() const { return errorFlag; }
  // Set once the peer has gone: end of file on a read or a broken pipe on a write.
  int isPeerGone() const { return peerGone.load(); }
  int getReadChunkSize() const { return readChunk; }
  int getWriteChunkSize() const { return writeChunk; }

 protected:
  void closeDescriptor(int index);
  // Makes every further read of this request fail at once.
  void failTransfers() { errorFlag = 1; }

 private:
  // At most chunkMax bytes per system call.
  bool transfer(bool reading, int length, void* buffer, int chunkMax);
  // lend: the pages go to the pipe (vmsplice) while it takes them.
  bool gathered(const iovec* parts, size_t count, size_t chunkMax, bool lend = false);
  // Records a failed write (errno err after done bytes) and logs it.
  void writeFailed(int fd, int err, bool retried, long attempted, long done, RequestGuard* guard);
  // Records a failed read (end of file when ended, else errno err after done
  // bytes) and logs it.
  void readFailed(int fd, int err, bool ended, bool retried, long attempted, long done);
  RequestGuard* requestGuard = nullptr;  // the guard of the request under way

  int fds[4];
  int lastErrno = 0;
  int errorFlag = 0;
  int readChunk = kDefaultChunk;
  int writeChunk = kDefaultChunk;
  std::atomic<int> peerGone{0};
};

// The system calls of the transfers; tests replace them to watch the pieces.
extern ssize_t (*ZVX_PipeReadCall)(int fd, void* buffer, size_t length);
extern ssize_t (*ZVX_PipeWriteCall)(int fd, const void* buffer, size_t length);
extern ssize_t (*ZVX_PipeWritevCall)(int fd, const struct iovec* parts, int count);
extern ssize_t (*ZVX_PipeReadvCall)(int fd, const struct iovec* parts, int count);
extern ssize_t (*ZVX_PipeVmspliceCall)(int fd, const struct iovec* parts, unsigned long count, unsigned int flags);
