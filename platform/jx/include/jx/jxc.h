// JX messaging: constants, the four structures and the procedural calls.
//
// Every structure has fixed-width fields and a fixed size (checked below);
// the structures cross process boundaries whole, in this native layout.
// Name fields hold up to 48 (12 for user identifiers) characters; on input a
// name ends at the first NUL or at the end of its field and trailing blanks
// are trimmed. Names returned in a JXOD, JXGMO or JXPMO are NUL-padded;
// character fields returned in a JXMD are blank-padded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

typedef int32_t JXLONG;
typedef int32_t JXHCONN;
typedef int32_t JXHOBJ;
typedef uint8_t JXBYTE;

// Lengths of character and byte fields.
constexpr int JX_Q_NAME_LENGTH = 48;
constexpr int JX_Q_MGR_NAME_LENGTH = 48;
constexpr int JX_USER_ID_LENGTH = 12;
constexpr int JX_FORMAT_LENGTH = 8;
constexpr int JX_MSG_ID_LENGTH = 24;
constexpr int JX_CORREL_ID_LENGTH = 24;
constexpr int JX_PUT_APPL_NAME_LENGTH = 28;
constexpr int JX_PUT_DATE_LENGTH = 8;  // YYYYMMDD, UTC
constexpr int JX_PUT_TIME_LENGTH = 8;  // HHMMSSTT (hundredths), UTC
// Largest message a queue manager takes.
constexpr JXLONG JX_MAX_MSG_LENGTH = 100 * 1024 * 1024;

// Handles.
constexpr JXHCONN JXHC_UNUSABLE_HCONN = -1;
constexpr JXHOBJ JXHO_UNUSABLE_HOBJ = -1;
constexpr JXHOBJ JXHO_NONE = 0;

// Completion codes.
constexpr JXLONG JXCC_OK = 0;
constexpr JXLONG JXCC_WARNING = 1;
constexpr JXLONG JXCC_FAILED = 2;

// Reason codes.
constexpr JXLONG JXRC_NONE = 0;
constexpr JXLONG JXRC_BACKED_OUT = 2003;
constexpr JXLONG JXRC_BUFFER_ERROR = 2004;
constexpr JXLONG JXRC_BUFFER_LENGTH_ERROR = 2005;
constexpr JXLONG JXRC_CONNECTION_BROKEN = 2009;
constexpr JXLONG JXRC_DATA_LENGTH_ERROR = 2010;
constexpr JXLONG JXRC_HANDLE_NOT_AVAILABLE = 2017;
constexpr JXLONG JXRC_HCONN_ERROR = 2018;
constexpr JXLONG JXRC_HOBJ_ERROR = 2019;
constexpr JXLONG JXRC_MD_ERROR = 2026;
constexpr JXLONG JXRC_MSG_TOO_BIG_FOR_Q = 2030;
constexpr JXLONG JXRC_NO_MSG_AVAILABLE = 2033;
constexpr JXLONG JXRC_NOT_OPEN_FOR_BROWSE = 2036;
constexpr JXLONG JXRC_NOT_OPEN_FOR_INPUT = 2037;
constexpr JXLONG JXRC_NOT_OPEN_FOR_INQUIRE = 2038;
constexpr JXLONG JXRC_NOT_OPEN_FOR_OUTPUT = 2039;
constexpr JXLONG JXRC_OBJECT_IN_USE = 2042;
constexpr JXLONG JXRC_OBJECT_TYPE_ERROR = 2043;
constexpr JXLONG JXRC_OD_ERROR = 2044;
constexpr JXLONG JXRC_OPTION_NOT_VALID_FOR_TYPE = 2045;
constexpr JXLONG JXRC_OPTIONS_ERROR = 2046;
constexpr JXLONG JXRC_Q_DELETED = 2052;
constexpr JXLONG JXRC_Q_FULL = 2053;
constexpr JXLONG JXRC_Q_MGR_NAME_ERROR = 2058;
constexpr JXLONG JXRC_Q_MGR_NOT_AVAILABLE = 2059;
constexpr JXLONG JXRC_SELECTOR_ERROR = 2067;
constexpr JXLONG JXRC_STORAGE_NOT_AVAILABLE = 2071;
constexpr JXLONG JXRC_TRUNCATED_MSG_ACCEPTED = 2079;  // completion code 1
constexpr JXLONG JXRC_TRUNCATED_MSG_FAILED = 2080;    // completion code 2; the message stays queued
constexpr JXLONG JXRC_WAIT_INTERVAL_ERROR = 2090;
constexpr JXLONG JXRC_UNKNOWN_OBJECT_NAME = 2085;
constexpr JXLONG JXRC_OBJECT_ALREADY_EXISTS = 2100;
constexpr JXLONG JXRC_OBJECT_NAME_ERROR = 2152;
constexpr JXLONG JXRC_Q_MGR_QUIESCING = 2161;
constexpr JXLONG JXRC_Q_MGR_STOPPING = 2162;
constexpr JXLONG JXRC_PMO_ERROR = 2173;
constexpr JXLONG JXRC_GMO_ERROR = 2186;
constexpr JXLONG JXRC_UNEXPECTED_ERROR = 2195;
constexpr JXLONG JXRC_CONNECTION_QUIESCING = 2202;

