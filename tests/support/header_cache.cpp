// The program that compiles the test programs' shared precompiled header;
// it is never run.
