// Agent runtime of the monitoring framework: registration of the agent and its
// subnodes, the framework's main loop, time stamps, history path, framework log.
//
// Registration calls are made before zimmain; they are recorded (zvxfw/runtime.h
// gives tests the record). zimmain(argc, argv) opens the control socket, calls
// the registered table loader once, then serves the socket (zvxconsole is its
// client) until ORV_Shutdown; it returns 0, or 1 when the socket could not be
// set up (the loader is then not called).
//
// Origin node (ORV_GetOriginnode): "<subsystem id>:<host>:<node type>", or
// "<host>:<node type>" without a subsystem id; the host is the short host name
// (up to its first '.') cut so that the whole name has at most 32 characters.
//
// Subnode registrations and deregistrations are pending until
// ORV_Subnode_SendRequest, which makes them visible to requests and returns 0,
// or 7 when nothing was pending.
//
// Result codes: 0 success, 1 bad argument, 4 duplicate, 5 not there.
#pragma once
#include <cstdarg>

class YlorvAutomationCapsule;

extern "C" {

enum { ORV_OK = 0, ORV_BAD_ARGUMENT = 1, ORV_DUPLICATE = 4, ORV_NOT_THERE = 5, ORV_NOTHING_SENT = 7 };

typedef int (*ORV_AgentLoader)(void);
typedef int (*ORV_CommandCallback)(YlorvAutomationCapsule* capsule);

// Product and version. ORV_SetVersionUsingProduct looks up the version recorded
// for the product in the setting ZVX_PRODUCT_VERSION ("PRODUCT=VERSION" entries
// separated by commas; a bare "VERSION" applies to every product; a version is
// 1 to 8 printable characters): when there is one, the product is set with it,
// it is copied to version (cut to size - 1, NUL-terminated) and the result is 0;
// otherwise 5 and nothing changes.
int ORV_SetVersionUsingProduct(const char* product, char* version, int size);
int ORV_SetProduct(const char* product, const char* version);
// Affinities in the order given (1 to 64 characters each).
int ORV_SetAffinity(const char* affinity);
// 1 to 8 characters, no blank or ':'.
int ORV_SetSubsystemId(const char* id);
int ORV_SetNodeType(const char* nodeType);
int ORV_SetCurrency(int first, int second);
int ORV_RegisterAgentLoader(ORV_AgentLoader loader);
// One callback per product; take actions for a node of that product go to it.
int ORV_RegisterCommandCallback(const char* product, ORV_CommandCallback callback);
// Text of one value of an enumerated attribute (1 to 64 characters, e.g.
// "VXCOMMAND.RESULT"); a take-action result message
// "TYPE=ATR;ATTR=<attribute>;ENUM=<value>;~" is shown with it. Registering a
// value again replaces its text (1 to 256 characters). 0, or 1 for a bad argument.
int ORV_RegisterEnumeration(const char* attribute, int value, const char* text);
// The agent's origin node (see above); NUL-terminated, in storage of the
// calling thread that the next call of the thread overwrites.
char* ORV_GetOriginnode(void);

// The main loop; see above.
int zimmain(int argc, char** argv);
// Ends zimmain's loop (any thread, also before zimmain). Returns 0.
int ORV_Shutdown(int how);

// Subnodes: node names of 1 to 32 characters without control characters;
// count affinity texts (const char*) follow. Registering a known name again
// replaces its record.
int ORV_Subnode_Register_nAff(const char* node, const char* product, const char* version, int count, ...);
int ORV_SubnodeRegisterHost(const char* node, const char* info, const char* location, const char* address);
int ORV_Subnode_SendRequest(void);
int ORV_Subnode_Deregister(const char* node);

// Writes 16 characters "CYYMMDDhhmmssmmm" of local time now (C = century digit,
// 1 for 2000-2099); no terminator. Returns 0.
int ORV_GenerateTimeStamp(char* stamp);
// The history directory (ZVX_HISTORY_DIR, default <run dir>/history, read at
// each call), created with mode 0700 when missing; NUL-terminated, no trailing
// blanks, in storage of the calling thread.
char* ORV_GetHistoryPath(void);
// Copies length bytes of from (less at a NUL) to to without trailing blanks and
// NUL-terminates; to must hold length + 1 bytes. A negative length gives "".
void ORV_CopyUnpad(char* to, const char* from, int length);

// Writes "<time> <id> <text>" to the framework log <log dir>/zvxagent.log (log
// dir: ZVX_LOG_DIR, default <run dir>/logs). extra is not used. Control
// characters become blanks. Returns 0, or 1 when the log cannot be written.
int YLORV_insert_log(const char* id, const char* text, const char* extra);
}