// Object types.
constexpr JXLONG JXOT_Q = 1;
constexpr JXLONG JXOT_Q_MGR = 5;

// Open options.
constexpr JXLONG JXOO_INPUT_AS_Q_DEF = 0x0001;
constexpr JXLONG JXOO_INPUT_SHARED = 0x0002;
constexpr JXLONG JXOO_INPUT_EXCLUSIVE = 0x0004;
constexpr JXLONG JXOO_BROWSE = 0x0008;
constexpr JXLONG JXOO_OUTPUT = 0x0010;
constexpr JXLONG JXOO_INQUIRE = 0x0020;
constexpr JXLONG JXOO_ALTERNATE_USER_AUTHORITY = 0x1000;
constexpr JXLONG JXOO_FAIL_IF_QUIESCING = 0x2000;

// Close options.
constexpr JXLONG JXCO_NONE = 0;

// Get-message options.
constexpr JXLONG JXGMO_NONE = 0;
constexpr JXLONG JXGMO_WAIT = 0x0001;
constexpr JXLONG JXGMO_SYNCPOINT = 0x0002;
constexpr JXLONG JXGMO_NO_SYNCPOINT = 0x0004;
constexpr JXLONG JXGMO_BROWSE_FIRST = 0x0010;
constexpr JXLONG JXGMO_BROWSE_NEXT = 0x0020;
constexpr JXLONG JXGMO_ACCEPT_TRUNCATED_MSG = 0x0040;
constexpr JXLONG JXGMO_FAIL_IF_QUIESCING = 0x2000;
constexpr JXLONG JXGMO_COMPLETE_MSG = 0x10000;

// Get wait interval.
constexpr JXLONG JXWI_UNLIMITED = -1;

// Match options (JXGMO.MatchOptions): select by the JXMD's identifiers.
constexpr JXLONG JXMO_NONE = 0;
constexpr JXLONG JXMO_MATCH_MSG_ID = 0x0001;
constexpr JXLONG JXMO_MATCH_CORREL_ID = 0x0002;

// Put-message options.
constexpr JXLONG JXPMO_NONE = 0;
constexpr JXLONG JXPMO_SYNCPOINT = 0x0002;
constexpr JXLONG JXPMO_NO_SYNCPOINT = 0x0004;
constexpr JXLONG JXPMO_NEW_MSG_ID = 0x0040;
constexpr JXLONG JXPMO_NEW_CORREL_ID = 0x0080;
constexpr JXLONG JXPMO_ALTERNATE_USER_AUTHORITY = 0x1000;
constexpr JXLONG JXPMO_FAIL_IF_QUIESCING = 0x2000;

// Report options: 64 tells the replier to pass the request's correlation
// identifier instead of copying its message identifier.
constexpr JXLONG JXRO_NONE = 0;
constexpr JXLONG JXRO_PASS_CORREL_ID = 64;

// Message types.
constexpr JXLONG JXMT_REQUEST = 1;
constexpr JXLONG JXMT_REPLY = 2;
constexpr JXLONG JXMT_REPORT = 4;
constexpr JXLONG JXMT_DATAGRAM = 8;

// Persistence.
constexpr JXLONG JXPER_NOT_PERSISTENT = 0;
constexpr JXLONG JXPER_PERSISTENT = 1;
constexpr JXLONG JXPER_PERSISTENCE_AS_Q_DEF = 2;

