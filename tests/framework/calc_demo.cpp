// Calls the calculator fixture's reflected methods by name, as the "run" command does: each
// argument made from its parameter's signature and text, outputs printed as a reply writes
// them. Log lines the calls cause are printed where they happen.
#include <cstdio>

#include "framework/CalcFixture.h"
#include "system/core/CommandLine.h"

using namespace CalcFixture;

namespace {

// Prints the developer log as it is written.
struct PrintedLog : Log::DelegateRecord {
  Status write(int, unsigned, const char* text) override {
    std::printf("log: %s", text);
    return STATUS_SUCCESS;
  }
};

void run(Object& target, const char* name, const std::vector<const char*>& texts) {
  std::printf("call %s", name);
  for (const char* t : texts) std::printf(" \"%s\"", t);
  std::printf(" on %s\n", target.getDescriptor()->getName().getFullName().c_str());
  List<Argument*> made;
  Status status = callByName(target, name, texts, made);
  std::printf("  status %d\n", status);
  for (Integer i = 0; i < made.getCount(); ++i) {
    String reply, request;
    made[i]->serialize(false, reply);
    made[i]->serialize(true, request);
    std::printf("  %s %lld: %s (request \"%s\")\n", made[i]->isValue() ? "input" : "output", static_cast<long long>(i),
                reply.c_str(), request.c_str());
  }
  for (Argument* a : made) delete a;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: calc_demo\n"
      "Calls the calculator fixture's reflected methods by name, as the \"run\" command does, and\n"
      "prints their outputs and the log lines the calls cause. Takes no argument.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc > 1) return Vexa::commandLineError(kUsage, "calc_demo: takes no argument: %s", argv[1]);
  PrintedLog log;
  Log::delegateRegister("calc-demo", &log);
  Log::enable("calc-demo", "*", Log::DEV);
  {
    Calc calc("calc");
    CalcPlus plus("plus");
    Stone stone("stone");
    run(calc, "clear", {});
    run(calc, "twice", {"21", "__output__"});
    run(calc, "sum", {"2", "3", "__output__"});
    run(calc, "sum", {"two", "4", "99"});
    run(calc, "shout", {"hey", "true", ""});
    run(calc, "describe", {"pump", "plant/north", "true", ""});
    run(calc, "push", {"[a b]", "__output__", ""});
    run(calc, "weigh", {"2", "1.5", "4", "10", "/srv/calc", ""});
    run(calc, "root", {"-1", ""});
    run(calc, "label", {""});
    run(plus, "label", {""});
    run(plus, "sum", {"2", "3", ""});
    run(plus, "twice", {"5", ""});
    run(stone, "describe", {"pump", "x", "false", ""});
    // The same method called directly on an object of another class.
    const Method* describe = Calc::getClassDescriptor()->getMethod("describe");
    List<Argument*> made;
    List<const Argument*> arguments;
    for (Integer i = 0; i < describe->getArguments().getCount(); ++i) {
      made.pushBackItem(describe->getArguments()[i]->createArgument("x"));
      arguments.pushBackItem(made[i]);
    }
    std::printf("describe on a Stone -> %d\n", describe->call(&stone, arguments));
    for (Argument* a : made) delete a;
    std::printf("calc ran %d members\n", calc.runs);
  }
  std::printf("registrations:\n");
  for (Registration& r : registrations()) {
    Vexa::SharedPtr<MethodCaller> caller = r.caller.lock();
    // One reference is the lock taken here.
    std::printf("  %s: signature builder %s, caller references %d\n", r.name, r.signature.lock() ? "alive" : "gone",
                caller ? caller->getRefCountedData()->getDataRefCount() - 1 : 0);
  }
  Log::delegateUnregister("calc-demo");
  return 0;
}
