// Connection, object and queue classes over the procedural calls.
#include <algorithm>
#include <cstring>

#include "jx/ijx.h"
#include "jx_wire.h"

// ---- IjxObj ----

IjxObj::IjxObj() = default;

// Closing comes before detaching because close() needs the manager's connection handle. A manager
// is its own manager and is not in its own list, hence the comparison with this.
IjxObj::~IjxObj() {
  if (openStatus() && manager) close();
  if (manager && manager != this) manager->detach(this);
}

// The name is fixed while the object is open, and a name that is too long leaves the old one in
// place.
bool IjxObj::setName(const char* name) {
  IjxStr n(name);
  if (openStatus() || n.length() > JX_Q_NAME_LENGTH) return setCodes(JXCC_FAILED, JXRC_OBJECT_NAME_ERROR);
  objName = n;
  return setCodes(JXCC_OK, JXRC_NONE);
}

// Moves the object between managers. It is closed first, since its handle belongs to the old
// manager's connection. Passing null only detaches it.
void IjxObj::setConnectionReference(IjxMgr* newManager) {
  if (newManager == manager) return;
  if (openStatus()) close();
  if (manager && manager != this) manager->detach(this);
  manager = newManager;
  if (manager && manager != this) manager->attach(this);
}

bool IjxObj::setAlternateUserId(const char* id) {
  IjxStr v(id);
  if (openStatus() || v.length() > JX_USER_ID_LENGTH) return setCodes(JXCC_FAILED, JXRC_OPTIONS_ERROR);
  altUser = v;
  return setCodes(JXCC_OK, JXRC_NONE);
}

// Object names go out padded with NULs, whereas open() pads the alternate user with blanks.
void IjxObj::prepareDescriptor(JXOD& od) const {
  jxwire::putNulPadded(od.ObjectName, JX_Q_NAME_LENGTH, objName.text());
}

// Hook that open() calls after storing the handle; IjxQue overrides it to take over the name that
// came back.
void IjxObj::opened(const JXOD&) {}

// Opening an open object succeeds without a call. Otherwise the manager must be connected; open()
// does not connect it.
bool IjxObj::open() {
  if (openStatus()) return setCodes(JXCC_OK, JXRC_NONE);
  if (!manager || !manager->connectionStatus()) return setCodes(JXCC_FAILED, JXRC_HCONN_ERROR);
  JXOD od;
  od.ObjectType = objectType();
  prepareDescriptor(od);
  if (!altUser.isEmpty()) altUser.padOut(od.AlternateUserId, JX_USER_ID_LENGTH);
  JXHOBJ h = JXHO_UNUSABLE_HOBJ;
  // Starting from a failure means that codes the call leaves unset are not reported as success.
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXOPEN(manager->connectionHandle(), &od, openOpts, &h, &cc, &rc);
  // A completion with a warning also delivers a usable handle, so only JXCC_FAILED leaves the
  // object closed.
  if (cc != JXCC_FAILED) {
    hobj = h;
    opened(od);
  }
  return setCodes(cc, rc);
}

// Closing a closed object succeeds. When the connection is already gone there is nobody to tell,
// so the handle is just forgotten.
bool IjxObj::close() {
  if (!openStatus()) return setCodes(JXCC_OK, JXRC_NONE);
  if (!manager || !manager->connectionStatus()) {
    hobj = JXHO_UNUSABLE_HOBJ;
    return setCodes(JXCC_OK, JXRC_NONE);
  }
  // The call works on a copy, so hobj survives a failure other than the ones below and the close
  // can be tried again.
  JXHOBJ h = hobj;
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXCLOSE(manager->connectionHandle(), &h, JXCO_NONE, &cc, &rc);
  // A handle on a broken connection is gone as well.
  if (cc != JXCC_FAILED || rc == JXRC_CONNECTION_BROKEN || rc == JXRC_HCONN_ERROR || rc == JXRC_HOBJ_ERROR)
    hobj = JXHO_UNUSABLE_HOBJ;
  return setCodes(cc, rc);
}

bool IjxObj::inquire(JXLONG selector, JXLONG& value) {
  if (!openStatus() || !manager) return setCodes(JXCC_FAILED, JXRC_HOBJ_ERROR);
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXINQ(manager->connectionHandle(), hobj, 1, &selector, 1, &value, 0, nullptr, &cc, &rc);
  return setCodes(cc, rc);
}

