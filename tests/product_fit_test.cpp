/*
 * Checks whether a catalog product fits a project, judged by the project's memory needs and by
 * what its processor and motherboard slots already hold. Each case builds a new fixture tower,
 * lets its setup function change needs or slots, then asks about one product, so no case sees the
 * changes of another.
 */
#include "projects/fit.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

TEST(ProductFitTest, Cases) {
  struct Case {
    const char* name;
    std::function<void(Project&)> setup;
    const char* product;
    bool fits;
  };
  const auto none = [](Project&) {};
  // The number is captured by value because the returned setup runs in the loop, long after this
  // call has ended.
  const auto vram = [](std::uint32_t gb) { return [gb](Project& p) { p.needs.min_vram_gb = gb; }; };
  const auto ram = [](std::uint32_t gb) { return [gb](Project& p) { p.needs.min_ram_gb = gb; }; };
  const auto board_ids = [](std::vector<std::string> ids) {
    return [ids](Project& p) { slot(p, SlotRole::Motherboard).product_ids = ids; };
  };
  // Only the pointer is kept, so the id must outlive the table, as a string literal does.
  const auto cpu_owned = [](const char* id) {
    return [id](Project& p) { slot(p, SlotRole::Cpu).choice = Choice::owned_part("processeur", id); };
  };
  // Needs are inclusive minimums: a need of 64 accepts the 64 kit and refuses the 32 one. A slot's
  // product list constrains its partner only when it settles one family: the same socketless
  // processor is refused against one listed board and accepted when two leave the choice open.
  const Case cases[] = {
      {"outside the catalog", none, "rtx-9999", false},
      {"outside the catalog, kind without checks", none, "Case-atx", false},
      {"GPU without need", none, "rtx-3060-12", true},
      {"GPU equal to the need", vram(24), "rtx-3090", true},
      {"GPU under the need", vram(24), "rtx-5080", false},
      {"GPU need applies to any card", vram(33), "rtx-5090", false},
      {"memory kit of exactly the need", ram(64), "ram-64-ddr5", true},
      {"memory kit under the need", ram(64), "ram-32-ddr5", false},
      {"memory kit, type only", board_ids({"msi-b850-gaming"}), "ram-32-ddr5", true},
      {"processor against a board bound by one family", board_ids({"msi-b850-gaming"}), "ryzen-7600", true},
      {"processor without socket against a bound board", board_ids({"msi-b850-gaming"}), "cpu", false},
      {"processor without socket, board open between two", board_ids({"msi-b850-gaming", "msi-x870e-carbon"}),
       "cpu", true},
      {"processor against a board without socket", board_ids({"mb-b850"}), "cpu", true},
      {"processor against a board chosen as an offer",
       [](Project& p) {
         ProjectSlot& board = slot(p, SlotRole::Motherboard);
         board.product_ids = {"mb-b850"};  // the chosen offer decides, not the list
         board.choice = Choice::chosen_offer(fixtures::offer("msi-x870e-tomahawk", 1, 30000, 0));
       },
       "cpu", false},
      {"board without socket against an owned processor", cpu_owned("ryzen-9950x"), "mb-b850", false},
      {"board against an owned processor", cpu_owned("ryzen-9950x"), "msi-x870e-carbon", true},
      {"board against an owned part without reference, bound by one family",
       [](Project& p) {
         // The owned part names no product here, so the slot's list on the next line is what binds
         // the board.
         slot(p, SlotRole::Cpu).choice = Choice::owned_part("processeur");
         slot(p, SlotRole::Cpu).product_ids = {"ryzen-7600"};
       },
       "mb-b850", false},
      {"only the first partner slot counts",
       [](Project& p) {
         // A second Cpu slot is not a valid tower, but the fit reads whatever it is given.
         ProjectSlot extra = slot(p, SlotRole::Cpu);
         // A copy, not a reference, since push_back may move the slots. The first processor slot
         // stays as the fixture made it, and that one decides.
         extra.choice = Choice::owned_part("processeur", "ryzen-7600");
         p.slots.push_back(extra);
       },
       "mb-b850", true},
      {"storage always fits", vram(256), "ssd-nvme-4tb", true},
      {"complete machine fits", vram(256), "dgx-spark", true},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, as the bare true or false would not tell which row
    // failed.
    SCOPED_TRACE(c.name);
    Project p = fixtures::tower();
    c.setup(p);
    EXPECT_EQ(product_fits_project(p, c.product), c.fits);
  }
}

}  // namespace
}  // namespace bw
