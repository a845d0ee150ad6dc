/*
 * Builds, as JSON, the list of descriptors that tells a client which tools exist and which
 * arguments they take. Small helpers produce schema fragments, args gathers them by name, and
 * read_tool or write_tool hands them to tool_descriptor, which adds the annotations and closes the
 * input schema. list_tools makes these calls in a fixed order and stops before the writing tools
 * unless they are allowed. Nothing is kept between calls: the whole list is rebuilt and returned
 * by value. The schemas only describe arguments; no value is checked here.
 */
#include "mcp/catalog.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>

namespace bw::mcp {

namespace {

using Json = nlohmann::json;

// The argument schema forms the catalog uses.
Json text() { return Json::object({{"type", "string"}}); }
Json integer() { return Json::object({{"type", "integer"}}); }
Json integer_from(std::int64_t min) { return Json::object({{"minimum", min}, {"type", "integer"}}); }
// Both bounds are inclusive: integer_between(1, 50) admits 1 and 50 but not 0 or 51. The caller
// must keep min at or below max, since reversed bounds describe a schema that no integer meets.
Json integer_between(std::int64_t min, std::int64_t max) {
  return Json::object({{"maximum", max}, {"minimum", min}, {"type", "integer"}});
}
Json boolean() { return Json::object({{"type", "boolean"}}); }
Json object() { return Json::object({{"type", "object"}}); }
Json texts() { return Json::object({{"items", text()}, {"type", "array"}}); }
// A list of types accepts either one, so an explicit null is valid. That differs from being
// optional: a plain text() argument left out of `required` may be absent, yet may not be null.
Json text_or_null() { return Json::object({{"type", Json::array({"string", "null"})}}); }
// A closed list of texts, without "type".
Json one_of(std::initializer_list<const char*> values) {
  // Enum values match exactly, case included: "new" does not admit "New", so a tool that takes
  // both spellings has to list both.
  Json list = Json::array();
  for (const char* v : values) list.push_back(v);
  return Json::object({{"enum", std::move(list)}});
}

// Arguments by name (the object writes them in byte order of their names).
Json args(std::initializer_list<std::pair<const char*, Json>> members) {
  Json properties = Json::object();
  // Assignment by key means that a name given twice silently keeps its last schema. The schemas
  // are copied, because the elements of an initializer list are const.
  for (const auto& [name, schema] : members) properties[name] = schema;
  return properties;
}

// With both defaults the tool takes no argument at all: the properties stay empty and
// tool_descriptor refuses undeclared ones.
Json read_tool(std::string_view name, std::string_view description, Json properties = Json::object(),
               const std::vector<std::string_view>& required = {}) {
  return tool_descriptor(name, description, std::move(properties), required, false);
}

// The true passed below only sets the annotations. What hides a writing tool from a read-only list
// is its place in list_tools, so its call must come after the allow_write test there.
Json write_tool(std::string_view name, std::string_view description, Json properties = Json::object(),
                const std::vector<std::string_view>& required = {}) {
  return tool_descriptor(name, description, std::move(properties), required, true);
}

// Leaves out "unknown", so price_trend and fair_price must be asked about one definite condition.
Json conditions() { return one_of({"new", "used", "refurbished"}); }

}  // namespace

// Each name in `required` must also be a key of `properties`. This is not checked, and because
// additionalProperties is false, a required but undeclared name would make the schema impossible
// to satisfy: the call fails without the argument and fails with it.
Json tool_descriptor(std::string_view name, std::string_view description, Json properties,
                     const std::vector<std::string_view>& required, bool write) {
  // Created as an array so that a tool with nothing required gets [] here; a default-built Json
  // would be written as null.
  Json required_names = Json::array();
  for (std::string_view r : required) required_names.push_back(r);
  // Three hints follow from `write` alone: false gives destructiveHint false, idempotentHint true
  // and readOnlyHint true, and true reverses them. There is no finer grading, so archive_offer is
  // marked destructive although its description calls it reversible.
  return Json::object({
      {"annotations", Json::object({{"destructiveHint", write},
                                    {"idempotentHint", !write},
                                    {"openWorldHint", false},
                                    {"readOnlyHint", !write}})},
      {"description", description},
      {"inputSchema", Json::object({{"additionalProperties", false},
                                    {"properties", std::move(properties)},
                                    {"required", std::move(required_names)},
                                    {"type", "object"}})},
      {"name", name},
  });
}

// The flag changes only the end of the list: the read-only tools come first, in the same
// positions, whether or not writing is allowed.
Json list_tools(bool allow_write) {
  Json tools = Json::array();
  tools.push_back(read_tool(
      "compare_configurations",
      "Six tours IA. sourcing=mixed : GPU seconde main, reste neuf. project_id facultatif : adapter aux pieces "
      "conservees, verrous, budget et besoins de ce projet, avec alternatives de capacite, pas equivalence de "
      "performance. Sans project_id : recettes fixes. Lecture seule, aucun reseau ni sauvegarde.",
      args({{"project_id", text()}, {"sourcing", one_of({"strict", "mixed"})}})));
  tools.push_back(read_tool(
      "inspect_hardware",
      "Fiches constructeur datées, inconnues explicites. Aucune détection locale ni performance déduite.",
      args({{"query", text()}})));
  tools.push_back(read_tool(
      "compare_offers",
      "Prix livrés séparés du port inconnu ; même famille ou référence déclarée. Fiabilité vendeur non certifiée.",
      args({{"product_id", text()}, {"reference", text()}}), {"product_id"}));
  tools.push_back(read_tool(
      "price_trend",
      "Médianes journalières par état, tendance descriptive 30 jours. Pas une prévision ni un historique de ventes.",
      args({{"condition", conditions()}, {"product_id", text()}}), {"product_id", "condition"}));
  tools.push_back(read_tool(
      "fair_price",
      "Bande de prix locale robuste (médiane ± 2×1,4826×MAD) par famille et état, avec annonces sous/sur la bande "
      "à vérifier. Lecture seule, aucun réseau.",
      args({{"condition", conditions()}, {"product_id", text()}}), {"product_id", "condition"}));
  // Neither argument is required, so {} is a valid call. When given, `limit` runs from 1 to 50,
  // against 200 for search_hardware.
  tools.push_back(read_tool(
      "events",
      "Faits locaux datés depuis une fenêtre (alertes de seuil, économies de panier, nouveaux plus bas, prix sous "
      "la bande, sources différées). Lecture seule, aucun réseau.",
      args({{"limit", integer_between(1, 50)}, {"since", text()}})));
  tools.push_back(read_tool(
      "briefing",
      "Synthèse proactive ordonnée de faits réels : état de veille, sources, événements. Lecture seule, aucun "
      "réseau ni LLM.",
      args({{"since", text()}})));
  tools.push_back(read_tool(
      "mission",
      "Progression de l'objectif de composition persistant : pièces trouvées/total, rôles manquants, achats "
      "restants, état. Lecture seule, aucun réseau."));
  // Listed as a read tool because the command is only interpreted: a sentence asking for a watch
  // yields a proposal naming set_watch, and nothing is written.
  tools.push_back(read_tool(
      "interpret_command",
      "Interprète une phrase en langage naturel de façon déterministe (sans LLM) : requête calculée localement, "
      "action proposée mais jamais exécutée.",
      args({{"text", text()}}), {"text"}));
  // Spells out its own conditions instead of using conditions(), because a search may also ask for
  // "unknown".
  tools.push_back(read_tool(
      "search_hardware",
      "Catalogue et annonces locales horodatées. Aucun réseau ; une donnée périmée ne garantit pas une "
      "disponibilité.",
      args({{"condition", one_of({"new", "used", "refurbished", "unknown"})},
            {"include_archived", boolean()},
            {"include_stale", boolean()},
            {"limit", integer_between(1, 200)},
            {"product_id", text()},
            {"query", text()}})));
  // Amounts are whole cents, so 1 500 € is written 150000, and the minimum of 1 rules out a zero
  // budget. `project` is declared as a bare object: its inner fields are not described to the
  // client.
  tools.push_back(read_tool(
      "build_configuration",
      "Prévisualise un panier matériel. Respecte pièces conservées, verrous et préférences. Ne sauvegarde pas et "
      "ne garantit pas un optimum global.",
      args({{"budget_cents", integer_from(1)},
            {"gpu_id", text()},
            {"gpu_offer_key", text()},
            {"name", text()},
            {"objective", one_of({"LowestKnownCost", "FewerSellers"})},
            {"project", object()},
            {"require_known_shipping", boolean()}})));
  tools.push_back(read_tool("list_projects", "Liste les projets sauvegardés et leurs révisions."));
  tools.push_back(read_tool(
      "load_project",
      "Charge le panier, son coût et les opportunités de prix calculées automatiquement. Aucune collecte réseau, "
      "modification de prix ni achat.",
      args({{"project_id", text()}}), {"project_id"}));
  tools.push_back(read_tool("export_dossier", "Retourne un dossier Markdown sans écrire de fichier.",
                            args({{"project", object()}, {"project_id", text()}})));
  tools.push_back(read_tool(
      "history_prices",
      "Historique des prix affichés/déclarés, pas de transactions conclues. États et sources mélangés "
      "explicitement.",
      args({{"product_id", text()}}), {"product_id"}));
  tools.push_back(read_tool(
      "check_power_compat",
      "Ancien contrôle indicatif GPU/alimentation. Ne certifie ni montage, ni connectique, ni sécurité de "
      "l'installation.",
      args({{"gpu_id", text()}, {"psu_id", text()}}), {"gpu_id", "psu_id"}));
  tools.push_back(read_tool(
      "magic_wand",
      "Baguette autour d'une famille (product_id). Complète le reste au coût connu. Mix neuf+occasion par défaut. "
      "Pas de sauvegarde.",
      args({{"allow_used", boolean()},
            {"budget_cents", integer_from(1)},
            {"name", text()},
            {"product_id", text()},
            {"project", object()}})));
  tools.push_back(read_tool("list_watches", "Veilles d'alerte enregistrées (famille + plafond). Aucun réseau."));
  tools.push_back(read_tool(
      "automation_status",
      "Lit la preference de veille, la composition en attente et les delais des sources. Ne prouve pas que "
      "l'application est ouverte, ne lance aucune collecte ni reprise."));
  // The default of true is stated in the description only. The schema helpers emit no "default"
  // keyword, so a change of default means editing this text too.
  tools.push_back(read_tool("list_alerts", "Alertes de prix locales. unseen_only=true par défaut.",
                            args({{"unseen_only", boolean()}})));
  tools.push_back(read_tool(
      "price_receipt",
      "Reçu de prix local vérifiable : observation canonique, empreinte SHA-256, preuve d'inclusion Merkle et "
      "tête de chaîne. Lecture seule, aucun réseau.",
      args({{"offer_key", text()}}), {"offer_key"}));
  // `anchor` is declared so that a client which strips undeclared arguments still hands the
  // signature back; without it a signed receipt would be checked as an unsigned one.
  tools.push_back(read_tool(
      "verify_receipt",
      "Vérifie hors ligne un reçu produit par price_receipt (empreinte + preuve d'inclusion). Lecture seule, aucun "
      "réseau.",
      args({{"algorithm", text()},
            {"anchor", object()},
            {"chain_head", text_or_null()},
            {"inclusion_proof", texts()},
            {"leaf_sha256", text()},
            {"ledger_index", integer()},
            {"ledger_size", integer()},
            {"merkle_root", text()},
            {"note", text()},
            {"offer_key", text()},
            {"receipt", object()},
            {"schema", text()}}),
      {"receipt", "leaf_sha256", "ledger_index", "ledger_size", "inclusion_proof", "merkle_root"}));
  // The boundary between reading and writing: a write_tool entry pushed above this line would be
  // listed even when allow_write is false.
  if (!allow_write) return tools;

  // `price` and `shipping` are texts, so a JSON number does not fit the schema. `reference` and
  // `shipping` may be either left out or sent as null. The condition list holds several spellings
  // of the same states, since enum matching is exact.
  tools.push_back(write_tool(
      "save_offer",
      "Écriture SQLite : enregistre une annonce DÉCLARÉE PAR L'AGENT. URL publique et prix exact EUR requis ; "
      "jamais une mesure marchande.",
      args({{"condition", one_of({"new", "used", "refurbished", "New", "Used", "Refurbished", "neuf", "occasion"})},
            {"price", text()},
            {"product_id", text()},
            {"reference", text_or_null()},
            {"shipping", text_or_null()},
            {"shop", text()},
            {"title", text()},
            {"url", text()}}),
      {"product_id", "title", "shop", "url", "price", "condition"}));
  tools.push_back(write_tool(
      "save_project",
      "Écriture SQLite : sauvegarde le projet avec contrôle de révision. Les offres doivent déjà exister dans la "
      "base.",
      args({{"project", object()}}), {"project"}));
  // `archived` is required because one tool serves both directions: true archives, false restores,
  // and the caller has to say which.
  tools.push_back(write_tool(
      "archive_offer",
      "Écriture SQLite réversible : archive ou restaure une annonce sans supprimer son historique.",
      args({{"archived", boolean()}, {"offer_key", text()}}), {"offer_key", "archived"}));
  // Only the family is required. The ceiling can be given as an integer in `max_cents` or as text
  // in `max_eur`, and the schema accepts neither, one or both. `interval_secs` starts at 60, so 59
  // falls outside it.
  tools.push_back(write_tool(
      "set_watch",
      "Écriture SQLite : active/arrête une veille de prix sur une famille. Première lecture = baseline, ensuite "
      "seulement les nouveautés.",
      args({{"enabled", boolean()},
            {"interval_secs", integer_from(60)},
            {"max_cents", integer()},
            {"max_eur", text()},
            {"product_id", text()}}),
      {"product_id"}));
  tools.push_back(write_tool("ack_alerts", "Écriture SQLite : marque les alertes non lues comme lues."));
  return tools;
}

}  // namespace bw::mcp