// Fetches one character attribute and trims its padding. On failure value keeps its former
// content.
bool IjxObj::inquire(JXLONG selector, IjxStr& value) {
  if (!openStatus() || !manager) return setCodes(JXCC_FAILED, JXRC_HOBJ_ERROR);
  char text[JX_Q_NAME_LENGTH];
  std::memset(text, ' ', sizeof text);
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXINQ(manager->connectionHandle(), hobj, 1, &selector, 0, nullptr, sizeof text, text, &cc, &rc);
  if (cc != JXCC_FAILED) value = IjxStr::fromField(text, sizeof text);
  return setCodes(cc, rc);
}

void IjxObj::connectionGone() { hobj = JXHO_UNUSABLE_HOBJ; }

// ---- IjxMgr ----

IjxMgr::IjxMgr() { manager = this; }

// A constructor cannot return the result, so a name that is too long shows only in the codes.
IjxMgr::IjxMgr(const char* name) {
  manager = this;
  IjxObj::setName(name);
}

// Disconnects while the attached objects are still known, then cuts their links. They may outlive
// the manager, and their destructors would otherwise call detach() on a destroyed object.
IjxMgr::~IjxMgr() {
  if (connectionStatus()) {
    if (openStatus()) IjxObj::close();
    disconnect();
  }
  for (IjxObj* o : objects) {
    o->connectionGone();
    o->manager = nullptr;
  }
  objects.clear();
  // With no handle and no manager left, the base destructor that runs next neither closes nor
  // detaches.
  hobj = JXHO_UNUSABLE_HOBJ;
  manager = nullptr;
}

// Stricter than the base: the name is also fixed while connected, even if the manager object
// itself is not open.
bool IjxMgr::setName(const char* name) {
  if (connectionStatus()) return setCodes(JXCC_FAILED, JXRC_Q_MGR_NAME_ERROR);
  return IjxObj::setName(name);
}

bool IjxMgr::connect() {
  if (connectionStatus()) return setCodes(JXCC_OK, JXRC_NONE);
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXHCONN h = JXHC_UNUSABLE_HCONN;
  JXCONN(name().text(), &h, &cc, &rc);
  if (cc != JXCC_FAILED) hconn = h;
  return setCodes(cc, rc);
}

// Objects stay attached and can be opened again after the next connect().
bool IjxMgr::disconnect() {
  if (!connectionStatus()) return setCodes(JXCC_OK, JXRC_NONE);
  // The queue manager closes every handle of the connection.
  for (IjxObj* o : objects) o->connectionGone();
  connectionGone();
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXDISC(&hconn, &cc, &rc);
  // The handle is dropped whatever JXDISC answered, so even a false result leaves the manager
  // disconnected.
  hconn = JXHC_UNUSABLE_HCONN;
  return setCodes(cc, rc);
}

// Makes no connection check of its own: the handle goes to the call as it is, and its codes are
// the result.
bool IjxMgr::commit() {
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXCMIT(hconn, &cc, &rc);
  return setCodes(cc, rc);
}

bool IjxMgr::backout() {
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXBACK(hconn, &cc, &rc);
  return setCodes(cc, rc);
}

// An object is listed once at most, so a repeated attach changes nothing; detaching an unlisted
// one is harmless too.
void IjxMgr::attach(IjxObj* object) {
  if (std::find(objects.begin(), objects.end(), object) == objects.end()) objects.push_back(object);
}

void IjxMgr::detach(IjxObj* object) { objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end()); }

// ---- IjxQue ----

IjxQue::IjxQue() = default;

IjxQue::IjxQue(const char* name) { IjxObj::setName(name); }

IjxQue::~IjxQue() = default;

bool IjxQue::setDynamicQueueName(const char* name) {
  IjxStr n(name);
  if (openStatus() || n.length() > JX_Q_NAME_LENGTH) return setCodes(JXCC_FAILED, JXRC_OBJECT_NAME_ERROR);
  dynName = n;
  return setCodes(JXCC_OK, JXRC_NONE);
}

void IjxQue::prepareDescriptor(JXOD& od) const {
  IjxObj::prepareDescriptor(od);
  if (!dynName.isEmpty()) jxwire::putNulPadded(od.DynamicQName, JX_Q_NAME_LENGTH, dynName.text());
}

