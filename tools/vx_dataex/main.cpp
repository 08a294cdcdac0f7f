// vx_dataex: the dispatcher. Commands register themselves (see DataexCommands.h).
#include "common/SubCommands.h"

int main(int argc, char** argv) { return tools::runSubCommands("vx_dataex", argc, argv); }
