// Framed cards in the flow of a view: a filled rectangle with a 1-point outline and rounded
// corners around contents laid out 12 points in from every side, as wide as the space left.
// Texts drawn inside wrap at the card's inner right edge. Interface thread only.
#pragma once

#include <imgui.h>

namespace bw::ui {

inline constexpr float CARD_MARGIN = 12;
inline constexpr float CARD_ROUNDING = 2;

// Opens the card at the cursor; its contents follow until the object is destroyed, which draws
// the frame behind them and moves the cursor below the card.
class Card {
 public:
  Card(ImU32 fill, ImU32 stroke);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  ImVec2 start_;
  float width_;
  ImU32 fill_;
  ImU32 stroke_;
};

// Vertical space of `height` points between two items (the item spacing included).
void vertical_space(float height);

}  // namespace bw::ui
