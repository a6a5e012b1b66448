// Whole-program runs for the scripted-session tests (kept apart from the
// fixtures so that tests of the lower layers link without the shell).
#include "shell/program.h"
#include "support/fixtures.h"

namespace kelpin::test {

ProgramRun RunCaptured(HeadlessDevice& device) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ProgramRun run;
  run.code = RunProgram(device);
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

}  // namespace kelpin::test
