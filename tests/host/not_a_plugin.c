/* A shared library that is not an FFGL plugin: it exports neither entry point. */
__attribute__((visibility("default"))) int notAPlugin(void) { return 42; }
