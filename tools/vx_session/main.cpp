// vx_session [--port P] [--sweep MS] [--pending MS]: a process that joins the running node root
// as a node session, as a model process does: it serves its own root on the port the node root
// gave it and writes "root.info" beside itself. Exits 1 when it cannot join.
#include "infrastructure/GlobalRoot.h"
#include "noderoot/RootProgram.h"

int main(int argc, char** argv) {
  return RootProgram::run("vx_session", argc, argv, [] {
    Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
    if (holder) {
      GlobalRoot::get()->saveInfosToFile();
    } else {
      // The log then shows that the failed attach left no root behind.
      GlobalRoot::get();
    }
    return holder;
  });
}