// Takes over the object name the open returned, so later opens ask for that queue. The handle is
// already set here, so setName() would refuse the change.
void IjxQue::opened(const JXOD& od) {
  std::string actual = jxwire::fieldName(od.ObjectName, JX_Q_NAME_LENGTH);
  if (!actual.empty()) setObjectName(IjxStr(actual.c_str()));
}

// Gets into a buffer of at least bufferSize bytes. The old data is dropped first, so a failed get
// cannot leave a previous message looking current.
bool IjxQue::get(IjxMsg& msg, IjxGmo3& gmo, size_t bufferSize) {
  msg.clearMessage();
  msg.setTotalMessageLength(0);
  if (!openStatus() || !manager) return setCodes(JXCC_FAILED, JXRC_HOBJ_ERROR);
  // The limit is checked before the size is narrowed to uint32_t and JXLONG below.
  if (bufferSize > jxwire::kMaxPayload) return setCodes(JXCC_FAILED, JXRC_BUFFER_LENGTH_ERROR);
  if (msg.bufferLength() < bufferSize && !msg.resizeBuffer(static_cast<uint32_t>(bufferSize)))
    return setCodes(JXCC_FAILED, JXRC_STORAGE_NOT_AVAILABLE);
  JXMD md;
  // The message's own identifiers go in with the descriptor; the match options decide whether they
  // select the message.
  msg.descriptor(md);
  JXLONG dataLength = 0;
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXGET(manager->connectionHandle(), hobj, &md, &gmo.structure(), static_cast<JXLONG>(bufferSize),
        msg.bufferPointer(), &dataLength, &cc, &rc);
  // A message left on the queue for being too long still reports its descriptor and full length.
  // The overload without a size needs both to ask for it again.
  if (cc != JXCC_FAILED || rc == JXRC_TRUNCATED_MSG_FAILED) {
    msg.setDescriptor(md);
    msg.setTotalMessageLength(static_cast<uint32_t>(dataLength));
  }
  if (cc != JXCC_FAILED) {
    // With truncation accepted, the length can exceed the buffer: 5000 bytes into 4096 give a
    // message length of 4096 and a total of 5000.
    size_t got = std::min(static_cast<size_t>(dataLength), bufferSize);
    msg.setMessageLength(static_cast<uint32_t>(got));
    msg.setDataOffset(0);
  }
  return setCodes(cc, rc);
}

// Tries the present buffer, or 4096 bytes if it is smaller. For a 10000 byte message the first get
// fails but records identifier and length; the second asks for that identifier with 10000 bytes.
bool IjxQue::get(IjxMsg& msg, IjxGmo3& gmo) {
  size_t size = std::max<size_t>(msg.bufferLength(), 4096);
  JXLONG callerMatch = gmo.matchOptions();
  bool ok = get(msg, gmo, size);
  // Too long for the buffer and left on the queue: take that message again
  // with a buffer that fits it.
  for (int attempt = 0; attempt < 3 && !ok && reasonCode() == JXRC_TRUNCATED_MSG_FAILED; ++attempt) {
    gmo.setMatchOptions(callerMatch | JXMO_MATCH_MSG_ID);
    ok = get(msg, gmo, msg.totalMessageLength());
    // Restored after each attempt, so the caller's options come back unchanged.
    gmo.setMatchOptions(callerMatch);
  }
  return ok;
}

bool IjxQue::get(IjxMsg& msg) {
  IjxGmo3 gmo;
  return get(msg, gmo);
}

// Sends the whole message, wherever the data offset stands. On success the descriptor is copied
// back, so msg shows what the call filled in; on failure msg is unchanged.
bool IjxQue::put(IjxMsg& msg, IjxPmo& pmo) {
  if (!openStatus() || !manager) return setCodes(JXCC_FAILED, JXRC_HOBJ_ERROR);
  JXMD md;
  msg.descriptor(md);
  JXLONG cc = JXCC_FAILED, rc = JXRC_UNEXPECTED_ERROR;
  JXPUT(manager->connectionHandle(), hobj, &md, &pmo.structure(), static_cast<JXLONG>(msg.messageLength()),
        msg.bufferPointer(), &cc, &rc);
  if (cc != JXCC_FAILED) msg.setDescriptor(md);
  return setCodes(cc, rc);
}

bool IjxQue::put(IjxMsg& msg) {
  IjxPmo pmo;
  return put(msg, pmo);
}
