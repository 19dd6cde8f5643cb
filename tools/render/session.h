// One render from parsed options to written files and the printed summary.
#pragma once

#include <csignal>

#include "options.h"

namespace render {

// Set by the signal handler in main; the render loop checks it once a block.
extern volatile std::sig_atomic_t interruptSignal;

// Returns the exit status; throws Failure.
int runSession(const Options& options);

}  // namespace render
