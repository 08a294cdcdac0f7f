#pragma once
// One byte of a shared file per side, write-locked with an open-file-description lock: the
// lock belongs to the descriptor, so closing it or the death of the process frees the byte,
// and the other side learns of the death by testing that byte.
#include <fcntl.h>

namespace ByteLocks {

inline flock byteLock(short type, short byte) {
  flock l{};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  return l;
}

// Takes byte of fd; false when it cannot (another holds it, or no such lock here).
inline bool hold(int fd, short byte) {
  flock mine = byteLock(F_WRLCK, byte);
  return fd >= 0 && fcntl(fd, F_OFD_SETLK, &mine) == 0;
}

// 1 when another descriptor holds byte of fd, 0 when it is free, -1 when it cannot be told.
inline int heldByOther(int fd, short byte) {
  flock probe = byteLock(F_WRLCK, byte);
  if (fd < 0 || fcntl(fd, F_OFD_GETLK, &probe) != 0) return -1;
  return probe.l_type != F_UNLCK ? 1 : 0;
}

}  // namespace ByteLocks
