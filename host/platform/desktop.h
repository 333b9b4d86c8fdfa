// The desktop program's user interface: one main window whose whole content
// is the web interface, a tray item, and the single-instance rule.
//
// Threads: create(), claimSingleInstance() and run() are called from the
// main thread, which becomes the UI thread. post() and quit() may be called
// from any thread. pickFolder() is for worker threads only (it waits for the
// UI thread); everything else runs on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/platform/platform.h"

namespace vantor::host {

enum class WindowTheme { Light, Dark, System };

// What commands may ask of the window. Absent when there is no window.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Shows the folder chooser and waits for the user; called from a worker
  // thread, never the UI thread. std::nullopt when cancelled.
  virtual std::optional<fs::path> pickFolder(const std::string& title) = 0;
  // The window frame's theme. UI thread.
  virtual void setTheme(WindowTheme theme) = 0;
};

// A click on a link in the page, as the web view reports it.
struct LinkClick {
  std::string uri;
  bool newWindow = false;  // the link's target is a new window ("_blank")
  unsigned button = 0;     // 1 = primary
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// Whether the click leaves the program for the system's handler instead of
// navigating the page: a primary click without Meta or Alt, on a link that
// opens a new window or with Ctrl or Shift held, to an http, https, mailto or
// tel address.
bool opensOutside(const LinkClick& click);

struct DesktopConfig {
  std::string appId;  // identity for the single-instance rule
  std::string title;  // window title, tray tooltip
  int width = 0, height = 0, minWidth = 0, minHeight = 0;
  bool minimized = false;            // start with the window hidden
  fs::path webData;                  // the web view's profile folder (stable across updates)
  fs::path webCache;                 // the web view's cache folder
  fs::path iconDir;                  // where the tray and window icon is written
  std::string openText;              // tray menu: show the window
  std::string quitText;              // tray menu: end the program
  std::function<bool()> keepInTray;  // read by the close rule
  std::function<void(const std::string&)> openExternal;  // links the page sends out
};

class Desktop : public WindowControl {
 public:
  // Fails (with the toolkit's text) when there is no display to show on.
  static Result<std::unique_ptr<Desktop>> create(DesktopConfig config);

  // Checks for another running instance in this user session before any
  // window or tray item exists. When there is one, it is told to show its
  // window and this answers false: the caller ends at once.
  virtual bool claimSingleInstance() = 0;

  // Runs the UI until the program ends: creates the hidden window loading
  // `url`, the tray item, shows the window unless minimized. Answers the exit
  // status.
  virtual int run(const std::string& url) = 0;

  // Runs `task` on the UI thread; tasks run one at a time in posting order.
  virtual void post(std::function<void()> task) = 0;
  // Restores, shows and focuses the main window (each step's failure is ignored).
  virtual void showMainWindow() = 0;
  // Ends the program with status 0, whatever keepInTray says.
  virtual void quit() = 0;
};

}  // namespace vantor::host
