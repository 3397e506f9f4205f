#include "platform/posix/child_sockets.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reportsdk {
namespace platform {
namespace {

// More than the library ever has open at once (a connection per worker and
// a few being replaced); a socket opened while every slot is taken is not
// noted, and a child then keeps it as before.
constexpr int kSlots = 64;

// Any thread that opens or closes a socket, and the thread that forks. The
// lock guards the slots and is held across socket(), close() and fork(),
// with nothing taken inside it: a leaf below every other lock of the
// library. It is a plain mutex with a static initialiser, so that it needs
// no construction and survives the end of the process.
pthread_mutex_t notesLock = PTHREAD_MUTEX_INITIALIZER;
// Each slot holds a descriptor plus one, so that the zeros of a static
// array are free slots from the start.
int noted[kSlots];

void HoldNotes() { pthread_mutex_lock(&notesLock); }
void ReleaseNotes() { pthread_mutex_unlock(&notesLock); }

// The child's only thread, right after fork(), with the lock held since the
// prepare handler: close() is safe there, and the parent's objects that
// still name these descriptors are never used in the child.
void CloseNotedInChild() {
  for (int& slot : noted) {
    if (slot != 0) close(slot - 1);
    slot = 0;
  }
  ReleaseNotes();
}

}  // namespace

void CloseSocketsInForkedChildren() {
  // Function-local statics are initialised once, also when threads race.
  static const bool installed =
      pthread_atfork(&HoldNotes, &ReleaseNotes, &CloseNotedInChild) == 0;
  (void)installed;
}

int OpenChildClosedSocket(int family, int type, int protocol) {
  CloseSocketsInForkedChildren();
  HoldNotes();
  const int fd = socket(family, type, protocol);
  const int error = errno;
  if (fd >= 0) {
    for (int& slot : noted) {
      if (slot == 0) {
        slot = fd + 1;
        break;
      }
    }
  }
  ReleaseNotes();
  errno = error;
  return fd;
}

void CloseChildClosedSocket(int fd) {
  HoldNotes();
  for (int& slot : noted) {
    if (slot == fd + 1) slot = 0;
  }
  close(fd);
  ReleaseNotes();
}

}  // namespace platform
}  // namespace reportsdk
