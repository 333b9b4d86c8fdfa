/*
 * Puts one icon in the notification area for the owner window and keeps the NOTIFYICONDATAW filled
 * by the constructor, so later modify and delete calls name the same icon by owner and id. The
 * owner's window procedure passes its messages to handle(), which turns a left-button release into
 * the open action and a context-menu event into the two-item menu. The menu's choice comes back to
 * the owner as WM_COMMAND and through the same handle(). When the first add fails, notify and the
 * destructor do nothing.
 */
#include "host/platform/windows/tray_icon.h"

#include <shellapi.h>

#include "host/platform/windows/wide.h"

namespace vantor::host::windows {
namespace {

// Together with the owner window, this id names the icon in every later Shell_NotifyIconW call.
constexpr UINT kIconId = 1;
// handle() claims any menu WM_COMMAND that carries one of these two ids.
constexpr UINT kOpenCommand = 100;
constexpr UINT kQuitCommand = 101;

template <size_t N>
void copyText(wchar_t (&out)[N], const std::wstring& text) {
  // Copies at most N-1 units and always ends with a terminator, so a long text is cut rather than
  // overflowing the fixed array: a 200-unit tooltip in the 128-unit szTip keeps 127 units.
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(out, n);
  out[n] = L'\0';
}

}  // namespace

TrayIcon::TrayIcon(HWND owner, HICON icon, const std::string& tooltip, const std::string& openText,
                   const std::string& quitText, Actions actions)
    : m_owner(owner), m_openText(toWide(openText)), m_quitText(toWide(quitText)), m_actions(std::move(actions)) {
  m_data.cbSize = sizeof m_data;
  m_data.hWnd = owner;
  m_data.uID = kIconId;
  m_data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
  m_data.uCallbackMessage = kTrayMessage;
  m_data.hIcon = icon;
  copyText(m_data.szTip, toWide(tooltip));
  // m_shown records whether the add succeeded; notify() and the destructor check it.
  m_shown = ::Shell_NotifyIconW(NIM_ADD, &m_data);
  if (m_shown) {
    // Version 4 sets the lparam layout that handle() reads, and it can only be requested for an
    // icon that exists.
    m_data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &m_data);
  }
}

TrayIcon::~TrayIcon() {
  if (m_shown) ::Shell_NotifyIconW(NIM_DELETE, &m_data);
}

void TrayIcon::notify(const std::string& title, const std::string& text) {
  if (!m_shown) return;
  // The copy carries only NIF_INFO, so the stored tooltip and icon stay as they are and the
  // balloon text is not kept in m_data.
  NOTIFYICONDATAW data = m_data;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copyText(data.szInfoTitle, toWide(title));
  copyText(data.szInfo, toWide(text));
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool TrayIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayMessage) {
    // Version 4: the event is the low word of lparam.
    switch (LOWORD(lparam)) {
      case WM_LBUTTONUP:
        if (m_actions.open) m_actions.open();
        break;
      case WM_CONTEXTMENU:  // a right click (or the menu key) on the icon
        showMenu();
        break;
      default:
        break;
    }
    return true;
  }
  // A high word of 0 marks a menu command rather than an accelerator or a control notification.
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    if (LOWORD(wparam) == kOpenCommand && m_actions.open) m_actions.open();
    else if (LOWORD(wparam) == kQuitCommand && m_actions.quit) m_actions.quit();
    else return false;
    return true;
  }
  return false;
}

void TrayIcon::showMenu() {
  // Built afresh on each right click and destroyed once TrackPopupMenu returns, after the user
  // chose an item or dismissed the menu.
  HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING, kOpenCommand, m_openText.c_str());
  ::AppendMenuW(menu, MF_STRING, kQuitCommand, m_quitText.c_str());
  POINT at;
  ::GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  ::SetForegroundWindow(m_owner);
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, m_owner, nullptr);
  ::PostMessageW(m_owner, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

}  // namespace vantor::host::windows
