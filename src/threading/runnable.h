#pragma once
// Work that a CThread runs on its own thread.

namespace reportsdk {

// Work handed to a thread. Run is called once, on the started thread; the
// object belongs to whoever created it and must outlive that thread.
class CRunnable {
 public:
  virtual ~CRunnable() = default;
  virtual void Run() = 0;
};

// Adapter that lets a CThread keep what its thread calls alive by shared
// pointer without owning the runnable itself. Used on the started thread only;
// no lock.
class CRunnableHolder : public CRunnable {
 public:
  explicit CRunnableHolder(CRunnable* runnable) : runnable_(runnable) {}
  // Never destroys the held runnable: it is not ours.
  ~CRunnableHolder() override = default;
  void Run() override { runnable_->Run(); }

 private:
  CRunnable* runnable_;
};

}  // namespace reportsdk
