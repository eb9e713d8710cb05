// Intentionally empty: the library needs one source while its modules are written.
