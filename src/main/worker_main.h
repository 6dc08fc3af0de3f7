// The worker's entry: picks one of the three invocations.
#pragma once

namespace qorl {

// Returns the process exit status. argv holds narrow strings; argv[0] is
// never looked at.
int worker_main(int argc, char **argv);

}  // namespace qorl
