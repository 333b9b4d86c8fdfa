/*
 * Decides what the page may open. openGuard canonicalizes a path and accepts it only inside the
 * downloads, older downloads or cache folders, or when it is among the granted files. openPath
 * also refuses blocked extensions and anything looksLikeProgram flags, revealing it in its folder
 * instead. revealPath falls back to the folder guard. linkAllowed accepts only https addresses
 * whose host is on the allowlist. The Shell is called only after the matching check has passed.
 */
#include "host/files/opening.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/platform/path_text.h"

namespace vantor::host {
namespace {

// Programs, scripts, installers, shortcuts, disk images and macro documents.
// clang-format off
constexpr std::array<std::string_view, 85> kBlocked = {
    "exe",     "com",       "bat",          "cmd",        "ps1",        "psm1",     "vbs",
    "vbe",     "js",        "jse",          "wsf",        "wsh",        "msi",      "msp",
    "scr",     "pif",       "lnk",          "hta",        "cpl",        "jar",      "reg",
    "inf",     "dll",       "sys",          "appx",       "msix",       "application",
    "gadget",  "url",       "website",      "chm",        "iso",        "img",      "vhd",
    "vhdx",    "library-ms", "search-ms",   "settingcontent-ms",        "msc",      "xll",
    "wsc",     "sct",       "appref-ms",    "rdp",        "diagcab",    "scf",      "ps1xml",
    "ps2",     "ps2xml",    "psc1",         "psc2",       "psd1",       "mst",      "xbap",
    "docm",    "dotm",      "xlsm",         "xltm",       "xlam",       "pptm",     "potm",
    "ppam",    "ppsm",      "sldm",         "mshxml",     "msh",        "msh1",     "msh2",
    "mde",     "mdb",       "accde",        "ade",        "adp",        "ins",      "isp",
    "its",     "jnlp",      "ws",           "vb",         "vbp",        "pyw",      "pyc",
    "py",      "sh",        "bash"};
// clang-format on

std::string asciiLower(std::string s) {
  // Only A-Z change; bytes of multi-byte UTF-8 pass through, so extensions and hosts are
  // lower-cased without any locale.
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isSpaceOrControl(char32_t c) {
  // This set is wider than the one in names.cc: it covers every C0 control and the space (<=
  // 0x20), DEL, the C1 controls up to no-break space 0xA0, and the Unicode space separators.
  return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Scans UTF-8 for white space and control characters (the text is valid
// UTF-8: it came in as a JSON string).
bool hasSpaceOrControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    // Any byte that is not a 1-, 2- or 3-byte lead is read as a 4-byte lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    // The i + k < s.size() bound keeps a truncated last sequence from being read past the end; its
    // partial code point is still checked.
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (isSpaceOrControl(cp)) return true;
    i += len;
  }
  return false;
}

}  // namespace

Result<fs::path> openGuard(const fs::path& path, const AppFolders& folders, const GrantedFiles& granted) {
  // Canonicalizing first resolves links, so a link in Downloads is judged by its target; a path
  // that does not resolve is reported as not found.
  auto canonical = canonicalPath(path);
  if (!canonical) return Error(kOpenNotFoundText);
  for (const auto* folder : {&folders.downloads, &folders.legacyDownloads, &folders.cacheRoot}) {
    auto root = canonicalPath(*folder);
    // A folder that does not exist fails to canonicalize and is skipped, so an absent folder
    // grants nothing.
    if (root && isWithin(canonical.value(), root.value())) return canonical;
  }
  // Granted files match only by exact canonical path, which is the form SaveTable::finish adds.
  if (granted.contains(canonical.value())) return canonical;
  return Error(kOpenDeniedText);
}

bool hasBlockedExtension(const fs::path& path) {
  std::string name = pathToText(path.filename()).value_or("");
  // The extension is what follows the last dot of the file name alone, so "a.exe.txt" gives "txt"
  // and "a." gives "", which is not in the list. A name that does not convert to text becomes ""
  // and has no dot.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = asciiLower(name.substr(dot + 1));
  return std::find(kBlocked.begin(), kBlocked.end(), ext) != kBlocked.end();
}

Result<void> openPath(const fs::path& path, const AppFolders& folders, const GrantedFiles& granted,
                      Shell& shell) {
  auto canonical = openGuard(path, folders, granted);
  if (!canonical) return canonical.error();
  std::error_code ec;
  // On error, is_directory returns false, so the path is treated as a file. A directory skips
  // looksLikeProgram, but its name is still checked against the list.
  bool isFile = !fs::is_directory(canonical.value(), ec);
  if (hasBlockedExtension(canonical.value()) || (isFile && looksLikeProgram(canonical.value()))) {
    auto shown = shell.revealPath(canonical.value());
    // If revealing fails, its error is returned in place of kProgramRefusedText.
    if (!shown) return shown.error();
    return Error(kProgramRefusedText);
  }
  return shell.openPath(canonical.value());
}

Result<void> revealPath(const fs::path& path, const AppFolders& folders, const GrantedFiles& granted,
                        const AllowedFolders& allowed, Shell& shell) {
  auto canonical = openGuard(path, folders, granted);
  if (!canonical) {
    // Any openGuard failure, not-found included, moves on to the folder guard, and the caller then
    // sees that guard's error texts.
    auto guarded = allowed.guard(path);
    if (!guarded) return guarded.error();
    return shell.revealPath(guarded.value());
  }
  return shell.revealPath(canonical.value());
}

bool linkAllowed(const std::string& url, const LinkAllowlist& allowlist) {
  constexpr std::string_view scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  size_t end = url.find_first_of("/?#", scheme.size());
  std::string host = asciiLower(
      url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size()));
  // Only characters of host names: a backslash, "@" or ":" would let a
  // browser read a different host than the one checked here.
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  bool listed = std::find(allowlist.hosts.begin(), allowlist.hosts.end(), host) != allowlist.hosts.end();
  for (const auto& domain : allowlist.domains)
    if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain))) listed = true;
  if (!listed) return false;
  // The whole URL, path and query included, is scanned for white space and controls, and only once
  // the host has passed.
  return !hasSpaceOrControl(url);
}

Result<void> openLink(const std::string& url, const LinkAllowlist& allowlist, Shell& shell) {
  // The store address, when there is one, opens only on an exact match and bypasses both the https
  // rule and the allowlist.
  if (auto store = storeUpdatesAddress(); store && url == *store) return shell.openUri(url);
  if (!linkAllowed(url, allowlist)) return Error(kLinkRefusedText);
  return shell.openUri(url);
}

}  // namespace vantor::host
