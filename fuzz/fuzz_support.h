// What both fuzz targets share: a private scratch directory as the current
// directory, where each input is written under the name the program opens,
// and a quiet standard output (every malformed picture file prints its
// run-time error line, millions of times over a run).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpin::fuzz {

// Makes and enters a fresh directory (in /dev/shm when there is one, so the
// file written per input stays in memory) and points standard output at
// /dev/null. Called once, from LLVMFuzzerInitialize.
void EnterScratchDirectory();

// Writes the input as the file `name` in the scratch directory, replacing
// what the previous input left there.
void WriteInput(const char* name, const std::uint8_t* data, std::size_t size);

// Ends the run with a message that libFuzzer records next to the input.
[[noreturn]] void Fail(const char* what);

}  // namespace kelpin::fuzz
