// vx_xa: converts between the framework's configuration stream and the
// agent's XML parameter file, and manages the agent's instance files.
#include <zvxfw/fen1.h>

#include "zvx_translator.h"

int main(int argc, char** argv) {
  FEN1_Main(&argc, &argv, "vx_xa");
  ZVX_Translator translator;
  int result = translator.parseCommand(argc, argv);
  if (result == kResultOk) result = translator.process();
  int status = Translator::convertReturnCode(result);
  translator.dumpObject();
  return status;
}
