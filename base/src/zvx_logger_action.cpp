// Take-action results of the agent's logger.
#include <cstdio>
#include <cstring>

#include <zvxfw/orv.h>
#include <zvxfw/ylorv.h>

#include "zvx_logger.h"

namespace {

// The registration and the "ATTR=" part of the result message share this constant, because the
// ENUM number only finds its text under the attribute name it was registered with.
constexpr const char* kResultAttribute = "VXCOMMAND.RESULT";

// What each take-action result code means: dispatch, component commands, the
// broker's take actions, and 9000 plus the result of a statistics call.
struct ResultText {
  int code;
  const char* text;
};
// Codes 0 and 9000 both read "success", as 9000 plus a statistics result of 0 is 9000; in the same
// way 9011 is result 11. Logging doesn't look codes up here, so a new code needs a row to get a
// registered text.
constexpr ResultText kResultTexts[] = {
    {0, "success"},
    {9000, "success"},
    {9011, "the command or its waiting record could not be allocated"},
    {9075, "the request has no ORIGINNODE column, so the target node is unknown"},
    {9077, "no command word"},
    {9078, "a required parameter is missing"},
    {9079, "the target subnode does not exist"},
    {9080, "unexpected text in the command (an unknown command word, a second word before the first apostrophe, "
           "text between the parameters, or minutes that are not a positive integer)"},
    {9081, "the broker element is not available (the broker's UUID is not known yet)"},
    {9082, "too many parameters"},
    {9083, "the discovery object does not exist"},
    {9086, "a reply could not be parsed"},
    {9087, "the message flow is not in the execution group"},
    {9088, "the execution group is not in the broker's definitions"},
    {9089, "no definitions, or the execution group has no UUID"},
    {9090, "the command could not be handed to the dispatcher"},
    {9106, "the collector's data lock is busy"},
    {9123, "the broker's shared memory is busy (one of its locks stayed held elsewhere); nothing or not everything "
           "was done, try again"},
    {9148, "the user is not authorised for the target"},
    {9600, "no answer from the broker in time (the outcome is logged when a late reply arrives)"},
    {9601, "the command came back without a reply because its put failed"},
    {9603, "a reply could not be allocated for parsing"},
    {9605, "the component command failed or could not be started"},
    {9606, "no command was run (change properties for the publish/subscribe product)"},
    {9608, "statistics for this user already exist"},
    {9609, "this user has no statistics"},
    {9611, "the statistics sub-collector does not exist"},
    {9612, "the component name is ambiguous"},
};

}  // namespace

void ZVX_Logger::registerTakeActionResults() {
  // The return value is dropped on purpose, so one failed registration doesn't keep the later
  // codes from being registered.
  for (const ResultText& r : kResultTexts) (void)ORV_RegisterEnumeration(kResultAttribute, r.code, r.text);
}

// With a capsule the command text comes from it, commandText is ignored, and the code and message
// are also set in the capsule. Without one the log entry is the only result.
void ZVX_Logger::logTakeActionMessage(YlorvAutomationCapsule* capsule, const char* resultText, int code,
                                      const char* commandText) {
  char result[64];
  // Code 9079 gives "TYPE=ATR;ATTR=VXCOMMAND.RESULT;ENUM=9079;~". Even the longest int fits: 49
  // characters and the NUL.
  std::snprintf(result, sizeof result, "TYPE=ATR;ATTR=%s;ENUM=%d;~", kResultAttribute, code);
  if (capsule) {
    // Holds the 150 bytes that the "%.150s" below lets through, plus the NUL; longer commands are
    // cut in the log only.
    char command[151];
    const char* text = capsule->Command();
    std::snprintf(command, sizeof command, "%.150s", text ? text : "");
    logMessage("zvxalog.010", 0, 0, ZVXA076I, "ssi", command, resultText, code);
    capsule->SetResults(code);
    capsule->SetMessage(result);
  } else {
    char command[151];
    std::snprintf(command, sizeof command, "%.150s", commandText ? commandText : "");
    logMessage("zvxalog.011", 0, 1, ZVXA076I, "ssi", command, resultText, code);
  }
}
