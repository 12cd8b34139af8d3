// Anchor for the tests' shared precompiled headers.
