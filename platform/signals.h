// Waiting for the console's Ctrl-C or a termination request.
#pragma once

namespace orv::sig {

// Call first thing in main(), before any thread starts.
void prepare_for_termination();
// Blocks until Ctrl-C, Ctrl-Break or SIGTERM arrives.
void wait_for_termination();

}  // namespace orv::sig
