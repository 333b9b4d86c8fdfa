// The media layer: the music library and the player's state, and videos.
// It sits above the engine and photos and below demo, services and the
// bridge: it reads the drive through the engine's rooms and never talks to
// the page or the command line itself (services do).
//
// Namespace vantor::media. Sub-folders (music/, video/, …) join the
// vantor_media library by convention.
#pragma once

namespace vantor::media {}
