// Where the output of a rank started by mpirun really goes. Open MPI gives
// each rank a pseudo-terminal of its own as standard output and copies what
// comes out of it to mpirun's, so isatty() says "terminal" even when mpirun
// writes into a file or a pipe.
#pragma once

// Whether standard output ends on a terminal. A process that is no terminal's,
// or that no launcher started (no OMPI_COMM_WORLD_RANK), asks isatty(); under
// a launcher, the nearest process above (through wrappers that share this
// output) that is mpirun, mpiexec or orterun tells by its own output, read
// from /proc. Where that is a node's daemon (orted), whose launcher runs
// elsewhere, or none is found, it cannot be told: true, so that names are
// shown safely.
bool LauncherOutputIsTerminal();
