#pragma once
// Named shared memory of the executive's own segments (node memory, CPU barrier) over the
// runtime's shared-memory routine, plus what that routine lacks: mapping a segment whose
// size is read from the segment itself (the node memory is sized by the daemon's CPU
// count, not ours). Names are given without the leading "/".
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
