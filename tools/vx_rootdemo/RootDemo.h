#pragma once
// The two demos of vx_rootdemo; each gets the arguments after its word and returns the
// program's exit code.
int runSessionsDemo(int argc, char** argv);
int runServicesDemo(int argc, char** argv);
