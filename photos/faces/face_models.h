// The weights of the face networks, embedded in the program at build time
// from the pinned model package (tools/face-models): one executable carries
// them on every platform, with no file to find at run time.
//
// A build made without the package has no models: faceModelsAvailable()
// is false and analysis fails with a worded error.
#pragma once

#include <string_view>

namespace vantor::faces {

struct EmbeddedModel {
  std::string_view manifest;  // the weights manifest (JSON)
  std::string_view weights;   // its single weight file
};

bool faceModelsAvailable();
// Empty views when the build has no models.
EmbeddedModel detectorModel();
EmbeddedModel landmarkModel();
EmbeddedModel recognitionModel();

}  // namespace vantor::faces
