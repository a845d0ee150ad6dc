// The purchase files a buyer takes away: the Markdown file of one tower project, and the
// Markdown and HTML files of the six preset configurations, each ending with a local proof
// (Merkle root and chain head of the observations quoted). Also the names under which the
// window writes them in the folder "exports" beside the database.
//
// The texts are built byte for byte, without store, clock or failure; only the project file's
// name can be refused. Nothing here writes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "projects/evaluation.h"
#include "projects/presets.h"
#include "records/project.h"

namespace bw {

// --- Escapes and shared pieces ---------------------------------------------------------------

// Line breaks to spaces, then "\" "[" "]" "*" "`" behind a backslash, then "<" ">" as entities:
// the text stays on one line and cannot open a link, an emphasis or a tag.
std::string markdown_escape(std::string_view text);
// "&" "<" ">" "\"" "'" as entities, the ampersand first.
std::string html_escape(std::string_view text);
// Appends the summary: the headline in bold, the progress, then the optional lines present
// (subtotal, owned, missing, unknown shipping, stale), each followed by an empty line.
void push_summary_markdown(const EvaluationSummary& summary, std::string& out);

// The hex leaves of the offers held by the configurations, configuration after configuration,
// in component order.
std::vector<std::string> recipe_offer_leaf_hashes(std::span<const PresetConfiguration> configurations);

// --- The files -------------------------------------------------------------------------------

// How a project's Markdown file writes its budget verdict: the evaluation's own word, as the
// agents read it ("indetermine"), or in French for the reader of a file the window exports
// ("indéterminé").
enum class VerdictWording { Code, French };
// The verdict in French: "non renseigné", "dépassé", "dans le budget chiffré", "indéterminé";
// another word unchanged.
std::string_view budget_verdict_in_french(std::string_view budget_status);

// The Markdown file of a project, given its evaluation.
std::string render_project_markdown(const Project& project, const ProjectEvaluation& evaluation,
                                    VerdictWording verdict = VerdictWording::Code);
// The self-contained HTML page of the configurations (no script, nothing fetched but the
// illustration beside it); the text ends with "</html>" and no line feed.
std::string render_configurations_html(std::span<const PresetConfiguration> configurations);
// The Markdown file of the configurations.
std::string render_configurations_markdown(std::span<const PresetConfiguration> configurations);

// --- Names under "exports" -------------------------------------------------------------------

// The illustration written beside every configurations page.
inline constexpr std::string_view kTowerIllustrationFileName = "configuration-towers-v1.png";

// The folder "exports" beside the database file, or under the working folder when the path
// names no folder.
std::filesystem::path exports_folder(const std::filesystem::path& database_path);

// The project file's path "{exports}/{id}-r{revision}.md". An id outside the project id rule
// could name a path outside the folder: it is refused before any name is made.
Result<std::filesystem::path> project_export_path(const std::filesystem::path& database_path,
                                                  const Project& project);

// The three files of one configurations export, written in this order.
struct ConfigurationExportPaths {
  std::filesystem::path markdown;      // "{exports}/six-configurations-{time}.md"
  std::filesystem::path html;          // the same stem with ".html"
  std::filesystem::path illustration;  // "{exports}/configuration-towers-v1.png", one for all exports
};
// The time is written "%Y%m%dT%H%M%S" followed by nine fraction digits, in UTC.
ConfigurationExportPaths configuration_export_paths(const std::filesystem::path& database_path,
                                                    timeutil::Instant now);

}  // namespace bw
