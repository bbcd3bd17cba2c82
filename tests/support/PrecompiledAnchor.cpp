// The program that owns the test programs' precompiled header (tests/CMakeLists.txt); its main is
// the suite's own.
