// Plays a video in a WebKitGTK window the way the desktop program's page
// does (a <video> element in a web view with the program's settings) and
// reports whether it played: a frame with picture painted and the playback
// position moving past half a second.
//   video_probe PAGE_DIR [--hold]
// PAGE_DIR holds clip.mp4; the probe writes its page beside it and prints
// the outcome ("played:<position>" or "error:<media error code>") as soon
// as it is known. Exits 0 when the video played, 1 with the media error or the page's last state
// otherwise, 2 when the window could not be made. The outcome comes from the
// page's title, which its script sets once it knows. With --hold it stays
// on screen playing after printing "played:…", until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><body style="margin:0;background:#000">
<video id="v" src="clip.mp4" muted autoplay playsinline style="width:640px;height:480px"></video>
<canvas id="c" width="64" height="48" hidden></canvas>
<script>
const v = document.getElementById("v");
const c = document.getElementById("c").getContext("2d", { willReadFrequently: true });
v.addEventListener("error", () => { document.title = "error:" + (v.error ? v.error.code : 0); });
// A painted frame has colour: the test picture is never all black.
function painted() {
  c.drawImage(v, 0, 0, 64, 48);
  const d = c.getImageData(0, 0, 64, 48).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 90) lit++;
  return lit > 200;
}
v.addEventListener("timeupdate", () => {
  if (v.currentTime > 0.5 && painted()) document.title = "played:" + v.currentTime.toFixed(2);
  else document.title = "playing:" + v.currentTime.toFixed(2);
});
</script></body></html>)";

struct Probe {
  std::string outcome;
  GMainLoop* loop = nullptr;
  bool hold = false;  // stay on screen after playing, for a screenshot
  bool told = false;
};

void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (!title) return;
  probe->outcome = title;
  const bool played = probe->outcome.rfind("played:", 0) == 0;
  if ((!played && probe->outcome.rfind("error:", 0) != 0) || probe->told) return;
  probe->told = true;
  std::printf("%s\n", probe->outcome.c_str());
  std::fflush(stdout);
  // Held on screen, it keeps playing until the caller ends it.
  if (!played || !probe->hold) g_main_loop_quit(probe->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: video_probe PAGE_DIR [--hold]\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ofstream(dir + "/probe.html") << kPage;

  Probe probe;
  probe.loop = g_main_loop_new(nullptr, FALSE);
  probe.hold = argc == 3 && std::string(argv[2]) == "--hold";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "video probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), &probe);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  const std::string uri = "file://" + dir + "/probe.html";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  // The caller's time limit ends a probe that never hears back.
  g_main_loop_run(probe.loop);

  if (!probe.told) std::printf("%s\n", probe.outcome.c_str());
  return probe.outcome.rfind("played:", 0) == 0 ? 0 : 1;
}
