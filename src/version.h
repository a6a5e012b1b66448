// What `kelpin --version` prints: the game's own and the launcher's.
#pragma once

#ifndef KELPIN_VERSION
#error "KELPIN_VERSION comes from the build"
#endif

namespace kelpin {

inline constexpr char kVersionText[] =
    "kelpin " KELPIN_VERSION
    "\n"
    "Copyright 2026-2027 Kelpin\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://www.gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace kelpin
