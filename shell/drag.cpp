#include "shell/drag.h"

namespace {
Drag* active = nullptr;
}

Drag* GetActiveDrag() noexcept {
    return active;
}

void SetActiveDrag(Drag* drag) noexcept {
    active = drag;
}
