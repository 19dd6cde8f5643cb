// How vortalix-render ends when it cannot do what was asked: one exception type
// carrying the exit status and the message, caught once in main.
#pragma once

#include <string>

namespace render {

enum Status : int {
    StatusOk = 0,
    StatusBadInput = 2,      // arguments, values, times, script lines
    StatusNoPlugin = 3,      // plugin not found or not instantiable
    StatusOutputFailed = 4,  // an output file or gnuplot failed
    StatusInterrupted = 130, // SIGINT, SIGTERM or SIGHUP, by shell convention 128 + 2
};

struct Failure {
    int status;
    std::string message;
};

}  // namespace render
