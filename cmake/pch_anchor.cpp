// The one source of the target that owns the tests' shared precompiled header; nothing of its own.
