/*
 * Renders purchase files as text: one project in Markdown, or a set of configurations in Markdown
 * or HTML, and works out the paths they would be saved under. Nothing here writes to disk or reads
 * the store. The push_ helpers append to the caller's string, so the order of calls is the order
 * of the page. Free text goes through markdown_escape or html_escape at the point where it is
 * appended. The proof section is computed from the offers in the same records as the page, so it
 * covers what that export shows.
 */
#include "projects/purchase_files.h"

#include "ledger/ledger.h"
#include "projects/reader_texts.h"
#include "records/price.h"

namespace bw {

namespace {

// The pieces are joined by line breaks in render_configurations_html. The last one leaves body,
// main and the grid div open, and that function closes them after the articles. The content policy
// starts from 'none', so scripts do not run; 'unsafe-inline' is needed for the style block and
// img-src for the tower image.
constexpr std::string_view kHtmlHead[] = {
    R"(<!doctype html><html lang="fr"><head><meta charset="utf-8">)",
    R"(<meta name="viewport" content="width=device-width,initial-scale=1">)",
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; base-uri 'none'; form-action 'none'">)",
    R"(<title>Brickwarden - six configurations IA</title><style>)",
    R"(*{box-sizing:border-box}body{margin:0;background:#111316;color:#eceff3;font:15px/1.5 system-ui,sans-serif;letter-spacing:0})",
    R"(main{max-width:1320px;padding:32px 24px;margin:auto}header{padding-bottom:22px;border-bottom:1px solid #343a41})",
    R"(h1{font-size:28px;margin:0 0 8px}h2{font-size:20px;margin:0}p{margin:8px 0}.muted,small{color:#a5afbb})",
    R"(.grid{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:18px;margin-top:24px})",
    R"(article{background:#1a1d22;border:1px solid #343a41;border-radius:6px;padding:20px;min-width:0})",
    R"(.summary{display:flex;align-items:center;gap:16px}.tower{width:96px;height:96px;flex:none;background-image:url('configuration-towers-v1.png');background-size:300% 100%})",
    R"(.tier0{background-position:0 0}.tier1{background-position:50% 0}.tier2{background-position:100% 0})",
    R"(.memory{color:#8ddcbb}.price{font-size:20px;color:#e1c17f;font-weight:600}ul{list-style:none;padding:0;margin:16px 0 0})",
    R"(li{padding:12px 0;border-top:1px solid #343a41;overflow-wrap:anywhere}li strong{display:block;font-weight:500}li small{display:block})",
    R"(a{color:#8ddcbb;text-underline-offset:3px}a:focus-visible{outline:2px solid #e1c17f;outline-offset:4px}footer{margin-top:24px;color:#a5afbb})",
    R"(section{margin-top:24px;overflow-wrap:anywhere})",
    R"(@media(max-width:1000px){.grid{grid-template-columns:repeat(2,minmax(0,1fr))}})",
    R"(@media(max-width:620px){main{padding:20px 14px}.grid{grid-template-columns:1fr}h1{font-size:24px}})",
    R"(@media print{body{background:white;color:#17191b}.grid{display:block}article{break-inside:avoid;background:white;margin:12px 0}.tower{display:none}a,.price,.memory,small,footer{color:#222}})",
    R"(</style></head><body><main><header><h1>Brickwarden</h1><p>Six configurations IA - dossier d'achat</p>)",
    R"(<p class="muted">Tours seules, hors OS et périphériques. Assemblages proposés, pas montages certifiés.</p></header><div class="grid">)",
};

constexpr std::string_view kMixedModeText =
    "Mode mixte : GPU occasion ou reconditionné, autres pièces neuves. L'état de chaque composant est celui de "
    "l'annonce.";
constexpr std::string_view kStrictModeText =
    "Neuf et occasion restent distincts ; aucun remplacement implicite par du reconditionné.";
constexpr std::string_view kProofCaution =
    "Toute modification d'un prix change la racine et la tête. Ces empreintes ne certifient ni le vendeur, ni la "
    "disponibilité, ni le montage.\n";

// Replaces every occurrence of each character by its text, one character after the other
// over the whole result, in the order given.
std::string replace_each(std::string_view text, std::initializer_list<std::pair<char, std::string_view>> steps) {
  // Each step rereads the output of the one before, so a character that later replacements insert
  // must be handled first. With "<" before "&" in HTML, "<" would become "&lt;" and then
  // "&amp;lt;".
  std::string out(text);
  for (const auto& [from, to] : steps) {
    std::string next;
    next.reserve(out.size());
    for (char c : out) {
      if (c == from) {
        next += to;
      } else {
        next += c;
      }
    }
    out = std::move(next);
  }
  return out;
}

// Tests whether a value is present, not whether it is positive: 0 cents is a known amount and is
// formatted, for example for free shipping.
std::string price_or(const std::optional<std::int64_t>& cents, std::string_view unknown) {
  return cents ? format_eur(*cents) : std::string(unknown);
}

// One mixed configuration is enough to choose the mixed wording for the whole file. An empty span
// gives false.
bool any_mixed(std::span<const PresetConfiguration> configurations) {
  for (const PresetConfiguration& c : configurations) {
    if (c.sourcing == SourcingMode::Mixed) return true;
  }
  return false;
}

// An address placed between the parentheses of a Markdown link: bytes that would end the
// link early or open another (spaces, controls, parentheses, brackets, angle brackets,
// backslash, backquote) are percent-encoded. Merchant addresses never hold them in practice,
// but a stored address may, and it must not add a link of its own to the file.
std::string markdown_link_target(std::string_view url) {
  // The percent sign is not in the list, so an address that is already encoded keeps its "%20"
  // instead of turning into "%2520".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  // The byte must be unsigned: as a negative char, a UTF-8 byte above 0x7F would pass the "<=
  // 0x20" test and index kHex below zero. Such bytes are copied unchanged.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '(' || c == ')' || c == '[' || c == ']' || c == '<' || c == '>' ||
        c == '\\' || c == '`') {
      out += '%';
      // High half first, then low half: "(" is 0x28, so kHex[2] and kHex[8] give "%28".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "- Racine de Merkle" ... the count line, for both Markdown files; none without a leaf.
void push_proof_markdown(const std::vector<std::string>& leaves, std::string& out) {
  // Returns before the heading, so a file without offers has no empty proof section.
  if (leaves.empty()) return;
  out += "\n## Preuve locale des observations\n\n";
  if (const auto root = merkle_root_hex(leaves)) out += "- Racine de Merkle : `" + *root + "`\n";
  if (const auto head = chain_head_hex(leaves)) out += "- Tête de chaîne : `" + *head + "`\n";
  out += "- " + std::to_string(leaves.size()) + " observation(s) scellée(s) dans cet export.\n\n";
  out += kProofCaution;
}

// A slot holds an owned part, an offer or nothing, and the last branch states the gap so that a
// missing part stays visible in the file. An owned part is shown at no additional cost.
void push_slot_markdown(const ProjectSlot& slot, std::string& out) {
  out += "## ";
  out += role_label(slot.role);
  out += "\n\n";
  if (const OwnedPart* part = slot.choice.owned()) {
    out += markdown_escape(part->label) + " — **conservée** ; achat additionnel : 0 €.\n\n";
  } else if (const Offer* offer = slot.choice.offer()) {
    out += markdown_escape(offer->title) + " — " + std::string(condition_label(offer->condition)) + " — " +
           markdown_escape(offer->shop) + "\n\n";
    // Price and shipping are unknown independently of each other, so a known price can stand
    // beside an unknown shipping cost.
    out += "Prix : " + price_or(offer->price_cents, "inconnu") + ". Livraison : " +
           price_or(offer->shipping_cents, "inconnue") + ".\n\n";
    out += "Source : " + markdown_escape(offer->source) + " ; " + std::string(origin_label(offer->origin)) +
           " ; observation " + markdown_escape(offer->observed_at) + ".\n\n";
    out += markdown_escape(offer->url) + "\n\n";
  } else {
    out += "**Pièce manquante.**\n\n";
  }
}

void push_summary_html(const EvaluationSummary& s, std::string& out) {
  out += "<p class=\"price\">" + html_escape(s.headline) + "</p><p class=\"muted\">" + html_escape(s.progress) +
         "</p>";
  // Loops over pointers so the optional lines are not copied; the order of the list is the order
  // on the page, and absent lines leave no empty paragraph.
  for (const auto* line : {&s.subtotal_line, &s.owned_line, &s.missing_line, &s.unknown_shipping_line, &s.stale_line}) {
    if (*line) out += "<p class=\"muted\">" + html_escape(**line) + "</p>";
  }
}

void push_component_html(const ConfigurationComponent& c, std::string& out) {
  out += "<li><small>" + html_escape(role_label(c.role)) + "</small><strong>" + html_escape(c.label) + "</strong>";
  // Leaves before the link is written, since an owned part has no page to open and its link_url is
  // empty.
  if (c.owned) {
    out += "<small>Pièce conservée, aucun achat</small></li>";
    return;
  }
  if (c.offer) {
    const Offer& o = *c.offer;
    out += "<small>" + html_escape(price_or(o.price_cents, "inconnu")) + " - " + html_escape(o.shop) + " - " +
           html_escape(condition_label(o.condition)) + " - port " + html_escape(price_or(o.shipping_cents, "inconnu")) +
           "<br>" + html_escape(origin_label(o.origin)) + " - " + html_escape(o.observed_at) + "</small>";
  } else {
    // Without an offer, the diagnostics message takes the place of the price and tells the reader
    // what the store knows about this part.
    out += "<small>" + html_escape(c.price_diagnostics.message) + "</small>";
  }
  // html_escape also replaces quotes, which keeps the address inside the href attribute.
  out += "<a href=\"" + html_escape(c.link_url) + "\" rel=\"noreferrer noopener\">";
  out += c.link_kind == "offer" ? "Ouvrir l'annonce" : "Recherche marchand - offre non trouvée";
  out += "</a></li>";
}

void push_configuration_html(const PresetConfiguration& c, std::string& out) {
  // The digit completes the class name tier0, tier1 or tier2, which shifts one image drawn at
  // three times the box width so that one third shows. A tier other than "Petite" or "Moyenne"
  // gets the last third.
  const char tier = c.tier == "Petite" ? '0' : c.tier == "Moyenne" ? '1' : '2';
  out += "<article data-recipe=\"" + html_escape(c.recipe_id) +
         "\"><div class=\"summary\"><div class=\"tower tier" + tier +
         "\" role=\"img\" aria-label=\"Illustration de tour, pas une photo des composants proposés\"></div><div><h2>" +
         html_escape(c.tier) + " - " + html_escape(c.condition_label) + "</h2><p class=\"memory\">" +
         std::to_string(c.vram_gb) + " Go VRAM<br>" + std::to_string(c.ram_gb) + " Go RAM</p></div></div>";
  // The count is given out of eight, the number of roles in a recipe, and not out of
  // components.size(), which may be smaller.
  push_summary_html(summarize_evaluation(c.report, SummaryCounts{c.priced_components, 8}), out);
  out += "<ul>";
  for (const ConfigurationComponent& component : c.components) push_component_html(component, out);
  out += "</ul>";
  // Blockers come before explanations, so what prevents following the recipe is read first.
  for (const auto* texts : {&c.blockers, &c.explanations}) {
    for (const std::string& text : *texts) out += "<p class=\"muted\">" + html_escape(readable_text(text)) + "</p>";
  }
  out += "</article>";
}

void push_component_markdown(const ConfigurationComponent& c, std::string& out) {
  const std::string role(role_label(c.role));
  if (c.owned) {
    out += "- " + role + " : " + markdown_escape(c.label) + " - pièce conservée, aucun achat\n";
    return;
  }
  // Price and condition are tested separately: an offer without a price still shows its condition,
  // while a part without an offer shows both as unknown.
  const std::string price =
      c.offer && c.offer->price_cents ? format_eur(*c.offer->price_cents) : std::string("prix inconnu");
  const std::string condition = c.offer ? std::string(condition_label(c.offer->condition)) : "état inconnu";
  const std::string_view kind = c.link_kind == "offer" ? "annonce" : "recherche, offre non trouvée";
  out += "- " + role + " : [" + c.label + "](" + markdown_link_target(c.link_url) + ") - " + price + " - " +
         condition + " (" + std::string(kind) + ")\n";
  // The two leading spaces keep the message inside the list item above it.
  if (!c.offer) out += "  " + markdown_escape(c.price_diagnostics.message) + "\n";
}

// The closing line of a configuration: its delivered total (of the parts still to buy when some
// are kept), or "inconnu" while a part or a shipping cost is missing.
std::string delivered_total_line(const ProjectEvaluation& e) {
  const std::string_view label = e.owned_roles.empty() ? "Total livré : " : "Total livré des achats restants : ";
  // The parentheses are needed because + binds tighter than ?:, and the label must precede either
  // result.
  return std::string(label) + (e.cost_complete && e.priced_total_cents ? format_eur(*e.priced_total_cents) : "inconnu");
}

void push_configuration_markdown(const PresetConfiguration& c, std::string& out) {
  const EvaluationSummary summary = summarize_evaluation(c.report, SummaryCounts{c.priced_components, 8});
  out += "\n## " + c.tier + " - " + c.condition_label + "\n\n";
  out += std::to_string(c.vram_gb) + " Go VRAM / " + std::to_string(c.ram_gb) + " Go RAM. " + summary.progress + "\n\n";
  push_summary_markdown(summary, out);
  for (const auto* texts : {&c.blockers, &c.explanations}) {
    for (const std::string& text : *texts) {
      out += '\n';
      out += markdown_escape(readable_text(text));
      out += '\n';
    }
  }
  for (const ConfigurationComponent& component : c.components) push_component_markdown(component, out);
  // This blank line ends the component list; without it Markdown would read the total as a
  // continuation of the last item.
  out += '\n';
  out += delivered_total_line(c.report);
  out += '\n';
}

}  // namespace

// Line breaks become spaces so that a stored text stays on its line and cannot start a heading or
// a list item. The backslash step must precede the steps that add backslashes: "[a]" gives
// "\[a\]", whereas the reverse order would double the added ones and leave the brackets active.
std::string markdown_escape(std::string_view text) {
  return replace_each(text, {{'\r', " "},
                             {'\n', " "},
                             {'\\', "\\\\"},
                             {'[', "\\["},
                             {']', "\\]"},
                             {'*', "\\*"},
                             {'`', "\\`"},
                             {'<', "&lt;"},
                             {'>', "&gt;"}});
}

// The ampersand goes first, because the other replacements contain one. Both kinds of quote are
// replaced, so the result fits in a quoted attribute as well as between tags.
std::string html_escape(std::string_view text) {
  return replace_each(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
}

void push_summary_markdown(const EvaluationSummary& s, std::string& out) {
  out += "**" + s.headline + "**\n\n" + s.progress + "\n\n";
  for (const auto* line : {&s.subtotal_line, &s.owned_line, &s.missing_line, &s.unknown_shipping_line, &s.stale_line}) {
    if (*line) out += **line + "\n\n";
  }
}

// Collects the offers configuration by configuration, in component order, and passes over
// components without one. The pointers refer into the caller's configurations, so nothing is
// copied before hashing. An offer used in two configurations is passed twice.
std::vector<std::string> recipe_offer_leaf_hashes(std::span<const PresetConfiguration> configurations) {
  std::vector<const Offer*> offers;
  for (const PresetConfiguration& c : configurations) {
    for (const ConfigurationComponent& component : c.components) {
      if (component.offer) offers.push_back(&*component.offer);
    }
  }
  return offer_leaf_hashes(offers);
}

// An unknown status is returned as it came. In that case the view points into the caller's text,
// which must outlive it.
std::string_view budget_verdict_in_french(std::string_view budget_status) {
  if (budget_status == kBudgetUnset) return "non renseigné";
  if (budget_status == kBudgetExceeded) return "dépassé";
  if (budget_status == kBudgetWithinPriced) return "dans le budget chiffré";
  if (budget_status == kBudgetUndetermined) return "indéterminé";
  return budget_status;
}

// Goes through the slots once, writing their sections and counting the priced ones, because the
// cost summary that follows needs the count. Prices per part come from the project and totals from
// the evaluation, so the caller must pass an evaluation of this same project.
std::string render_project_markdown(const Project& project, const ProjectEvaluation& evaluation,
                                    VerdictWording verdict) {
  std::string out = "# Brickwarden — " + markdown_escape(project.name) + "\n\nProjet `" + project.id +
                    "` · révision " + std::to_string(project.revision) + " · " + project.updated_at + "\n\n";
  std::uint64_t priced = 0;
  for (const ProjectSlot& slot : project.slots) {
    push_slot_markdown(slot, out);
    const Offer* offer = slot.choice.offer();
    // An offer whose price is unknown is not counted, while a price of zero is.
    if (offer != nullptr && offer->price_cents) ++priced;
  }
  out += "## Coût\n\n";
  // The total here is the project's own number of slots: three priced offers in a project of five
  // slots are passed as 3 and 5.
  push_summary_markdown(summarize_evaluation(evaluation, SummaryCounts{priced, project.slots.size()}), out);
  out += "Total chiffré : " + price_or(evaluation.priced_total_cents, "**indéterminé**") + ".\n\n";
  out += "Livraison connue : **" + format_eur(evaluation.known_shipping_cents) + "**.\n\n";
  out += "Budget : ";
  // Both branches must have the same type, hence the explicit view; it points into the evaluation,
  // which outlives the append.
  out += verdict == VerdictWording::French ? budget_verdict_in_french(evaluation.budget_status)
                                           : std::string_view(evaluation.budget_status);
  out += ".\n\n## Réserves\n\n";
  for (const std::string& warning : evaluation.warnings) out += "- " + markdown_escape(warning) + "\n";
  push_proof_markdown(slot_offer_leaf_hashes(project.slots), out);
  return out;
}

// Writes the head, one article per configuration, the proof and the footer, in that order, since
// the tags opened by the head are closed along the way.
std::string render_configurations_html(std::span<const PresetConfiguration> configurations) {
  std::string out;
  for (std::size_t i = 0; i < std::size(kHtmlHead); ++i) {
    // Puts the line break between pieces, so none follows the last one.
    if (i > 0) out += '\n';
    out += kHtmlHead[i];
  }
  for (const PresetConfiguration& c : configurations) push_configuration_html(c, out);
  // Closes the grid opened at the end of the head, so that the proof and the footer take the full
  // width below the articles.
  out += "</div>";
  const std::vector<std::string> leaves = recipe_offer_leaf_hashes(configurations);
  if (!leaves.empty()) {
    out += "<section><h2>Preuve locale des observations</h2>";
    if (const auto root = merkle_root_hex(leaves)) {
      out += "<p class=\"muted\">Racine de Merkle : <code>" + html_escape(*root) + "</code></p>";
    }
    if (const auto head = chain_head_hex(leaves)) {
      out += "<p class=\"muted\">Tête de chaîne : <code>" + html_escape(*head) + "</code></p>";
    }
    out += "<p class=\"muted\">" + std::to_string(leaves.size()) +
           " observation(s) scellée(s) dans cet export. Toute modification d'un prix change la racine et la tête ; "
           "ces empreintes ne certifient ni le vendeur ni la disponibilité.</p></section>";
  }
  out += "<footer><p>Recettes ";
  out += kRecipeVersion;
  out += ". Illustrations générées. Une recherche n'est pas une offre. Disponibilité, frais, vendeur, dimensions "
         "GPU/boîtier, BIOS, kit RAM, refroidissement et câbles à vérifier avant achat.</p><p>";
  out += any_mixed(configurations) ? kMixedModeText : kStrictModeText;
  out += " Capacité mémoire, pas un benchmark IA. Aucun achat automatique.</p></footer></main></body></html>";
  return out;
}

// Unlike the HTML page, this file adds a sourcing sentence only when a configuration is mixed.
std::string render_configurations_markdown(std::span<const PresetConfiguration> configurations) {
  std::string out = "# Six configurations IA\n\nRecettes ";
  out += kRecipeVersion;
  out += ". Tours seules, hors OS et périphériques.\n\nUne recherche n'est pas une offre. Prix inconnus non estimés. "
         "Stock et montage à vérifier.\n";
  if (any_mixed(configurations)) {
    out += kMixedModeText;
    out += '\n';
  }
  for (const PresetConfiguration& c : configurations) push_configuration_markdown(c, out);
  push_proof_markdown(recipe_offer_leaf_hashes(configurations), out);
  return out;
}

// "data/store.db" gives "data/exports", and a bare "store.db" gives "exports", relative to the
// working directory. The folder is not created here.
std::filesystem::path exports_folder(const std::filesystem::path& database_path) {
  const std::filesystem::path parent = database_path.parent_path();
  return parent.empty() ? std::filesystem::path("exports") : parent / "exports";
}

Result<std::filesystem::path> project_export_path(const std::filesystem::path& database_path,
                                                  const Project& project) {
  // The id becomes part of a file name, so it is checked before the path is built: a separator in
  // it would change the folder.
  if (!valid_project_id(project.id)) {
    return AppError::Message(
        "Identifiant de projet inutilisable comme nom de fichier (1 à 96 lettres ASCII, chiffres ou tirets) : "
        "export annulé.");
  }
  // Project "abc" at revision 3 gives "abc-r3.md". Exporting the same revision again gives the
  // same path, and a new revision gives a new one.
  return exports_folder(database_path) / (project.id + "-r" + std::to_string(project.revision) + ".md");
}

// The two documents share one stem made from a single instant, which pairs them. The illustration
// has a fixed name without a stamp, so exports in this folder share it; it sits beside the page
// because the style sheet refers to its image by a relative name.
ConfigurationExportPaths configuration_export_paths(const std::filesystem::path& database_path,
                                                    timeutil::Instant now) {
  const std::filesystem::path folder = exports_folder(database_path);
  const std::string stem = "six-configurations-" + timeutil::format_compact_nanos(now);
  return {folder / (stem + ".md"), folder / (stem + ".html"), folder / std::string(kTowerIllustrationFileName)};
}

}  // namespace bw
