// vx_syncmgr: the dispatcher. Commands register themselves (see SyncmgrCommands.h).
#include "common/SubCommands.h"

int main(int argc, char** argv) { return tools::runSubCommands("vx_syncmgr", argc, argv); }