// Priority (0..9) and expiry (tenths of a second).
constexpr JXLONG JXPRI_PRIORITY_AS_Q_DEF = -1;
constexpr JXLONG JXPRI_MAX = 9;
constexpr JXLONG JXEI_UNLIMITED = -1;

// Encoding: the low four bits give the integer byte order.
constexpr JXLONG JXENC_INTEGER_MASK = 0x0000000F;
constexpr JXLONG JXENC_INTEGER_NORMAL = 0x00000001;    // most significant byte first
constexpr JXLONG JXENC_INTEGER_REVERSED = 0x00000002;  // least significant byte first
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr JXLONG JXENC_NATIVE = 0x00000111;
#else
constexpr JXLONG JXENC_NATIVE = 0x00000222;
#endif

// Coded character sets: 0 means the queue manager's (1208, UTF-8).
constexpr JXLONG JXCCSI_Q_MGR = 0;
constexpr JXLONG JXCCSI_UTF8 = 1208;

// Put application type.
constexpr JXLONG JXAT_UNKNOWN = -1;
constexpr JXLONG JXAT_UNIX = 6;

// Formats (8 characters, blank-padded).
#define JXFMT_NONE "        "
#define JXFMT_STRING "JXSTR   "
#define JXFMT_XML "xml     "
#define JXFMT_RF_HEADER_2 "JXHRF2  "

// Identifiers: 24 zero bytes mean "none".
constexpr JXBYTE JXMI_NONE[JX_MSG_ID_LENGTH] = {};
constexpr JXBYTE JXCI_NONE[JX_CORREL_ID_LENGTH] = {};

// Inquiry selectors: integer attributes below 2000, character ones from 2001.
constexpr JXLONG JXIA_FIRST = 1;
constexpr JXLONG JXIA_CURRENT_Q_DEPTH = 3;
constexpr JXLONG JXIA_DEF_PERSISTENCE = 5;
constexpr JXLONG JXIA_DEF_PRIORITY = 6;
constexpr JXLONG JXIA_MAX_MSG_LENGTH = 13;
constexpr JXLONG JXIA_MAX_Q_DEPTH = 15;
constexpr JXLONG JXIA_OPEN_INPUT_COUNT = 17;
constexpr JXLONG JXIA_OPEN_OUTPUT_COUNT = 18;
constexpr JXLONG JXIA_Q_TYPE = 20;
constexpr JXLONG JXIA_DEFINITION_TYPE = 7;
constexpr JXLONG JXIA_LAST = 1999;
constexpr JXLONG JXCA_FIRST = 2001;
constexpr JXLONG JXCA_Q_MGR_NAME = 2015;  // 48 characters
constexpr JXLONG JXCA_Q_NAME = 2016;      // 48 characters
constexpr JXLONG JXCA_LAST = 4000;

// Queue types (JXIA_Q_TYPE) and definition types (JXIA_DEFINITION_TYPE).
constexpr JXLONG JXQT_LOCAL = 1;
constexpr JXLONG JXQT_MODEL = 2;
constexpr JXLONG JXQDT_PREDEFINED = 1;
constexpr JXLONG JXQDT_PERMANENT_DYNAMIC = 2;
constexpr JXLONG JXQDT_TEMPORARY_DYNAMIC = 3;

namespace jx_detail {
inline void blankFill(char* p, size_t n) { std::memset(p, ' ', n); }
}  // namespace jx_detail

// Object descriptor.
struct JXOD {
  char StrucId[4];                           // "JXOD"
  JXLONG Version;                            // 1
  JXLONG ObjectType;                         // JXOT_Q
  char ObjectName[JX_Q_NAME_LENGTH];         // queue, or model when creating a dynamic queue;
                                             // on return the queue really opened
  char ObjectQMgrName[JX_Q_MGR_NAME_LENGTH]; // blank: the connected queue manager
  char DynamicQName[JX_Q_NAME_LENGTH];       // name for a dynamic queue; a trailing '*' is
                                             // replaced by unique characters
  char AlternateUserId[JX_USER_ID_LENGTH];   // with JXOO_ALTERNATE_USER_AUTHORITY
  char ResolvedQName[JX_Q_NAME_LENGTH];      // on return
  JXBYTE Reserved[120];

