// Product fit: whether a catalog product may be bought for a project, given its memory needs
// and the parts it already holds or is bound to. Pure: no store, no clock.
#pragma once

#include <optional>
#include <string_view>

#include "records/catalog.h"
#include "records/project.h"

namespace bw {

// True when the product fits the project: a catalog product, a GPU with the VRAM asked for, a
// memory kit with the RAM asked for and the board's memory type, a processor or board with
// the socket of its partner (the first slot of the partner role: its chosen or owned product,
// else its single allowed family; nothing to compare with fits).
bool product_fits_project(const Project& project, std::string_view product_id);

// The position of a catalog id in catalog order, or -1 outside the catalog.
int catalog_position(std::string_view product_id);
// The product the fit compares with for a partner role: the first slot of the role, its chosen
// or owned product, else its single allowed family; -1 when there is nothing to compare with.
int fit_partner(const Project& project, SlotRole role);
// The fit on resolved inputs (catalog positions, -1 for none): product_fits_project is
// product_fits(needs, product, fit_partner(Motherboard), fit_partner(Cpu)).
bool product_fits(const AiNeeds& needs, int product, int board_partner, int cpu_partner);

// The role a product of the category goes into: its own role, Gpu for graphics cards (never
// Gpu2), none for the complete machines.
std::optional<SlotRole> role_of_category(ProductCategory category);

}  // namespace bw
