// Host of the test programs' shared precompiled header (see mendly_test_pch in
// cmake/MendlyTargets.cmake); the program itself does nothing.
int main() {
  return 0;
}
