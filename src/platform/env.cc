#include "platform/env.h"

namespace reportsdk {
namespace platform {

Env::~Env() = default;

ThreadHandle Env::StartThread(ThreadProc proc, void* argument, uint32_t* threadId,
                             uint32_t* error) {
  return BeginThread(proc, argument, threadId, error);
}

uint32_t Env::RandomUInt32() {
  Guid guid{};
  CreateGuid(&guid);
  return guid.data1;
}

int Env::ReceiveNow(SocketHandle socket, char* buffer, int length) {
  const int ready = WaitReadable(socket, 0);
  if (ready == 0) return kNothingArrived;
  if (ready < 0) return -1;
  return ReceiveOrNothing(socket, buffer, length);
}

int Env::ReceiveOrNothing(SocketHandle socket, char* buffer, int length) {
  const int received = Receive(socket, buffer, length);
  if (received < 0 && LastSocketError() == kWsaEWouldBlock) return kNothingArrived;
  return received;
}

}  // namespace platform
}  // namespace reportsdk
