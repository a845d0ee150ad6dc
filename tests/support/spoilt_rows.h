// Rows of the tables the program derives (collection checks, failed attempts, cool-downs)
// spoilt by hand, in a file that holds rows in every table: what the tests of the opening, the
// window and the agent's answers share. Each spoilt file has its reference: the same file with
// the spoilt row deleted instead, which is what every reader must answer as.
//
// Header only, for the test program alone (it runs children).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "projects/presets.h"
#include "records/offer_key.h"
#include "records/project.h"
#include "store/store.h"
#include "support/child_roles.h"
#include "support/tower_fixtures.h"

namespace bw::spoilt_rows {

// Three products of the six towers, as the seeded file holds them: `due` never checked (due at
// once), `checked` checked a minute before (not due), `failed` never checked and failed ten
// seconds before (in its pause). Every other product of the towers was checked a minute before.
struct Products {
  std::string due, checked, failed;
};
inline Products products() {
  const std::vector<std::string> ids = recipe_product_ids();
  return {ids.at(0), ids.at(1), ids.at(2)};
}

// One hand edit of a seeded file, and the edit that deletes the same row instead (none when
// the spoilt row is one more).
struct Case {
  std::string what;
  std::string edit;
  std::string reference;
  std::string product;  // the product the row's loss makes due; empty for a cool-down
};

// A collections checks' table made again by hand with the same columns, without NOT NULL.
inline std::string checks_remade_without_not_null() {
  return "CREATE TABLE checks_copy(product_id TEXT PRIMARY KEY,checked_at INTEGER,usable_count INTEGER);"
         "INSERT INTO checks_copy SELECT * FROM collection_checks;DROP TABLE collection_checks;"
         "ALTER TABLE checks_copy RENAME TO collection_checks;";
}

// Every spoilt form: of the check of `checked`, of the failed attempt of `failed`, and of a
// cool-down of eBay (the source that is not cooling down), the dates as of `now`.
inline std::vector<Case> cases(std::int64_t now) {
  const Products p = products();
  const std::string check = "UPDATE collection_checks SET %s WHERE product_id='" + p.checked + "'";
  const std::string attempt = "UPDATE collection_attempts SET %s WHERE product_id='" + p.failed + "'";
  const auto edit = [](std::string sql, const std::string& set) { return sql.replace(sql.find("%s"), 2, set); };
  const std::string no_check = "DELETE FROM collection_checks WHERE product_id='" + p.checked + "'";
  const std::string no_attempt = "DELETE FROM collection_attempts WHERE product_id='" + p.failed + "'";
  const auto cooldown = [](const std::string& values) {
    return "INSERT INTO source_cooldowns(host,retry_at,status) VALUES('www.ebay.fr'," + values + ")";
  };
  const std::string ahead = std::to_string(now + 600);
  return {
      {"a check dated in text", edit(check, "checked_at='hier'"), no_check, p.checked},
      {"a check dated with a fraction", edit(check, "checked_at=" + std::to_string(now - 60) + ".5"), no_check,
       p.checked},
      {"a check dated in bytes", edit(check, "checked_at=X'01'"), no_check, p.checked},
      {"a check without a date", checks_remade_without_not_null() + edit(check, "checked_at=NULL"),
       checks_remade_without_not_null() + no_check, p.checked},
      {"a negative count", edit(check, "usable_count=-1"), no_check, p.checked},
      {"a count in text", edit(check, "usable_count='deux'"), no_check, p.checked},
      {"a count with a fraction", edit(check, "usable_count=2.5"), no_check, p.checked},
      {"a check without a count", checks_remade_without_not_null() + edit(check, "usable_count=NULL"),
       checks_remade_without_not_null() + no_check, p.checked},
      {"a check of a product in bytes", edit(check, "product_id=CAST(product_id AS BLOB)"), no_check, p.checked},
      {"a failure count in text", edit(attempt, "failures='deux'"), no_attempt, p.failed},
      {"a failure count with a fraction", edit(attempt, "failures=1.5"), no_attempt, p.failed},
      {"a failure dated in text", edit(attempt, "failed_at='hier'"), no_attempt, p.failed},
      {"a failure without a product", edit(attempt, "product_id=NULL"), no_attempt, p.failed},
      {"a failure of a product outside the catalog", edit(attempt, "product_id='gtx-480'"), no_attempt, p.failed},
      {"a cool-down status out of range", cooldown(ahead + ",70000"), "", ""},
      {"a negative cool-down status", cooldown(ahead + ",-1"), "", ""},
      {"a cool-down status in text", cooldown(ahead + ",'trop'"), "", ""},
      {"a cool-down dated in text", cooldown("'demain',503"), "", ""},
      {"a cool-down dated with a fraction", cooldown(ahead + ".5,503"), "", ""},
      {"a cool-down dated in bytes", cooldown("X'01',503"), "", ""},
      {"a cool-down of a host in bytes", "INSERT INTO source_cooldowns VALUES(CAST('www.ebay.fr' AS BLOB)," + ahead +
                                             ",503)",
       "", ""},
  };
}

// Makes the file at `path` with rows in every table, as of `now`: the products as Products
// says, an unchecked tower saved as the last project, offers of `checked` with a listing flag,
// disabled and checked watches with a delivered price seen, an alert, LDLC cooling down for
// ten minutes.
inline Status seed(const std::string& path, std::int64_t now) {
  const Products p = products();
  BW_TRY(Store store, Store::open(path));
  Project tower = fixtures::tower();
  BW_CHECK(store.save_project(tower, timeutil::Instant{now - 3600, 0}));
  const std::vector<Offer> offers = {fixtures::offer(p.checked, 1, 50000, 0), fixtures::offer(p.checked, 2, 52000, 0)};
  BW_CHECK(store.insert_offers(offers));
  BW_CHECK(store.set_listing_archived(make_offer_key(offers[1]), false));
  for (const std::string& id : {p.checked, p.failed}) {
    BW_TRY(Watch watch, Watch::create(id, 60000));
    watch.last_check = timeutil::format_rfc3339_millis(timeutil::Instant{now, 0});
    BW_CHECK(upsert_watch(store, watch, timeutil::Instant{now, 0}));
  }
  BW_CHECK(store.execute("INSERT INTO watch_observations VALUES('" + p.checked + "','" + offers[0].url +
                         "',50000);INSERT INTO alerts(product_id,offer_key,title,shop,url,price_cents,created_at) "
                         "VALUES('" + p.checked + "','" + make_offer_key(offers[0]) + "','t','LDLC','" +
                         offers[0].url + "',50000,'" + fixtures::stamp() + "');"
                         "INSERT INTO source_cooldowns VALUES('www.ldlc.com'," + std::to_string(now + 600) + ",429)"));
  for (const std::string& id : recipe_product_ids()) {
    if (id != p.due && id != p.failed) BW_CHECK(store.record_collection_check(id, now - 60, 2));
  }
  return store.record_failed_attempt(p.failed, now - 10);
}

// A copy of the seeded file at `seeded` (closed, with no log beside it) at `path`, edited by
// `edit` when there is one.
inline Status copy_with(const std::string& seeded, const std::string& path, const std::string& edit) {
  std::error_code ec;
  if (!std::filesystem::copy_file(seeded, path, ec)) return AppError::Message("copie impossible : " + ec.message());
  if (edit.empty()) return {};
  BW_TRY(sql::Connection db, sql::Connection::open_existing(path));
  return db.execute(edit);
}

// The number of rows of each of the file's tables.
inline std::map<std::string, std::int64_t> row_counts(const std::string& path) {
  std::map<std::string, std::int64_t> counts;
  auto db = sql::Connection::open_read_only(path);
  if (!db) return counts;
  for (const char* table : {"offers", "listing_flags", "projects", "settings", "collection_checks", "source_cooldowns",
                            "watches", "alerts", "watch_observations", "collection_attempts", "listing_latest",
                            "change_counts"}) {
    auto n = db->query_int(std::string("SELECT count(*) FROM ") + table);
    counts[table] = n ? *n : -1;
  }
  return counts;
}

// Runs this program as the child in role `role` on the database at `path` made read-only (the
// file 0444 in a folder 0555), as the user "nobody" when the tests run as root, whom
// permissions do not bind; the modes are put back after. Its result, "skip" when the child
// could not take its settings.
inline std::string run_on_read_only_file(const std::string& path, const std::string& role,
                                         std::vector<std::string> env) {
  const std::string folder = std::filesystem::path(path).parent_path();
  ::chmod(path.c_str(), 0444);
  ::chmod(folder.c_str(), 0555);
  env.push_back("BW_CHILD_DB=" + path);
  env.push_back("BW_CHILD_AS_NOBODY=1");
  const std::string result = run_child_role(role, std::move(env));
  ::chmod(folder.c_str(), 0755);
  ::chmod(path.c_str(), 0644);
  return result;
}

}  // namespace bw::spoilt_rows
