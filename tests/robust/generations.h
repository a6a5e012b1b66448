// The tables that the kill-during-save tests write, one per generation
// number, and the file each one gives. Both the saving child and the test
// that kills it build them the same way, so the test can tell which
// generation a file is, and whether it is whole.
#pragma once

#include <cstdint>
#include <string>

namespace kelpin::robust {

// Fills places 1..10 of ScoreTable with generation g: scores that descend
// from place 1 and start with g, and names whose lengths change with g, so
// that the file's size differs from one generation to the next and a torn
// file cannot pass for a whole one.
void SetGeneration(std::uint32_t g);

// The bytes of the high-score file of generation g, as SaveScores writes it.
std::string GenerationFile(std::uint32_t g);

}  // namespace kelpin::robust
