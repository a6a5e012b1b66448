-- A round is known by what it plays: `rounds.hash` is from now on the SHA-256
-- of the round as the game's recorder writes it for its replay (rows made
-- before hold their file's, and still guard it). A name is known by its key
-- (case folded and composed; the server fills it for rows made before, then
-- 0003 makes it unique per deal). Each entry keeps the recording of its best
-- round, for anyone to watch and check.
ALTER TABLE rounds ADD COLUMN name_key TEXT;
ALTER TABLE entries ADD COLUMN name_key TEXT;
ALTER TABLE entries ADD COLUMN round_hash TEXT;
ALTER TABLE entries ADD COLUMN recording BYTEA;

-- The round behind each entry made before: its name's first round of that score.
UPDATE entries SET round_hash = (
  SELECT hash FROM rounds
  WHERE rounds.deal = entries.deal AND rounds.name = entries.name AND rounds.score = entries.score
  ORDER BY accepted_at LIMIT 1);

CREATE INDEX entries_round ON entries (round_hash);
-- For --forget-rounds-after.
CREATE INDEX rounds_accepted ON rounds (accepted_at);