  JXOD() {
    std::memcpy(StrucId, "JXOD", 4);
    Version = 1;
    ObjectType = JXOT_Q;
    jx_detail::blankFill(ObjectName, sizeof ObjectName);
    jx_detail::blankFill(ObjectQMgrName, sizeof ObjectQMgrName);
    jx_detail::blankFill(DynamicQName, sizeof DynamicQName);
    jx_detail::blankFill(AlternateUserId, sizeof AlternateUserId);
    jx_detail::blankFill(ResolvedQName, sizeof ResolvedQName);
    std::memset(Reserved, 0, sizeof Reserved);
  }
};

// Message descriptor.
struct JXMD {
  char StrucId[4];                            // "JXMD"
  JXLONG Version;                             // 1
  JXLONG Report;                              // JXRO_*
  JXLONG MsgType;                             // JXMT_*
  JXLONG Expiry;                              // tenths of a second, or JXEI_UNLIMITED
  JXLONG Feedback;                            // carried unchanged
  JXLONG Encoding;                            // JXENC_*
  JXLONG CodedCharSetId;                      // JXCCSI_*
  char Format[JX_FORMAT_LENGTH];              // JXFMT_*
  JXLONG Priority;                            // 0..9 or JXPRI_PRIORITY_AS_Q_DEF
  JXLONG Persistence;                         // JXPER_*
  JXBYTE MsgId[JX_MSG_ID_LENGTH];             // none on put: a fresh one is assigned
  JXBYTE CorrelId[JX_CORREL_ID_LENGTH];
  JXLONG BackoutCount;                        // set by the queue manager
  char ReplyToQ[JX_Q_NAME_LENGTH];
  char ReplyToQMgr[JX_Q_MGR_NAME_LENGTH];     // blank on put: the connected queue manager
  char UserIdentifier[JX_USER_ID_LENGTH];     // set by the queue manager on put
  JXLONG PutApplType;                         // set by the queue manager on put
  char PutApplName[JX_PUT_APPL_NAME_LENGTH];  // set by the queue manager on put
  char PutDate[JX_PUT_DATE_LENGTH];           // YYYYMMDD, UTC
  char PutTime[JX_PUT_TIME_LENGTH];           // HHMMSSTT, UTC
  JXBYTE Reserved[108];

  JXMD() {
    std::memcpy(StrucId, "JXMD", 4);
    Version = 1;
    Report = JXRO_NONE;
    MsgType = JXMT_DATAGRAM;
    Expiry = JXEI_UNLIMITED;
    Feedback = 0;
    Encoding = JXENC_NATIVE;
    CodedCharSetId = JXCCSI_Q_MGR;
    std::memcpy(Format, JXFMT_NONE, JX_FORMAT_LENGTH);
    Priority = JXPRI_PRIORITY_AS_Q_DEF;
    Persistence = JXPER_PERSISTENCE_AS_Q_DEF;
    std::memset(MsgId, 0, sizeof MsgId);
    std::memset(CorrelId, 0, sizeof CorrelId);
    BackoutCount = 0;
    jx_detail::blankFill(ReplyToQ, sizeof ReplyToQ);
    jx_detail::blankFill(ReplyToQMgr, sizeof ReplyToQMgr);
    jx_detail::blankFill(UserIdentifier, sizeof UserIdentifier);
    PutApplType = 0;
    jx_detail::blankFill(PutApplName, sizeof PutApplName);
    jx_detail::blankFill(PutDate, sizeof PutDate);
    jx_detail::blankFill(PutTime, sizeof PutTime);
    std::memset(Reserved, 0, sizeof Reserved);
  }
};

// Get-message options.
struct JXGMO {
  char StrucId[4];                      // "JXGM"
  JXLONG Version;                       // 1
  JXLONG Options;                       // JXGMO_*
  JXLONG WaitInterval;                  // milliseconds with JXGMO_WAIT, or JXWI_UNLIMITED
  JXLONG MatchOptions;                  // JXMO_*
  char ResolvedQName[JX_Q_NAME_LENGTH]; // on return
  JXLONG ReturnedLength;                // on return: bytes placed in the buffer
  JXBYTE Reserved[28];

  JXGMO() {
    std::memcpy(StrucId, "JXGM", 4);
    Version = 1;
    Options = JXGMO_NO_SYNCPOINT;
    WaitInterval = 0;
    MatchOptions = JXMO_NONE;
    jx_detail::blankFill(ResolvedQName, sizeof ResolvedQName);
    ReturnedLength = 0;
    std::memset(Reserved, 0, sizeof Reserved);
  }
};

