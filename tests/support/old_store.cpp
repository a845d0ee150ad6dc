/*
 * Creates an old-format database with plain SQL instead of the current store code, then fills it
 * with rows computed from their index alone, so the same row count gives the same observations
 * each time.
 */
#include "support/old_store.h"

#include "platform/sqlite.h"

namespace bw {

Status write_version1_file(const std::string& path, std::int64_t rows) {
  BW_TRY(sql::Connection db, sql::Connection::open(path));
  BW_CHECK(db.execute(
      "CREATE TABLE offers(id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT NOT NULL, source TEXT NOT NULL,"
      " shop TEXT NOT NULL, title TEXT NOT NULL, url TEXT NOT NULL, condition TEXT NOT NULL, price_cents INTEGER,"
      " observed_at TEXT NOT NULL, measured INTEGER NOT NULL);"
      "CREATE INDEX idx_offers_prod_time ON offers(product_id, observed_at);"
      "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"));
  // Row i is observation i of product p and listing l, and the pairs repeat after 31*300 = 9300
  // rows. Row 100 gives p=7, l=3: source ldlc, condition new, price 100000+41900, time 00:16:40,
  // measured 0. With zero rows the recursion has no first row and nothing is inserted.
  BW_TRY(sql::Statement fill, db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 0 WHERE ?1>0 UNION ALL SELECT i+1 FROM n WHERE i+1<?1),"
      " r(i,p,l) AS (SELECT i, i%31, (i/31)%300 FROM n)"
      " INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured)"
      " SELECT 'produit-'||p, CASE l%3 WHEN 0 THEN 'ldlc' WHEN 1 THEN 'ebay' ELSE 'ipczen' END,"
      " CASE l%3 WHEN 1 THEN 'vendeur-'||l ELSE 'Boutique' END, 'Carte graphique '||p||' édition '||l,"
      " CASE l%3 WHEN 1 THEN 'https://www.ebay.fr/itm/Carte-graphique-'||p||'/2561'||(p*1000+l)||'?hash=item'||l"
      "      ELSE 'https://www.ldlc.com/fiche/PB'||(p*1000+l)||'.html?utm_source=comparateur' END,"
      " CASE l%4 WHEN 0 THEN 'used' ELSE 'new' END, CASE WHEN i%17=0 THEN NULL ELSE 100000+(i*7919)%50000 END,"
      " strftime('%Y-%m-%dT%H:%M:%SZ', 1704067200+i*10, 'unixepoch'), i%5<>0 FROM r"));
  BW_CHECK(fill.bind(1, rows));
  BW_CHECK(db.execute("BEGIN"));
  BW_CHECK(fill.run());
  // The version is set last, once the rows are committed.
  return db.execute("COMMIT; PRAGMA user_version=1;");
}

}  // namespace bw
