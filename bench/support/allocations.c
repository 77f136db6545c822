/*
 * Replaces the allocating half of the malloc family with versions that bump one relaxed atomic
 * counter and pass the request to glibc's __libc_ entry points; free stays glibc's, which fits
 * because the blocks are its own.
 */
#include "allocations.h"

#include <stddef.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static uint32_t allocations;

static void Count(void) { __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED); }

uint32_t ZolBenchAllocations(void) { return __atomic_load_n(&allocations, __ATOMIC_RELAXED); }

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  Count();
  return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  /* Both tests are needed: with 8-byte pointers, 24 is a multiple of 8 but 24 & 23 is 16, so it is
     refused. */
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22; /* EINVAL */
  Count();
  void* block = __libc_memalign(alignment, size);
  if (!block) return 12; /* ENOMEM */
  *out = block;
  return 0;
}
