-- The state database as the previous release keeps it: its schema, then every statement that
-- release runs on it, copied as that release runs them. The tests build a folder from this and
-- run these statements on a folder the current release has used.
-- schema
CREATE TABLE IF NOT EXISTS targets (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    payload TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 0,
    failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS baselines (
    target_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    signature TEXT NOT NULL,
    value TEXT NOT NULL,
    checked_at TEXT NOT NULL,
    PRIMARY KEY (target_id, field_id, signature)
);
CREATE TABLE IF NOT EXISTS outputs (
    target_id TEXT NOT NULL,
    layout TEXT NOT NULL,
    relbase TEXT NOT NULL,
    base_key TEXT NOT NULL UNIQUE,
    PRIMARY KEY (target_id, layout)
);
CREATE TABLE IF NOT EXISTS name_counters (
    prefix_key TEXT PRIMARY KEY,
    next_index INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    time TEXT NOT NULL,
    target_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    locator TEXT NOT NULL,
    field_name TEXT NOT NULL,
    payload TEXT NOT NULL,
    relbase TEXT NOT NULL,
    exported INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_events_pending ON events (exported, seq);
CREATE INDEX IF NOT EXISTS idx_events_kind ON events (kind, seq);
CREATE TABLE IF NOT EXISTS notices (
    key TEXT PRIMARY KEY,
    last_time REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS outbox (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    channel TEXT NOT NULL,
    event_seq INTEGER NOT NULL,
    created REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_channel ON outbox (channel, seq);
-- statement add_target
INSERT INTO targets (id, payload, active) VALUES (?1, ?2, 1) ON CONFLICT(id) DO UPDATE SET payload = CASE WHEN active = 0 THEN excluded.payload ELSE payload END, active = 1
-- statement find_output
SELECT relbase FROM outputs WHERE target_id = ?1 AND layout = ?2
-- statement read_counter
SELECT next_index FROM name_counters WHERE prefix_key = ?1
-- statement claimed_output
SELECT 1 FROM outputs WHERE base_key = ?1
-- statement add_output
INSERT INTO outputs (target_id, layout, relbase, base_key) VALUES (?1, ?2, ?3, ?4)
-- statement write_counter
INSERT OR REPLACE INTO name_counters (prefix_key, next_index) VALUES (?1, ?2)
-- statement add_event
INSERT INTO events (time, target_id, kind, locator, field_name, payload, relbase, exported) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)
-- statement number_event
UPDATE events SET payload = ?1 WHERE seq = ?2
-- statement queue_notice
INSERT INTO outbox (channel, event_seq, created) VALUES (?1, ?2, ?3)
-- statement find_notice
SELECT last_time FROM notices WHERE key = ?1
-- statement write_notice
INSERT OR REPLACE INTO notices (key, last_time) VALUES (?1, ?2)
-- statement pending_events
SELECT seq, payload, relbase FROM events WHERE exported = 0 ORDER BY seq LIMIT ?1
-- statement mark_exported
UPDATE events SET exported = 1 WHERE seq = ?1
-- statement mark_all_inactive
UPDATE targets SET active = 0
-- statement active_count
SELECT COUNT(*) FROM targets WHERE active = 1
-- statement next_batch
SELECT seq, payload FROM targets WHERE active = 1 AND seq > ?1 ORDER BY seq LIMIT ?2
-- statement add_failure
UPDATE targets SET failures = failures + 1 WHERE id = ?1
-- statement read_failures
SELECT failures FROM targets WHERE id = ?1
-- statement clear_failures
UPDATE targets SET failures = 0 WHERE id = ?1
-- statement read_baseline
SELECT value FROM baselines WHERE target_id = ?1 AND field_id = ?2 AND signature = ?3
-- statement write_baseline
INSERT INTO baselines (target_id, field_id, signature, value, checked_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(target_id, field_id, signature) DO UPDATE SET value = excluded.value, checked_at = excluded.checked_at
-- statement expired_outbox
SELECT channel, COUNT(*) FROM outbox WHERE created < ?1 GROUP BY channel
-- statement drop_expired
DELETE FROM outbox WHERE created < ?1
-- statement outbox_rows
SELECT o.seq, e.payload FROM outbox o JOIN events e ON e.seq = o.event_seq WHERE o.channel = ?1 ORDER BY o.seq LIMIT ?2
-- statement sent_notice
DELETE FROM outbox WHERE seq = ?1
-- statement history_page
SELECT seq, payload FROM events WHERE kind = ?1 AND (instr(locator, ?2) > 0 OR instr(field_name, ?2) > 0) AND seq < ?3 ORDER BY seq DESC LIMIT 201