// Put-message options.
struct JXPMO {
  char StrucId[4];                            // "JXPM"
  JXLONG Version;                             // 1
  JXLONG Options;                             // JXPMO_*
  char ResolvedQName[JX_Q_NAME_LENGTH];       // on return
  char ResolvedQMgrName[JX_Q_MGR_NAME_LENGTH];// on return
  JXBYTE Reserved[44];

  JXPMO() {
    std::memcpy(StrucId, "JXPM", 4);
    Version = 1;
    Options = JXPMO_NO_SYNCPOINT;
    jx_detail::blankFill(ResolvedQName, sizeof ResolvedQName);
    jx_detail::blankFill(ResolvedQMgrName, sizeof ResolvedQMgrName);
    std::memset(Reserved, 0, sizeof Reserved);
  }
};

static_assert(sizeof(JXOD) == 336, "JXOD is 336 bytes");
static_assert(sizeof(JXMD) == 364, "JXMD is 364 bytes");
static_assert(sizeof(JXGMO) == 100, "JXGMO is 100 bytes");
static_assert(sizeof(JXPMO) == 152, "JXPMO is 152 bytes");
static_assert(std::is_standard_layout_v<JXOD> && std::is_trivially_copyable_v<JXOD>);
static_assert(std::is_standard_layout_v<JXMD> && std::is_trivially_copyable_v<JXMD>);
static_assert(std::is_standard_layout_v<JXGMO> && std::is_trivially_copyable_v<JXGMO>);
static_assert(std::is_standard_layout_v<JXPMO> && std::is_trivially_copyable_v<JXPMO>);
static_assert(offsetof(JXMD, MsgId) % 4 == 0 && offsetof(JXMD, PutDate) % 4 == 0);

// The published defaults (structure version 1).
inline const JXOD JXOD_DEFAULT{};
inline const JXMD JXMD_DEFAULT{};
inline const JXGMO JXGMO_DEFAULT{};
inline const JXPMO JXPMO_DEFAULT{};

// Procedural calls. Each sets *compCode and *reason; a call succeeded when
// the completion code is not JXCC_FAILED. Queue manager names are read up to
// 48 characters (blank-padded or NUL-terminated).
void JXCONN(const char* qmgrName, JXHCONN* hconn, JXLONG* compCode, JXLONG* reason);
void JXDISC(JXHCONN* hconn, JXLONG* compCode, JXLONG* reason);
void JXOPEN(JXHCONN hconn, JXOD* objDesc, JXLONG options, JXHOBJ* hobj, JXLONG* compCode, JXLONG* reason);
void JXCLOSE(JXHCONN hconn, JXHOBJ* hobj, JXLONG options, JXLONG* compCode, JXLONG* reason);
// bufferLength bytes of buffer receive the message data; *dataLength is the
// message's full length (also on 2079/2080).
void JXGET(JXHCONN hconn, JXHOBJ hobj, JXMD* msgDesc, JXGMO* getOpts, JXLONG bufferLength, void* buffer,
           JXLONG* dataLength, JXLONG* compCode, JXLONG* reason);
void JXPUT(JXHCONN hconn, JXHOBJ hobj, JXMD* msgDesc, JXPMO* putOpts, JXLONG bufferLength, const void* buffer,
           JXLONG* compCode, JXLONG* reason);
void JXPUT1(JXHCONN hconn, JXOD* objDesc, JXMD* msgDesc, JXPMO* putOpts, JXLONG bufferLength,
            const void* buffer, JXLONG* compCode, JXLONG* reason);
// Integer selectors fill intAttrs in order, character selectors fill
// charAttrs in order (48 characters each, blank-padded).
void JXINQ(JXHCONN hconn, JXHOBJ hobj, JXLONG selectorCount, const JXLONG* selectors, JXLONG intAttrCount,
           JXLONG* intAttrs, JXLONG charAttrLength, char* charAttrs, JXLONG* compCode, JXLONG* reason);
void JXCMIT(JXHCONN hconn, JXLONG* compCode, JXLONG* reason);
// From any thread: breaks the connection, so that a call waiting on it (a get
// with a wait) returns at once with 2009, as does every later call but
// JXDISC, which still releases the handle. 2018 for an unknown handle.
void JXCANCEL(JXHCONN hconn, JXLONG* compCode, JXLONG* reason);
void JXBACK(JXHCONN hconn, JXLONG* compCode, JXLONG* reason);
