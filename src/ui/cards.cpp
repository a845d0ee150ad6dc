#include "ui/cards.h"

#include <algorithm>

namespace bw::ui {

Card::Card(ImU32 fill, ImU32 stroke)
    : start_(ImGui::GetCursorScreenPos()),
      width_(std::max(ImGui::GetContentRegionAvail().x, 2 * CARD_MARGIN)),
      fill_(fill),
      stroke_(stroke) {
  // The frame's size is known only once the contents are laid out: draw them on the upper
  // channel and the frame beneath them at the end.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start_.x + CARD_MARGIN, start_.y + CARD_MARGIN));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width_ - 2 * CARD_MARGIN);
}

Card::~Card() {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = std::max(ImGui::GetItemRectMax().y, start_.y + CARD_MARGIN) + CARD_MARGIN;
  const ImVec2 end(start_.x + width_, bottom);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(start_, end, fill_, CARD_ROUNDING);
  draw->AddRect(start_, end, stroke_, CARD_ROUNDING, 0, 1.0f);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(width_, bottom - start_.y));
}

void vertical_space(float height) {
  ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, height - ImGui::GetStyle().ItemSpacing.y)));
}

}  // namespace bw::ui
