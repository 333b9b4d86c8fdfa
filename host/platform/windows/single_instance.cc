#include "host/platform/windows/single_instance.h"

namespace vantor::host::windows {
namespace {

constexpr UINT kShowRequest = WM_APP + 1;

std::wstring className(const std::wstring& appId) { return appId + L".instance"; }

}  // namespace

SingleInstance::SingleInstance(std::wstring appId, std::function<void()> onShow)
    : m_appId(std::move(appId)), m_onShow(std::move(onShow)) {}

SingleInstance::~SingleInstance() {
  if (m_window) ::DestroyWindow(m_window);
  if (m_mutex) ::CloseHandle(m_mutex);
}

bool SingleInstance::claim() {
  // "Local\" keeps the rule to this logon session: another user's program
  // on the same machine is not this user's.
  std::wstring name = L"Local\\" + m_appId;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    std::wstring cls = className(m_appId);
    DWORD self = ::GetCurrentProcessId();
    for (HWND other = nullptr; (other = ::FindWindowExW(HWND_MESSAGE, other, cls.c_str(), nullptr));) {
      DWORD owner = 0;
      ::GetWindowThreadProcessId(other, &owner);
      if (owner == self && other == m_window) continue;
      // The running instance may bring its window to the front.
      ::AllowSetForegroundWindow(owner);
      ::PostMessageW(other, kShowRequest, 0, 0);
      break;
    }
    return false;
  }
  // Without a mutex there is nothing to hand over to: this instance runs.
  m_mutex = mutex;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  std::wstring cls = className(m_appId);
  wc.lpszClassName = cls.c_str();
  ::RegisterClassExW(&wc);
  m_window = ::CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  return true;
}

LRESULT CALLBACK SingleInstance::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kShowRequest) {
    auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->m_onShow) self->m_onShow();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vantor::host::windows
