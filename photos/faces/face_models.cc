/*
 * Serves the face networks' manifests and weights as views over bytes built into the binary. With
 * VANTOR_FACE_MODELS_DIR defined, each file is pulled into read-only data by the assembler and
 * placed between a start and an end symbol; each accessor returns the span between them. Otherwise
 * every accessor returns an empty model and faceModelsAvailable() is false. FaceAnalyzer's loader
 * then throws on the empty manifest.
 */
#include "photos/faces/face_models.h"

#ifdef VANTOR_FACE_MODELS_DIR

// Each file between a start and an end symbol of the read-only data.
#if defined(_WIN32)
#define VANTOR_RODATA ".section .rdata,\"dr\"\n"
#else
// The name of the read-only section differs between Windows and other targets.
#define VANTOR_RODATA ".section .rodata\n"
#endif
// .balign 16 aligns each start symbol, and .previous returns to the prior section so later code is
// not placed in read-only data. The extern "C" declarations let C++ refer to the symbols by their
// unmangled names.
#define VANTOR_EMBED(symbol, file)                                               \
  asm(VANTOR_RODATA ".balign 16\n"                                               \
      ".globl vantor_" #symbol "_start\nvantor_" #symbol "_start:\n"             \
      ".incbin \"" VANTOR_FACE_MODELS_DIR "/" file "\"\n"                        \
      ".globl vantor_" #symbol "_end\nvantor_" #symbol "_end:\n.previous\n");    \
  extern "C" const char vantor_##symbol##_start[];                              \
  extern "C" const char vantor_##symbol##_end[];

VANTOR_EMBED(ssd_manifest, "ssd_mobilenetv1_model-weights_manifest.json")
VANTOR_EMBED(ssd_weights, "ssd_mobilenetv1_model.bin")
VANTOR_EMBED(landmark_manifest, "face_landmark_68_model-weights_manifest.json")
VANTOR_EMBED(landmark_weights, "face_landmark_68_model.bin")
VANTOR_EMBED(recognition_manifest, "face_recognition_model-weights_manifest.json")
VANTOR_EMBED(recognition_weights, "face_recognition_model.bin")

namespace vantor::faces {

namespace {
// The length is the distance from the start symbol to the end symbol.
std::string_view span(const char* start, const char* end) { return {start, static_cast<size_t>(end - start)}; }
}  // namespace

// This is true because the files are embedded at build time; a missing file stops assembly.
bool faceModelsAvailable() { return true; }
EmbeddedModel detectorModel() {
  return {span(vantor_ssd_manifest_start, vantor_ssd_manifest_end), span(vantor_ssd_weights_start, vantor_ssd_weights_end)};
}
EmbeddedModel landmarkModel() {
  return {span(vantor_landmark_manifest_start, vantor_landmark_manifest_end),
          span(vantor_landmark_weights_start, vantor_landmark_weights_end)};
}
EmbeddedModel recognitionModel() {
  return {span(vantor_recognition_manifest_start, vantor_recognition_manifest_end),
          span(vantor_recognition_weights_start, vantor_recognition_weights_end)};
}

}  // namespace vantor::faces

#else

namespace vantor::faces {
bool faceModelsAvailable() { return false; }
EmbeddedModel detectorModel() { return {}; }
EmbeddedModel landmarkModel() { return {}; }
EmbeddedModel recognitionModel() { return {}; }
}  // namespace vantor::faces

#endif
