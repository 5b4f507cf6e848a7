// Many stations' records in one PostgreSQL database: a private server of the test's own,
// stations writing at once through connections that are cut and come back, and every attempt
// in the database exactly once.
#include "lib/recordsdb.h"

#include "tests/support/csv.h"
#include "tests/support/fs.h"
#include "tests/support/postgres.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono;

BoxRecord attempt(const std::string &station, int n) {
  BoxRecord r;
  r.station = station;
  r.port = "/dev/ttyUSB" + std::to_string(n % 4);
  r.box = "192.168.1." + std::to_string(50 + n % 4);
  char mac[18];
  std::snprintf(mac, sizeof mac, "00-10-18-4A-%02X-%02X", n / 256, n % 256);
  r.mac = mac;
  r.board = n % 7 == 0 ? "=SUM(A1)" : "BCM97405D0 CFE v2.1.21";
  r.model = "KESTA";
  r.image = "firmware.nfi";
  r.image_sha256 = std::string(64, 'a');
  for (size_t p = 0; p < r.partitions.size(); ++p)
    if (p != 1)
      r.partitions[p] = {true, 1000 + p, std::string(64, char('0' + p)), n % 5 == 0 ? 0 : 1000 + p};
  r.started = BoxRecord::Time(milliseconds(1796900000000 + n * 60000 + (station == "line-b" ? 7 : 0)));
  r.ended = r.started + seconds(95);
  r.result = n % 5 == 0 ? "fail" : "pass";
  r.box_code = n % 5 == 0 ? "-21" : "";
  return r;
}

// The rows of an export without their ids, which each store numbers its own way.
std::multiset<std::string> rows_without_ids(const std::string &csv) {
  std::multiset<std::string> rows;
  const auto lines = zv_test::parse_csv(csv);
  for (size_t l = 1; l < lines.size(); ++l) {
    std::string row;
    for (size_t c = 1; c < lines[l].size(); ++c)
      row += lines[l][c] + "|";
    rows.insert(row);
  }
  return rows;
}

std::string exported(RecordStore &store) {
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(store.export_csv(out, "", error)) << error;
  return out.str();
}

class RecordsDatabase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.error(), "") << "a private PostgreSQL server is needed"; }
  zv_test::PrivatePostgres server_;
  zv_test::TempDir dir_{"zevavi-recordsdb"};
};

// Two stations add attempts before, during and after a cut of every connection; the
// database ends with each attempt once, and with what the stations' own files hold.
TEST_F(RecordsDatabase, TwoStationsThroughACutConnectionEveryAttemptOnce) {
  zv_test::CutRelay relay(server_.port());
  const std::string uri = server_.uri(relay.port());
  const std::string stations[2] = {"line-a", "line-b"};
  constexpr int per_phase = 15;

  std::mutex mutex;
  std::condition_variable phase_changed;
  int phase = 0;           // 0: connected, 1: cut, 2: restored
  int writers_at[2] = {};  // the phase whose attempts each writer has written
  auto writer = [&](int s, RecordUplink &uplink) {
    RecordStore store;
    std::string error;
    ASSERT_TRUE(store.open(dir_.str(stations[s] + ".sqlite"), error, true)) << error;
    for (int p = 0; p < 3; ++p) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(phase_changed.wait_for(lock, seconds(120), [&] { return phase >= p; }));
      }
      for (int n = p * per_phase; n < (p + 1) * per_phase; ++n) {
        ASSERT_TRUE(store.add(attempt(stations[s], n), error)) << error;
        uplink.wake();
      }
      std::lock_guard<std::mutex> lock(mutex);
      writers_at[s] = p + 1;
      phase_changed.notify_all();
    }
  };
  auto advance_when = [&](int written, int next) {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(phase_changed.wait_for(lock, seconds(120),
                                       [&] { return writers_at[0] >= written && writers_at[1] >= written; }));
    phase = next;
    phase_changed.notify_all();
  };

  std::unique_ptr<RecordUplink> uplinks[2];
  for (int s = 0; s < 2; ++s) {
    uplinks[s] = std::make_unique<RecordUplink>(dir_.str(stations[s] + ".sqlite"), uri);
    std::string error;
    ASSERT_TRUE(uplinks[s]->start(error)) << error;
  }
  std::thread writers[2] = {std::thread(writer, 0, std::ref(*uplinks[0])),
                            std::thread(writer, 1, std::ref(*uplinks[1]))};
  advance_when(1, 0);
  // The link works before the cut: some attempts are in the database already.
  EXPECT_TRUE(zv_test::wait_until([&] { return uplinks[0]->confirmed() > 0 && uplinks[1]->confirmed() > 0; },
                                  seconds(60)));
  relay.cut();
  advance_when(1, 1);
  advance_when(2, 2);
  relay.restore();
  for (auto &thread : writers)
    thread.join();
  for (auto &uplink : uplinks)
    EXPECT_EQ(uplink->finish(seconds(60)), 0);

  EXPECT_EQ(server_.query("SELECT count(*), count(DISTINCT uid), count(DISTINCT (station, started)) "
                          "FROM zevavi_attempts"),
            "90|90|90");
  bool told_lost = false, told_back = false;
  for (auto &uplink : uplinks)
    for (const std::string &news : uplink->news()) {
      told_lost |= news.find("wait in " + dir_.str()) != std::string::npos;
      told_back |= news.find("answers again") != std::string::npos;
    }
  EXPECT_TRUE(told_lost);
  EXPECT_TRUE(told_back);

  // The database's export is the two stations' files' put together.
  std::multiset<std::string> local;
  for (const std::string &station : stations) {
    RecordStore store;
    std::string error;
    ASSERT_TRUE(store.open_existing(dir_.str(station + ".sqlite"), error)) << error;
    local.merge(rows_without_ids(exported(store)));
  }
  RecordDatabase database;
  std::string error;
  ASSERT_TRUE(database.open(server_.uri(), error)) << error;
  std::ostringstream remote;
  ASSERT_TRUE(database.export_csv(remote, "", error)) << error;
  EXPECT_EQ(rows_without_ids(remote.str()), local);
  std::ostringstream since;
  ASSERT_TRUE(database.export_csv(since, records_since_text("2026-12-10T11:33"), error)) << error;
  EXPECT_EQ(zv_test::parse_csv(since.str()).size(), 1u + 2 * 5) << since.str();

  // An answer lost with the connection: the database has the attempts, the file still has
  // them queued. Sending them again adds nothing.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.str("line-a.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO outbox SELECT id FROM attempts", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  RecordUplink again(dir_.str("line-a.sqlite"), uri);
  ASSERT_TRUE(again.start(error)) << error;
  EXPECT_EQ(again.finish(seconds(60)), 0);
  EXPECT_EQ(again.confirmed(), 3 * per_phase);
  EXPECT_EQ(server_.query("SELECT count(*) FROM zevavi_attempts"), "90");
}

