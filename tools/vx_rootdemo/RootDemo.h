#pragma once
// The demos of vx_rootdemo; each gets the arguments after its word (the shared-values one, its
// first word included) and returns the program's exit code.
int runSessionsDemo(int argc, char** argv);
int runServicesDemo(int argc, char** argv);
bool isDebuggerForm(const char* word);
int runDebuggerDemo(int argc, char** argv);
