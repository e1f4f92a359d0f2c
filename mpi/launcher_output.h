// Where the output of a rank started by mpirun really goes. Open MPI gives
// each rank a pseudo-terminal of its own as standard output and copies what
// comes out of it to mpirun's, so isatty() says "terminal" even when mpirun
// writes into a file or a pipe.
#pragma once

// Whether standard output ends on a terminal: this process's own when it is
// no terminal or is its parent's very output; otherwise mpirun's output, read
// from /proc when mpirun is the parent. Where the parent is a node's daemon
// (orted), whose launcher runs elsewhere, it cannot be told: true, so that
// names are shown safely.
bool LauncherOutputIsTerminal();
