// The fuzz targets' promise check: a broken promise names itself, so that a crash
// input explains its own failure.
#pragma once

#include <cstdio>
#include <cstdlib>

#define require(condition)                                                              \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: requirement failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (false)
