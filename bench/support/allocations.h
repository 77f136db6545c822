// Heap allocations made by the whole process, counted by the benchmark
// programs' own malloc family (linked into each program, ahead of the C
// library's). The host heap and operator new both end in malloc.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint32_t ZolBenchAllocations(void);
#ifdef __cplusplus
}
#endif
