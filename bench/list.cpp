// List against std::vector on the same element types: append, insert in the middle, copy.
#include <benchmark/benchmark.h>
#include "PeerRatio.h"

#include <vector>

#include "system/text/String.h"

namespace {

template <class T>
T makeItem(int i);
template <>
int makeItem<int>(int i) {
  return i;
}
template <>
String makeItem<String>(int i) {
  return String::format("item number %0", i);
}

template <class T>
void ListAppend(benchmark::State& state) {
  const int n = int(state.range(0));
  T item = makeItem<T>(7);
  for (auto _ : state) {
    List<T> l;
    for (int i = 0; i < n; ++i) l.pushBackItem(item);
    benchmark::DoNotOptimize(l.get());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
template <class T>
void VectorAppend(benchmark::State& state) {
  const int n = int(state.range(0));
  T item = makeItem<T>(7);
  for (auto _ : state) {
    std::vector<T> v;
    for (int i = 0; i < n; ++i) v.push_back(item);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void ListInsertMiddle(benchmark::State& state) {
  const int n = int(state.range(0));
  T item = makeItem<T>(7);
  for (auto _ : state) {
    List<T> l;
    for (int i = 0; i < n; ++i) l.insertItemAt(l.getCount() / 2, item);
    benchmark::DoNotOptimize(l.get());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
template <class T>
void VectorInsertMiddle(benchmark::State& state) {
  const int n = int(state.range(0));
  T item = makeItem<T>(7);
  for (auto _ : state) {
    std::vector<T> v;
    for (int i = 0; i < n; ++i) v.insert(v.begin() + v.size() / 2, item);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <class T>
void ListCopy(benchmark::State& state) {
  const int n = int(state.range(0));
  List<T> src;
  for (int i = 0; i < n; ++i) src.pushBackItem(makeItem<T>(i));
  for (auto _ : state) {
    List<T> copy(src);
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
template <class T>
void VectorCopy(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<T> src;
  for (int i = 0; i < n; ++i) src.push_back(makeItem<T>(i));
  for (auto _ : state) {
    std::vector<T> copy(src);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK_TEMPLATE(ListAppend, int)->Arg(10000);
BENCHMARK_TEMPLATE(VectorAppend, int)->Arg(10000);
BENCHMARK_TEMPLATE(ListAppend, String)->Arg(10000);
BENCHMARK_TEMPLATE(VectorAppend, String)->Arg(10000);
BENCHMARK_TEMPLATE(ListInsertMiddle, int)->Arg(2000);
BENCHMARK_TEMPLATE(VectorInsertMiddle, int)->Arg(2000);
BENCHMARK_TEMPLATE(ListInsertMiddle, String)->Arg(2000);
BENCHMARK_TEMPLATE(VectorInsertMiddle, String)->Arg(2000);
BENCHMARK_TEMPLATE(ListCopy, int)->Arg(10000);
BENCHMARK_TEMPLATE(VectorCopy, int)->Arg(10000);
BENCHMARK_TEMPLATE(ListCopy, String)->Arg(10000);
BENCHMARK_TEMPLATE(VectorCopy, String)->Arg(10000);

VX_PEER("ListAppend<int>", "VectorAppend<int>");
VX_PEER("ListAppend<String>", "VectorAppend<String>");
VX_PEER("ListInsertMiddle<int>", "VectorInsertMiddle<int>");
VX_PEER("ListInsertMiddle<String>", "VectorInsertMiddle<String>");
VX_PEER("ListCopy<int>", "VectorCopy<int>");
VX_PEER("ListCopy<String>", "VectorCopy<String>");
