// Message service over the catalogue file and time break-down.
//
// Catalogue format (UTF-8 text, one message a line):
//   ZVXA000I The agent started on node %2. %1
// an 8-character identifier (4 capital letters, 3 digits, a capital severity
// letter), one blank, the text. %1 .. %11 stand for the inserts in order (%10
// and %11 are read as two digits; %12 is insert 1 followed by "2"); an insert
// not given renders as empty; "%%" is one percent sign. Lines that begin with
// '#' and blank lines are ignored. A line that is not of this form (or not
// UTF-8, or longer than 4096 bytes) is malformed and skipped; the first line of
// an identifier wins.
// zehmsom: NotThere when the file does not exist; BadObject when it cannot be
// read, is larger than 4 MiB, or has no well-formed line or more malformed
// lines than well-formed ones; BadArgument for a bad name; Shortage when no
// handle is free.
// zehmswm writes "<time> ZVXAnnnS text" to the message log <log dir>/messages.log
// (log dir: ZVX_LOG_DIR, default <run dir>/logs) and to the trace; control
// characters in the text become blanks.
// zehmsrm fills text (256 bytes) with "ZVXAnnnS - text" (the text proper starts
// at index 11), cut before 256 bytes without splitting a UTF-8 character, and
// second (80 bytes) with "ZVXAnnnS Information|Warning|Error".
// An identifier not in the catalogue gets the text
//   "Message text not in catalogue. Inserts: <insert 1>; <insert 2>; ..."
// and the call returns NotThere after writing or formatting it. Null inserts
// are empty texts. More than 11 inserts, a bad handle or a null identifier:
// BadArgument, nothing written.
#pragma once
#include <cstdint>
#include <ctime>

extern "C" {

typedef uint64_t ZEHM_Handle;  // 8-byte catalogue handle

// Status values 0..11 (names in ZOR1_NAM).
enum {
  ZEHM_Success = 0, ZEHM_BadArgument, ZEHM_BadObject, ZEHM_BusyObject, ZEHM_Duplicate, ZEHM_NotThere,
  ZEHM_ProtocolError, ZEHM_Shortage, ZEHM_SystemError, ZEHM_UnknownError, ZEHM_Warning, ZEHM_Authority
};
extern const char ZOR1_NAM[12][20];

// Opens a catalogue; returns a status.
int zehmsom(const char* fileName, int nameLength, ZEHM_Handle* handle);
// Writes message msgId to the framework's message log with count inserts (const char*).
int zehmswm(ZEHM_Handle handle, const char* msgId, int count, ...);
// Formats message msgId into text (256 bytes) and second (80 bytes).
int zehmsrm(ZEHM_Handle handle, const char* msgId, char* text, char* second, int count, ...);
int zehmscm(ZEHM_Handle handle);
// Breaks seconds since 1970 down to local time.
int zehreltm(time_t seconds, struct tm* out);
}
