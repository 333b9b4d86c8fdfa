// The notification-area icon: tooltip, a two-item menu on a right click,
// the main window on a left click (on release), and balloon notices.
//
// Threads: the UI thread only; `owner` is the window whose procedure
// forwards kTrayMessage and WM_COMMAND to handle().
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vantor::host::windows {

inline constexpr UINT kTrayMessage = WM_APP + 2;

class TrayIcon {
 public:
  struct Actions {
    std::function<void()> open;  // left click, "Abrir …"
    std::function<void()> quit;  // "Sair do …"
  };
  TrayIcon(HWND owner, HICON icon, const std::string& tooltip, const std::string& openText,
           const std::string& quitText, Actions actions);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool shown() const { return m_shown; }
  // A balloon notice next to the icon.
  void notify(const std::string& title, const std::string& text);
  // Handles the icon's messages and menu commands; true when it was one.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void showMenu();

  HWND m_owner;
  NOTIFYICONDATAW m_data{};
  std::wstring m_openText, m_quitText;
  Actions m_actions;
  bool m_shown = false;
};

}  // namespace vantor::host::windows
