/*
 * Puts the French accents back into known pieces of text by means of a table of plain and accented
 * pairs. readable_text applies the rows in table order, each to the result of the row before, so
 * whatever surrounds a piece, such as a role label or an amount, passes through untouched.
 */
#include "projects/reader_texts.h"

#include <utility>

namespace bw {

namespace {

// Pieces as the configurations (focus, blockers, explanations) and the part facts write them,
// and as they are shown. A piece may be a whole text or the fixed part of a composed one.
constexpr std::pair<std::string_view, std::string_view> kAccented[] = {
    {"Capacite GPU et multitache", "Capacité GPU et multitâche"},
    {"Capacites memoire visees, pas un benchmark", "Capacités mémoire visées, pas un benchmark"},
    {"Une offre verrouillee doit etre actualisee avant adoption.",
     "Une offre verrouillée doit être actualisée avant adoption."},
    {"Les pieces verrouillees depassent deja le budget d'achat.",
     "Les pièces verrouillées dépassent déjà le budget d'achat."},
    {"recherche bornee, pas tout le marche. Capacite memoire ne signifie pas vitesse IA equivalente.",
     "recherche bornée, pas tout le marché. Capacité mémoire ne signifie pas vitesse IA équivalente."},
    {"Budget final non confirme : pieces, frais ou observations manquants.",
     "Budget final non confirmé : pièces, frais ou observations manquants."},
    {"Marge chiffree : ", "Marge chiffrée : "},
    {" plutot que ", " plutôt que "},
    {" pour le cout connu et les contraintes retenues. Performances non comparees.",
     " pour le coût connu et les contraintes retenues. Performances non comparées."},
    {" : l'offre verrouillee ne respecte pas l'etat de ce palier.",
     " : l'offre verrouillée ne respecte pas l'état de ce palier."},
    {" : frais exiges mais inconnus sur l'offre verrouillee.", " : frais exigés mais inconnus sur l'offre verrouillée."},
    {" : votre preference d'etat est incompatible avec ce palier.",
     " : votre préférence d'état est incompatible avec ce palier."},
    {" : les familles imposees ne satisfont pas les capacites ou la plateforme demandees.",
     " : les familles imposées ne satisfont pas les capacités ou la plateforme demandées."},
    {"la presence du ventirad depend de la version achetee", "la présence du ventirad dépend de la version achetée"},
};

}  // namespace

std::string readable_text(std::string_view text) {
  std::string out(text);
  for (const auto& [plain, accented] : kAccented) {
    std::size_t at = out.find(plain);
    // An absent piece leaves the text as it is, without a rebuild.
    if (at == std::string::npos) continue;
    std::string next;
    std::size_t from = 0;
    // The search stays on out while the result grows in next, because an accented letter takes
    // more bytes in UTF-8 and would shift the positions. In "A plutot que B" the 12-byte piece is
    // found at 1: "A" is copied, the accented piece follows, and from becomes 13, where "B"
    // starts.
    for (; at != std::string::npos; at = out.find(plain, from)) {
      next.append(out, from, at - from);
      next.append(accented);
      // No plain piece in the table may be empty: from would stop advancing and the loop would not
      // end.
      from = at + plain.size();
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

}  // namespace bw
