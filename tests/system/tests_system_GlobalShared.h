#pragma once
// The singleton type that the Global test and its plug-in share.
struct GlobalSingleton {
  int value = 42;
};
