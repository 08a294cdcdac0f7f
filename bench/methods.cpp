// Reflected method calls next to the plain C++ that does the same work: a call by name with
// text arguments and a text result ("sum 2 3") against a direct virtual call with
// std::from_chars and std::to_chars of the same numbers, and the typed caller with zero and
// five arguments against direct virtual calls.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"

#include <charconv>
#include <cstring>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/ValueDescriptors.h"

namespace {

// The members are kept out of line so that the direct calls stay real calls, as the bound
// ones are.
class BenchCalc : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  [[gnu::noinline]] virtual Status sum(int a, int b, int* out) {
    *out = a + b;
    return STATUS_SUCCESS;
  }
  [[gnu::noinline]] virtual Status tick() {
    ++ticks;
    return STATUS_SUCCESS;
  }
  [[gnu::noinline]] virtual Status mix(int a, double b, const String& c, bool d, int* out) {
    *out = a + int(b) + int(c.getCount()) + int(d);
    return STATUS_SUCCESS;
  }
  int ticks = 0;

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BenchCalc, Object>::build("Bench::Calc", [](auto& b) {
      MethodBuilder sum, tick, mix;
      sum.create(&BenchCalc::sum);
      tick.create(&BenchCalc::tick);
      mix.create(&BenchCalc::mix);
      b.descriptor().addMethod("sum", sum);
      b.descriptor().addMethod("tick", tick);
      b.descriptor().addMethod("mix", mix);
    });
  }
};

// The "run" command's work: look the method up, make its arguments from text, call, write
// the output as text, delete the arguments.
void CallByNameWithText(benchmark::State& state) {
  BenchCalc calc;
  Object* target = &calc;
  String name("sum");
  String texts[3] = {"2", "3", ""};
  String reply;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    const Method* method = target->getDescriptor()->getMethod(name);
    List<const Argument*> arguments;
    for (Integer i = 0; i < 3; ++i) arguments.pushBackItem(method->getArguments()[i]->createArgument(texts[i]));
    benchmark::DoNotOptimize(method->call(target, arguments));
    arguments[2]->serialize(false, reply);
    for (const Argument* a : arguments) delete a;
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(CallByNameWithText);

void DirectCallWithCharConv(benchmark::State& state) {
  BenchCalc calc;
  BenchCalc* target = &calc;
  const char* texts[2] = {"2", "3"};
  String reply;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(texts);
    int a = 0, b = 0, out = 0;
    std::from_chars(texts[0], texts[0] + std::strlen(texts[0]), a);
    std::from_chars(texts[1], texts[1] + std::strlen(texts[1]), b);
    benchmark::DoNotOptimize(target->sum(a, b, &out));
    char buffer[16];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, out).ptr;
    *end = 0;
    reply = buffer;
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(DirectCallWithCharConv);

void TypedCallerZero(benchmark::State& state) {
  BenchCalc calc;
  const Method* method = BenchCalc::getClassDescriptor()->getMethod("tick");
  const MethodCaller* caller = method->getCaller().get();
  List<const Argument*> none;
  const Object* target = &calc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(caller->call(method, target, none));
  }
}
BENCHMARK(TypedCallerZero);

void DirectCallZero(benchmark::State& state) {
  BenchCalc calc;
  BenchCalc* target = &calc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(target->tick());
  }
}
BENCHMARK(DirectCallZero);

void TypedCallerFive(benchmark::State& state) {
  BenchCalc calc;
  const Method* method = BenchCalc::getClassDescriptor()->getMethod("mix");
  const MethodCaller* caller = method->getCaller().get();
  int a = 1, out = 0;
  double b = 2.5;
  String c("abc");
  bool d = true;
  TypedArgumentValue<int> a0(a);
  TypedArgumentValue<double> a1(b);
  TypedArgumentValue<String> a2(c);
  TypedArgumentValue<bool> a3(d);
  TypedArgumentPointer<int> a4(&out);
  List<const Argument*> arguments;
  for (const Argument* x : {static_cast<const Argument*>(&a0), static_cast<const Argument*>(&a1),
                            static_cast<const Argument*>(&a2), static_cast<const Argument*>(&a3),
                            static_cast<const Argument*>(&a4)})
    arguments.pushBackItem(x);
  const Object* target = &calc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(caller->call(method, target, arguments));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(TypedCallerFive);

void DirectCallFive(benchmark::State& state) {
  BenchCalc calc;
  BenchCalc* target = &calc;
  int a = 1, out = 0;
  double b = 2.5;
  String c("abc");
  bool d = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(target->mix(a, b, c, d, &out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(DirectCallFive);

}  // namespace

VX_FLOOR("CallByNameWithText", "DirectCallWithCharConv");
VX_FLOOR("TypedCallerZero", "DirectCallZero");
VX_FLOOR("TypedCallerFive", "DirectCallFive");
