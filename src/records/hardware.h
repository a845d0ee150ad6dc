// Hardware facts: the documented facts of the catalog products, the free-text catalog search
// that returns them, the GPU-to-power-supply check and the compatibility lines of a project.
//
// Fit is judged only from these fixed facts, never from listing titles. Everything here is
// pure computation on built-in tables; it never fails and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/project.h"

namespace bw {

// The fact sheet of one product; the field names are also the keys of its JSON form.
struct HardwareFacts {
  std::string product_id;  // the id asked for, copied unchanged
  std::string scope;       // what the sheet describes (a model, a family, a system)
  std::optional<std::string> socket;
  std::optional<std::string> memory_type;  // graphics memory for GPUs, module type otherwise
  std::optional<std::uint32_t> ram_gb;     // capacity of a memory kit
  std::optional<std::uint32_t> vram_gb;
  std::optional<std::uint32_t> unified_memory_gb;      // shared by CPU and GPU
  std::optional<std::uint32_t> max_unified_memory_gb;  // largest of a system family
  std::optional<std::string> architecture;
  std::optional<std::string> board_format;
  std::optional<std::uint32_t> cores;
  std::optional<std::uint32_t> memory_slots;
  std::optional<std::uint32_t> max_memory_gb;
  std::optional<std::string> source_url;   // the maker's page the facts come from
  std::optional<std::string> verified_on;  // YYYY-MM-DD
  std::vector<std::string> limits;         // cautions that come with the facts

  friend bool operator==(const HardwareFacts&, const HardwareFacts&) = default;
};

// The verdict of a partial fit check.
enum class FitVerdict { Compatible, Conditional, Incompatible, Incomplete };
// The French label under which a verdict is shown.
std::string_view fit_verdict_label(FitVerdict verdict);

// The result of legacy_power_check.
struct PowerCheck {
  std::string gpu_id;
  std::string psu_id;
  std::optional<std::uint32_t> gpu_watts;  // the GPU's board power
  std::optional<std::uint32_t> psu_watts;  // the supply's rating
  std::string detail;
  FitVerdict verdict = FitVerdict::Incomplete;

  friend bool operator==(const PowerCheck&, const PowerCheck&) = default;
};

enum class CompatStatus { Matched, Conditional, Blocked, Unknown };
// "matched", "conditional", "blocked" or "unknown".
std::string_view compat_status_text(CompatStatus status);

// One compatibility line of a project.
struct CompatCheck {
  std::string detail;
  CompatStatus status = CompatStatus::Unknown;

  friend bool operator==(const CompatCheck&, const CompatCheck&) = default;
};

// The fact sheet of a product; an id without documented facts gets the generic sheet.
HardwareFacts hardware_fact_sheet(std::string_view product_id);
// The board power of a catalog GPU, in watts.
std::optional<std::uint32_t> gpu_board_power(std::string_view product_id);
// The rating of a catalog power supply, in watts.
std::optional<std::uint32_t> psu_rating(std::string_view product_id);
// The single GPU-to-power-supply check (never Incompatible).
PowerCheck legacy_power_check(std::string_view gpu_id, std::string_view psu_id);
// The fact sheets of the catalog products whose display name and id, in lower case, contain
// every word of the query (no word: all), in catalog order; with a role, only the products
// that fill it (Gpu2 takes the graphics cards; complete machines fill no role).
std::vector<HardwareFacts> search_catalog(std::string_view query, std::optional<SlotRole> role);
// The compatibility lines of a project: socket, memory type, memory needs, two GPUs, and the
// owned parts without a catalog reference, in that order.
std::vector<CompatCheck> compatibility_checks(const Project& project);
// True only when the fact is present and equal byte for byte: an absent fact equals nothing.
bool option_text_eq(const std::optional<std::string>& fact, std::string_view wanted);

}  // namespace bw
