-- The world boards: every accepted round, and each name's best round per deal.
-- The same text runs on SQLite and on PostgreSQL.

-- One row per accepted recording (its SHA-256): sending it again gives the
-- same answer, and it counts for one name only.
CREATE TABLE rounds (
  hash TEXT PRIMARY KEY,
  deal INTEGER NOT NULL,
  name TEXT NOT NULL,
  score INTEGER NOT NULL,
  accepted_at BIGINT NOT NULL
);

-- One row per name and deal: that name's best score on that deal, and when it
-- was first reached (microseconds since 1970, UTC). Ties go to the earlier.
CREATE TABLE entries (
  deal INTEGER NOT NULL,
  name TEXT NOT NULL,
  score INTEGER NOT NULL,
  achieved_at BIGINT NOT NULL,
  PRIMARY KEY (deal, name)
);

CREATE INDEX entries_board ON entries (deal, score DESC, achieved_at);
