-- One entry per name (by its key) and deal.
CREATE UNIQUE INDEX entries_name ON entries (deal, name_key);
