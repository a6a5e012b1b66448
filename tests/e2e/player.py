"""A player that knows only the rule and what the screen shows.

The board is a dict {(column, row): chip code}; chip codes are 1..36 with the
high attribute (code - 1) // 6 and the low attribute (code - 1) % 6. The
player never sees the deck: it knows the chip in hand, the board, and which
chips are still to come (four of each kind, minus those it has seen).
"""

COLUMNS, ROWS = 18, 10
START_CELLS = [(1, 1), (1, 10), (18, 10), (18, 1), (10, 5), (9, 6)]

HIGH = [0] + [(c - 1) // 6 for c in range(1, 37)]
LOW = [0] + [(c - 1) % 6 for c in range(1, 37)]
NEIGHBOURS = {
    (c, r): [(c + dc, r + dr) for dc, dr in ((-1, 0), (1, 0), (0, 1), (0, -1))
             if 1 <= c + dc <= COLUMNS and 1 <= r + dr <= ROWS]
    for c in range(1, COLUMNS + 1) for r in range(1, ROWS + 1)}
CELLS = list(NEIGHBOURS)
# Kinds that share exactly one attribute with a kind, as bit masks over 1..36.
SHARES_ONE = [0] + [sum(1 << k for k in range(1, 37) if (HIGH[k] == HIGH[q]) != (LOW[k] == LOW[q]))
                    for q in range(1, 37)]


def points(neighbours):
    return 5 << neighbours


def fits(board, chip, cell):
    """The number of occupied neighbours if the rule accepts chip on cell, else None."""
    if board.get(cell):
        return None
    n = low = high = 0
    for q in NEIGHBOURS[cell]:
        k = board.get(q)
        if not k:
            continue
        n += 1
        same_low, same_high = LOW[k] == LOW[chip], HIGH[k] == HIGH[chip]
        if same_low == same_high:
            return None
        low += same_low
        high += same_high
    if n > 1 and not (low and high):
        return None
    if n == 4 and not (low == 2 and high == 2):
        return None
    return n


def accepted(board, cell):
    """Bit mask of the kinds that an empty cell accepts."""
    mask = (1 << 37) - 2
    kinds = [board[q] for q in NEIGHBOURS[cell] if board.get(q)]
    for k in kinds:
        mask &= SHARES_ONE[k]
    if len(kinds) > 1 and mask:
        m = mask
        mask = 0
        while m:
            k = (m & -m).bit_length() - 1
            m &= m - 1
            if fits(board, k, cell) is not None:
                mask |= 1 << k
    return mask


def legal_cells(board, chip):
    return [cell for cell in CELLS if fits(board, chip, cell) is not None]


def choose(board, chip, to_come, alpha=10.0, power=0.3):
    """The cell to play chip on, or None when no empty cell takes it.

    Greedy: prefer cells with many neighbours (they score and fill holes), and
    keep the empty cells around open for the chips still to come, weighing an
    empty cell by how many of those it would accept (with diminishing returns).
    """
    def openness(mask):
        total = 0
        while mask:
            k = (mask & -mask).bit_length() - 1
            mask &= mask - 1
            total += to_come[k]
        return total ** power

    best = None
    for cell in CELLS:
        n = fits(board, chip, cell)
        if n is None:
            continue
        empty = [e for e in NEIGHBOURS[cell] if not board.get(e)]
        before = openness(accepted(board, cell)) + sum(openness(accepted(board, e)) for e in empty)
        board[cell] = chip
        after = sum(openness(accepted(board, e)) for e in empty)
        del board[cell]
        value = after - before + alpha * n
        if best is None or value > best[0]:
            best = (value, cell)
    return None if best is None else best[1]


def chips_to_come(seen):
    """Counts by kind of the chips not yet seen (four of each kind in all)."""
    counts = [0] + [4] * 36
    for k in seen:
        counts[k] -= 1
    return counts
