// One running program per user session: a named mutex tells whether another
// instance runs, and a message-only window of a known class receives a later
// start's request to show the window.
//
// Threads: every call on the thread that runs the message loop (the UI
// thread); `onShow` runs there too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vantor::host::windows {

class SingleInstance {
 public:
  // `appId` names the mutex and the window class (per session, per user).
  SingleInstance(std::wstring appId, std::function<void()> onShow);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this is the only instance: it now listens for later starts.
  // False when another instance runs: it has been asked to show its window
  // (and allowed to take the foreground), and this one should end.
  bool claim();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::wstring m_appId;
  std::function<void()> m_onShow;
  HANDLE m_mutex = nullptr;
  HWND m_window = nullptr;
};

}  // namespace vantor::host::windows
