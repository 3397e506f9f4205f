#pragma once
// How the library learns that it leaves the process, and that the process
// forks.

namespace reportsdk {
namespace platform {

// Runs as the library leaves the process. atProcessEnd is true when the whole
// process ends: on Windows every other thread has then been ended wherever it
// was, maybe holding any lock (of the library, the C runtime or the heap); on
// POSIX other threads may still run. It is false when the library is unloaded
// from a process that goes on, which only Windows tells apart (FreeLibrary);
// no thread of the library runs then, since each holds the library loaded.
using DetachHook = void (*)(bool atProcessEnd);
// Sets the hook once, before it can be needed. Windows runs it from the
// library's DllMain, POSIX at exit() (or at dlclose, which it cannot tell from
// exit), so a program that links the code statically runs it only on POSIX.
void SetDetachHook(DetachHook hook);

// Tells leak checkers that object stays allocated on purpose for the rest of
// the process, also where the library's own data is gone: on POSIX the end
// of the process and an unload look the same to the library, so what it
// keeps alive at process end also outlives a dlclose.
void KeepForTheProcess(const void* object);

// Runs prepare on the thread that forks, before every fork() of the process;
// then parent on it in the parent, and child in the new process, where that
// thread is the only one (pthread_atfork). Windows has no fork. Whether or
// not anyone watches, a forked child closes the sockets that the library had
// open in its parent before child runs; prepare runs before the fork waits
// for any socket being opened or closed, so it may wait for a thread that
// opens one.
using ForkHook = void (*)();
void WatchForks(ForkHook prepare, ForkHook parent, ForkHook child);

}  // namespace platform
}  // namespace reportsdk
