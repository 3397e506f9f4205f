#pragma once
// The file handshake between a test and a child process it started: the
// child writes a ready file (made visible by a rename, so the parent never
// reads half of it) and holds what it took until a quit file appears. Every
// wait gives up after a minute (scaled, see test_time.h), so a lost peer
// fails the test instead of hanging it. The parent's side of a child is
// HandshakeChild (handshake_child.h).

#include <string>

namespace reportsdk {
namespace testing {

// Child side: publishes text as the content of readyFile.
void WriteReadyFile(const std::string& readyFile, const std::string& text);
// Child side: returns when quitFile exists (true) or the minute is over.
bool WaitForQuitFile(const std::string& quitFile);

// Parent side: waits for readyFile and reads it into *text; false when it did
// not appear within the minute.
bool ReadReadyFile(const std::string& readyFile, std::string* text);
// Parent side: tells the child to quit.
void WriteQuitFile(const std::string& quitFile);

}  // namespace testing
}  // namespace reportsdk
