// The command line of vx_xa: options, usage text, dispatch and exit statuses.
#include <cstdio>
#include <cstring>

#include "zvx_translator.h"

// The count includes the program name, so 2 is an option alone and 3 an option with its MSN.
// Earlier state is cleared first, so a refused command line leaves mode 0 and no MSN. For example,
// "vx_xa -p" gives mode 1 and a null getMsn.
int Translator::parseCommand(int argc, char** argv) {
  static const struct {
    const char* option;
    int mode;
  } kOptions[] = {{"-p", kModePut}, {"-g", kModeGet}, {"-r", kModeRemove}, {"-i", kModeInstance}};
  mode = kModeNone;
  hasMsn = false;
  msn.clear();
  if ((argc != 2 && argc != 3) || !argv || !argv[1]) {
    usage();
    return kResultUsage;
  }
  for (const auto& o : kOptions)
    if (std::strcmp(argv[1], o.option) == 0) mode = o.mode;
  if (mode == kModeNone) {
    usage();
    return kResultUsage;
  }
  // hasMsn is kept apart from the text so that an empty argument still differs from a missing one:
  // getMsn then returns an empty string, not null.
  if (argc == 3 && argv[2]) {
    msn = argv[2];
    hasMsn = true;
  }
  return kResultOk;
}

int Translator::process() {
  char* m = getMsn();
  switch (mode) {
    // The second step runs only when the first returned 0, so a stream that fails to read does not
    // touch the parameter file.
    case kModePut: {
      int rc = readConfigFromAPI(m);
      return rc == kResultOk ? fillConfigToFile(m) : rc;
    }
    case kModeGet: {
      int rc = loadConfigFromFile(m);
      return rc == kResultOk ? writeConfigToAPI(m) : rc;
    }
    case kModeRemove: return removeConfigFromFile(m);
    case kModeInstance: return getInstanceName(m);
    default: usage(); return kResultUsage;
  }
}

void Translator::usage() {
  std::fputs(
      "Usage (where MSN is the Managed System Name):\n"
      "  -p <MSN>  #Sets the config for the given instance. <MSN> can be left blank\n"
      "            #for a single instance agent, or when creating a new agent instance\n"
      "  -g <MSN>  #Gets the config for the given instance. <MSN> is required; the\n"
      "            #default instance's is <host>:ZVXA.\n"
      "  -r <MSN>  #Removes the configuration for the given agent instance\n"
      "  -i <MSN>  #Returns the agent's instance name from the given MSN. This can be\n"
      "            #used to start/stop agent instances. Agents that do not support\n"
      "            #multiple instances return nothing.\n",
      stderr);
}

// Several results share one exit status: 1 (stream unparsed) gives 4, 6 (bad tag) and 7 both give
// 6, and 10 (no match) gives 2. Usage, 100, falls to the default, 1.
int Translator::convertReturnCode(int result) {
  switch (result) {
    case 0: return 0;
    case 1: case 2: case 3: case 8: return 4;
    case 4: case 5: case 6: case 7: return 6;
    case 9: return 3;
    case 10: return 2;
    default: return 1;
  }
}

void ZVX_TranslatorRefuse(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vx_xa: %s: %s\n", what.c_str(), why.c_str());
}