// Text the database cannot hold does not stop the attempts queued behind it.
TEST_F(RecordsDatabase, AnAttemptWithBytesThatAreNotUtf8GoesThroughRepaired) {
  const std::string queue = dir_.str("queue.sqlite");
  RecordStore store;
  std::string error;
  ASSERT_TRUE(store.open(queue, error, true)) << error;
  BoxRecord odd = attempt("line-\xe9", 1);
  odd.image = "caf\xc3\xa9-\xff\xfe.nfi";
  ASSERT_TRUE(store.add(odd, error)) << error;
  ASSERT_TRUE(store.add(attempt("line-a", 2), error)) << error;
  RecordUplink uplink(queue, server_.uri());
  ASSERT_TRUE(uplink.start(error)) << error;
  EXPECT_EQ(uplink.finish(seconds(60)), 0);
  EXPECT_EQ(server_.query("SELECT station || ' ' || image FROM zevavi_attempts ORDER BY id"),
            "line-? caf\xc3\xa9-??.nfi\nline-a firmware.nfi");
}

// The database answers the page's queries as a station's file does.
TEST_F(RecordsDatabase, TheNewestAttemptsByMacAndTimeAsInTheFile) {
  const std::string queue = dir_.str("queue.sqlite");
  RecordStore store;
  std::string error;
  ASSERT_TRUE(store.open(queue, error, true)) << error;
  for (int n = 0; n < 40; ++n)
    ASSERT_TRUE(store.add(attempt(n % 2 ? "line-a" : "line-b", n), error)) << error;
  RecordUplink uplink(queue, server_.uri());
  ASSERT_TRUE(uplink.start(error)) << error;
  ASSERT_EQ(uplink.finish(seconds(60)), 0);
  RecordDatabase database;
  ASSERT_TRUE(database.open(server_.uri(), error)) << error;
  const RecordQuery queries[] = {
      {"", "", 0},
      {"", "4a-00-1", 0},
      {"", "4A-00-1", 3},
      {"", "", 7},
      {records_since_text("2026-12-10T11:00"), "-0", 4},
      {"", "%", 0},
  };
  for (const RecordQuery &query : queries) {
    SCOPED_TRACE("mac \"" + query.mac + "\", since \"" + query.since + "\", limit " +
                 std::to_string(query.limit));
    std::string local, remote;
    auto into = [](std::string &rows) {
      return
          [&rows](const std::string &, const RecordValues &values) { rows += records_csv_row("", values); };
    };
    ASSERT_TRUE(store.read(query, into(local), error)) << error;
    ASSERT_TRUE(database.read(query, into(remote), error)) << error;
    EXPECT_EQ(remote, local);
    EXPECT_NE(query.mac == "%", !local.empty());
  }
}

struct Refusal {
  const char *name;
  const char *setup;  // SQL run in a database of its own first, or ""
  bool unreachable;   // the URI names a port nobody listens on
  const char *named;  // in the error
};

// A database the station must not write to is refused before any box, with a sentence
// that names it and never shows its password.
TEST_F(RecordsDatabase, DatabasesNotToWriteToAreRefused) {
  const Refusal cases[] = {
      {"nobody listening", "", true, "cannot be reached"},
      {"a newer schema",
       "CREATE TABLE zevavi_schema (version integer); INSERT INTO zevavi_schema VALUES (9);"
       "CREATE TABLE zevavi_attempts (id integer)",
       false, "newer ZeVavi (schema version 9"},
      {"another program's table", "CREATE TABLE zevavi_attempts (id integer)", false, "did not make"},
  };
  int n = 0;
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "refusal" + std::to_string(n++);
    ASSERT_EQ(server_.query("CREATE DATABASE " + name), "");
    std::string uri = "postgresql://zevavi:s3cret@127.0.0.1:" +
                      std::to_string(c.unreachable ? zv_test::free_tcp_port() : server_.port()) + "/" + name;
    if (*c.setup) {
      zv_test::Child psql;
      ASSERT_TRUE(psql.start({"psql", "-X", "-q", "-d", server_.uri(0, name), "-c", c.setup}));
      ASSERT_EQ(psql.wait_exit(seconds(60)), 0);
    }
    RecordUplink uplink(dir_.str(name + ".sqlite"), uri);
    std::string error;
    EXPECT_FALSE(uplink.start(error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_NE(error.find("zevavi:***@127.0.0.1"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
}

}  // namespace
