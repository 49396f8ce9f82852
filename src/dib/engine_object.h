#pragma once

namespace tonecut {

// Common base of the engine's objects (the Binarizer and the LevelImage).
// Its destructor releases nothing: each owner frees what it allocated.
class EngineObject {
 public:
  virtual ~EngineObject() = default;
};

}  // namespace tonecut
