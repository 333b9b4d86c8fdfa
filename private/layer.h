// The private layer: the encrypted vault, the PIN lock and notes. It sits
// above the engine, photos and media and below demo, services and the
// bridge. Secrets (keys, PINs, note contents) stay inside it: what leaves
// it is ciphertext, a verdict or what the user asked to see.
//
// `private` is a C++ keyword, so the code here lives in namespaces named
// after what it is (vantor::vault, vantor::notes, …). Sub-folders (vault/,
// pin/, notes/, …) join the vantor_private library by convention.
#pragma once
