// The interpreter of short French text commands ("combien pour une 3090 ?", "mets en pause"):
// the recognised intent, a French reply and, where an agent tool would carry it out, that
// tool's name and arguments. It only proposes: it writes nothing, starts nothing and sets no
// watch. The briefing and price requests read the store to give a more useful reply.
//
// Whatever is typed or pasted into the command box gets an answer; the work grows with the
// length of the text only (plain substring searches and one amount pattern without
// backtracking across the text). Runs on the caller's thread with the caller's Store.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"

namespace bw {

class Store;
struct Project;

inline constexpr std::string_view kCommandHelpText =
    "Exemples : « briefing », « combien pour une 3090 ? », « préviens-moi si la 3090 passe sous 600 € », « où en "
    "est ma tour ? », « mets en pause », « aide ».";

// The proposed action for a command; never carried out here.
struct CommandInterpretation {
  std::string intent;  // help, watch, briefing, fair_price, pause, resume, offline, compose, unknown
  std::string reply;
  std::optional<std::string> tool;  // set_watch, briefing, fair_price or build_configuration
  nlohmann::json arguments = nlohmann::json::object();  // the tool's arguments; {} when none
  bool executable = false;  // true for help and the read-only proposals; a watch awaits confirmation

  friend bool operator==(const CommandInterpretation&, const CommandInterpretation&) = default;
};

// What a briefing request quotes of the briefing: its headline and, when it lists any event,
// the kind label and title of the first.
struct BriefingGist {
  std::string headline;
  std::optional<std::string> first_kind_label;  // both present or both absent
  std::optional<std::string> first_title;
};

// Builds the briefing of a project since an instant and gives its gist (the briefing module
// supplies it; tests give a fixed one).
using BriefingReader = std::function<Result<BriefingGist>(Store&, const Project&, timeutil::Instant since)>;

// The reader of the briefing module itself: the headline and the first fact of `build_briefing`.
BriefingReader briefing_reader(const timeutil::Clock& clock);

// The interpretation of a command. A text that is blank after trimming is "Commande vide"; a
// failure to read the last project, the briefing or the price band is returned unchanged.
// Every other text, however odd (invalid UTF-8, megabytes), gets an interpretation.
Result<CommandInterpretation> interpret_text_command(Store& store, std::string_view text,
                                                     const BriefingReader& briefing,
                                                     const timeutil::Clock& clock = timeutil::system_clock());

// {"arguments", "executable", "intent", "reply", "tool"} with the tool null when absent.
nlohmann::json interpretation_to_value(const CommandInterpretation& interpretation);

// --- Steps of the interpretation, on the trimmed lower-case text ------------------------------

// The catalog id whose "-"-separated pieces of at least 3 bytes occur most often in the text
// (the earlier row on a tie), or none when no piece occurs. A piece that is also a ceiling
// keyword ("max") does not count where it is used as one: before an amount ("max 500"), or
// after an amount or a price word ("500 € max", "combien max"). In a watch command, the digits
// of the ceiling's amount ("sous 395,50 €") are no piece.
std::optional<std::string_view> find_command_family(std::string_view normalised);

// The first intent whose word list has a word occurring anywhere in the text, or "unknown".
std::string_view find_command_intent(std::string_view normalised);

// The ceiling in cents after the first keyword ("sous", "plafond", "max", "<=", "≤", "<")
// followed by an amount ("1 200", "1.200", "1200", "12,5"), or none when there is no such
// amount, it does not read as ASCII digits, it overflows or it is under 1 cent.
std::optional<std::int64_t> read_watch_ceiling(std::string_view normalised);

}  // namespace bw
