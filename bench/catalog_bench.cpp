// Title matching over every catalog product and a few hundred listing titles such as merchant
// pages carry. items_per_second is calls per second; its inverse is the time per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/catalog.h"

namespace {

// A small fixed generator, so every run sees the same titles.
struct Lcg {
  // The seed is fixed and make_titles builds a new generator on each call, so both benchmarks
  // below match the same 300 titles and their times can be compared.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::size_t next(std::size_t n) {
    // The multiplication and addition overflow on purpose: unsigned arithmetic wraps modulo 2^64,
    // which is the modulus of this generator.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator with a power-of-two modulus repeat after short cycles, so the
    // lowest 33 are dropped before the remainder is taken. `n` must not be zero.
    return static_cast<std::size_t>((state >> 33) % n);
  }
  // Returns a reference into `v`, which must hold at least one element and outlive the use of the
  // result.
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[next(v.size())]; }
};

std::vector<std::string> make_titles(std::size_t count) {
  const std::vector<std::string> heads = {
      "MSI GeForce RTX 3090 Gaming X Trio 24 Go",
      "ASUS TUF RTX 4090 OC 24GB GDDR6X",
      "Gigabyte RTX 5060 Ti Eagle 16 Go",
      "Carte graphique NVIDIA GeForce RTX 3060 12 Go",
      "PNY RTX 5090 32 Go",
      "Zotac RTX 5080 Solid 16 Go",
      "RTX\u00A03090 Founders Edition",
      "Corsair Vengeance Kit 32 Go (2 x 16 Go) DDR5 6000 MHz CL30",
      "Kingston Fury Beast DDR5 2×32 Go 5600 MHz",
      "G.Skill Trident Z5 DDR5 128 Go (4x32GB)",
      "Crucial DDR5 32 Go SO-DIMM 4800 MHz",
      "Samsung 990 Pro SSD NVMe M.2 2 To",
      "WD Black SN850X SSD NVMe 1 To PCIe 4.0",
      "Crucial T700 SSD NVMe 4 To Gen5",
      "Noctua NH-D15 Ventirad processeur AM5",
      "be quiet! Dark Rock Pro 5 ventirad CPU",
      "Arctic Liquid Freezer III 360 watercooling",
      "AMD Ryzen 9 9950X processeur 16 cœurs",
      "AMD Ryzen 5 7600 (3,8 GHz / 5,1 GHz) box",
      "AMD Ryzen 9 9900X3D",
      "MSI MAG X870E TOMAHAWK WIFI carte mère AM5",
      "MSI MPG X870E CARBON WIFI",
      "MSI B850 GAMING PLUS WIFI ATX",
      "ASUS TUF Gaming B850-PLUS WIFI",
      "Corsair RM850x alimentation 850W 80+ Gold",
      "be quiet! Dark Power 13 1000W",
      "Seasonic Prime TX-1600 alimentation 1600 W",
      "Fractal Design North boîtier ATX mesh",
      "Lian Li O11 Dynamic mini-ITX",
      "Apple Mac mini M4 16 Go 256 Go",
      "Apple Mac mini M4 Pro 24 Go",
      "NVIDIA DGX Spark 128 Go",
      "Mini PC GMKtec Ryzen AI Max+ 395 128 Go",
  };
  // The empty tail is listed three times, so about 3 titles in 22 stay as their head wrote them.
  // Tails such as " Ti", " Super" or " 8 Go" can make a title name another model or contradict its
  // head.
  const std::vector<std::string> tails = {
      "", "", "", " neuf", " occasion", " - très bon état", " garantie 2 ans", " livraison gratuite",
      " avec facture", " reconditionné", " état impeccable", " HS", " pour pièces",
      " non testé", " lot de 2", " + câble", " (boîte d'origine)", " \u202F— envoi rapide",
      " DÉFECTUEUX", " Ti", " Super", " 8 Go",
  };
  // Adding or removing a head or a tail changes the remainders and so the whole sequence of
  // titles; timings from before and after such a change do not measure the same work.
  Lcg rng;
  std::vector<std::string> titles;
  titles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) titles.push_back(rng.pick(heads) + rng.pick(tails));
  return titles;
}

void BM_TitleMatches(benchmark::State& state) {
  const std::vector<std::string> titles = make_titles(300);
  const auto entries = bw::catalog_entries();
  // Summed over all the iterations and handed to DoNotOptimize after the loop, so that the
  // compiler cannot drop the calls as unused.
  std::size_t accepted = 0;
  for (auto _ : state) {
    for (const bw::CatalogEntry& entry : entries)
      for (const std::string& title : titles)
        accepted += bw::title_matches_product(entry, title, "") ? 1 : 0;
  }
  benchmark::DoNotOptimize(accepted);
  // One iteration is a full pass of every entry over every title: with 10 entries it would count
  // 10 × 300 = 3,000 calls.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size() *
                                                    titles.size()));
}
BENCHMARK(BM_TitleMatches)->Unit(benchmark::kMillisecond);

// The same with a listing extract of a few hundred bytes, as the memory and cooler families
// of one merchant receive.
void BM_TitleMatchesWithExtract(benchmark::State& state) {
  const std::vector<std::string> titles = make_titles(300);
  // Every entry gets this same text, whatever its family, so the difference from BM_TitleMatches
  // is the cost of a non-empty extract.
  const std::string extract =
      "Mémoire vive de bureau, compatible plateformes AMD AM5 et Intel LGA 1700. Profil EXPO / "
      "XMP 3.0, dissipateur en aluminium, garantie à vie. Livré dans sa boîte d'origine, "
      "testé et fonctionnel. Expédition sous 24 h, remise en main propre possible à Lyon.";
  const auto entries = bw::catalog_entries();
  std::size_t accepted = 0;
  for (auto _ : state) {
    for (const bw::CatalogEntry& entry : entries)
      for (const std::string& title : titles)
        accepted += bw::title_matches_product(entry, title, extract) ? 1 : 0;
  }
  benchmark::DoNotOptimize(accepted);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size() *
                                                    titles.size()));
}
BENCHMARK(BM_TitleMatchesWithExtract)->Unit(benchmark::kMillisecond);

}  // namespace
