#pragma once
// The single active timeline drag. The drag framework sets it while a press has turned into a
// drag and clears it at the drop; the idle work postpones auto-saving while one is active.
// UI thread only.
class Drag;

[[nodiscard]] Drag* GetActiveDrag() noexcept;
void SetActiveDrag(Drag* drag) noexcept;
