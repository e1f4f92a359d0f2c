// The sweep shared by the ranks of an MPI job: rank 0 opens, lists and
// orders the tree, keeps the walk's bookkeeping and writes every line; the
// other ranks open the same top themselves and attempt the directories rank
// 0 sends them, in batches whose insides have ended (doc/design.md, "Past
// one machine").
#pragma once

#include <cstdint>

#include "app/sweep.h"

// Rank 0's additions to RunSweep: the other ranks check the top they open
// (same directory, safe to sweep there) before anything is listed, and,
// unless the output is a terminal or the job has one rank, they walk.
TSweepHooks RankZeroHooks();
// Rank 0: tells every other rank that the job ends; once, later calls do
// nothing. False when the message could not reach every rank (one ended).
bool EndOtherRanks();
// Every rank but 0: serves rank 0 until it ends the job; the exit code.
int ServeRankZero();
