// The photos layer: the photo library (timeline), places, on-device
// recognition of faces, things and text, and the results shared between the
// account's devices. It sits above the engine and below demo, services and
// the bridge: it reads the drive through the engine's rooms and never talks
// to the page or the command line itself (services do).
//
// Namespace vantor::photos. Sub-folders (places/, faces/, …) join the
// vantor_photos library by convention.
#pragma once

namespace vantor::photos {}
