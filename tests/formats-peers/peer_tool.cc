// Command-line face of the media format readers for the cross-checks against
// exiftool and mutagen:
//   formats_peer_tool exif FILE
//   formats_peer_tool tags FILE
//   formats_peer_tool write IN OUT [field=value ...]   (title, artist, album,
//       albumArtist, genre, track, disc, year; "field=" empties a field)
// Prints one JSON object.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/audio_tags.h"
#include "formats/exif.h"
#include "formats/id3.h"

namespace {

using vantor::formats::ExifRecord;
using vantor::formats::TagRecord;

// Throws when the file cannot be opened; the try around main turns that into the message on
// standard error and exit code 1.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets the key only when the optional holds a value, so a field the reader did not find is left
// out of the object instead of being written as null.
template <typename T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// Two lower-case digits per byte, high nibble first: the byte 0xA5 becomes "a5". An empty vector
// gives an empty string.
std::string hex(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

nlohmann::json exifJson(const ExifRecord& r) {
  // Starts as an empty object so that a file with no fields found still prints "{}" rather than
  // null.
  nlohmann::json j = nlohmann::json::object();
  put(j, "taken", r.taken);
  put(j, "make", r.make);
  put(j, "model", r.model);
  put(j, "fnumber", r.fnumber);
  put(j, "exposure", r.exposure);
  put(j, "iso", r.iso);
  put(j, "focal", r.focal);
  put(j, "width", r.width);
  put(j, "height", r.height);
  // The position is written as a two-element array, latitude first.
  if (r.geo) j["geo"] = {r.geo->latitude, r.geo->longitude};
  return j;
}

nlohmann::json tagsJson(const TagRecord& r) {
  nlohmann::json j = nlohmann::json::object();
  put(j, "title", r.title);
  put(j, "artist", r.artist);
  put(j, "albumArtist", r.albumArtist);
  put(j, "album", r.album);
  put(j, "track", r.track);
  put(j, "disc", r.disc);
  put(j, "year", r.year);
  put(j, "genre", r.genre);
  put(j, "duration", r.duration);
  put(j, "need", r.need);
  // The picture's bytes go out as hex so that the JSON stays plain text.
  if (r.cover) j["cover"] = {{"mime", r.cover->mime}, {"data", hex(r.cover->data)}};
  // Written as a two-element array: offset, then length.
  if (r.next) j["next"] = {r.next->offset, r.next->length};
  return j;
}

}  // namespace

// The function-try-block catches any std::exception from reading, parsing or writing and exits 1.
// Wrong usage exits 2 and a success exits 0.
int main(int argc, char** argv) try {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "exif") {
    std::cout << exifJson(vantor::formats::readExif(readFile(args[1]))).dump() << "\n";
  } else if (args.size() >= 2 && args[0] == "tags") {
    auto bytes = readFile(args[1]);
    std::cout << tagsJson(vantor::formats::readTags(bytes, bytes.size())).dump() << "\n";
  } else if (args.size() >= 3 && args[0] == "write") {
    vantor::formats::Id3Fields f;
    // Field arguments start after "write IN OUT", at index 3.
    for (size_t i = 3; i < args.size(); ++i) {
      size_t eq = args[i].find('=');
      if (eq == std::string::npos) throw std::runtime_error("bad field " + args[i]);
      std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
      // Numeric fields are parsed by n. An empty value gives 0 instead of letting stoi throw on
      // "". A value that is not a number makes stoi throw, which exits 1.
      auto n = [&] { return value.empty() ? 0 : std::stoi(value); };
      if (key == "title")
        f.title = value;
      else if (key == "artist")
        f.artist = value;
      else if (key == "album")
        f.album = value;
      else if (key == "albumArtist")
        f.albumArtist = value;
      else if (key == "genre")
        f.genre = value;
      else if (key == "track")
        f.track = n();
      else if (key == "disc")
        f.disc = n();
      else if (key == "year")
        f.year = n();
      else
        throw std::runtime_error("unknown field " + key);
    }
    auto out = vantor::formats::writeId3(readFile(args[1]), f);
    std::ofstream(args[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    // Prints an empty object so that every successful mode prints JSON.
    std::cout << "{}\n";
  } else {
    std::cerr << "usage: formats_peer_tool exif|tags FILE | write IN OUT [field=value ...]\n";
    return 2;
  }
  return 0;
} catch (const std::exception& e) {
  std::cerr << e.what() << "\n";
  return 1;
}
