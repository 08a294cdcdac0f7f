#pragma once
// Mapping of named POSIX shared memory for the executive's own segments (node memory, CPU
// barrier) until the runtime's one shared-memory routine takes their place. Names are given
// without the leading "/". Segments are created with mode 0600.
#include <sys/types.h>

#include <cstddef>

namespace vexa_shm {
// Removes a leftover of that name, creates it exclusively, sizes and maps it (zero-filled).
void* create(const char* name, size_t length, int* fd);
// Maps an existing segment; length 0 maps the segment's whole size, stored in *length.
void* open(const char* name, size_t* length, int* fd);
void close(void* address, size_t length, int fd);
void unlink(const char* name);
bool exists(const char* name);
}  // namespace vexa_shm
